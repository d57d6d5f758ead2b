// A modem played by the test at the far end of an in-memory line: it answers
// each AT command line with OK (or nothing, as a missing modem would), and
// each dial with the next answer the test queued ("BUSY", "NO ANSWER",
// "CONNECT 2400", or "" for silence). After a CONNECT everything is data: it
// is kept in Data(), and queued prompts are sent when the text before them
// has been received.
#pragma once
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial/lines.h"
#include "platform/idle.h"
#include "platform/machine.h"

class ScriptedModem : public plat::IdleSource {
 public:
  ScriptedModem(plat::Machine& m, MemoryLinePair& line, int side = 1) : m_(m), line_(line), side_(side) {
    m_.pump.Add(this);
  }
  ~ScriptedModem() override { m_.pump.Remove(this); }

  bool present = true;  // false: commands go unanswered
  void QueueDialAnswer(std::string answer) { dial_answers_.push_back(std::move(answer)); }
  // Once online: send `prompt` when `after` has been received (empty: at once).
  void QueuePrompt(std::string after, std::string prompt) { prompts_.push_back({std::move(after), std::move(prompt)}); }

  // The call ends: back to command mode.
  void HangUp() { online_ = false; }
  // Moves what MORDAX has queued onto the line and takes it in.
  void Drain() {
    for (int i = 0; i < 20; ++i) m_.pump.Pump();
  }

  const std::vector<std::string>& Commands() const { return commands_; }
  int Dials() const { return dials_; }
  const std::string& Data() const { return data_; }
  bool Online() const { return online_; }

  void Service() override {
    std::string got = line_.Take(side_);
    for (char c : got) {
      if (online_) {
        data_ += c;
        continue;
      }
      if (c != '\r') {
        if (c != '\n') pending_ += c;
        continue;
      }
      std::string cmd = pending_;
      pending_.clear();
      if (cmd.empty()) continue;
      commands_.push_back(cmd);
      if (!present) continue;
      Answer(cmd);
    }
    if (online_) SendPrompts();
  }

 private:
  void Say(const std::string& word) { line_.Feed(side_, "\r\n" + word + "\r\n"); }
  void Answer(const std::string& cmd) {
    if (cmd.rfind("ATD", 0) != 0) {
      Say("OK");
      return;
    }
    ++dials_;
    std::string answer = dial_answers_.empty() ? std::string() : dial_answers_.front();
    if (!dial_answers_.empty()) dial_answers_.pop_front();
    if (answer.empty()) return;
    Say(answer);
    if (answer.rfind("CONNECT", 0) == 0) online_ = true;
  }
  void SendPrompts() {
    while (!prompts_.empty()) {
      const auto& [after, prompt] = prompts_.front();
      size_t at = data_.find(after, seen_);
      if (!after.empty() && at == std::string::npos) return;
      if (!after.empty()) seen_ = at + after.size();
      line_.Feed(side_, prompt);
      prompts_.pop_front();
    }
  }

  plat::Machine& m_;
  MemoryLinePair& line_;
  int side_;
  std::string pending_, data_;
  size_t seen_ = 0;
  std::vector<std::string> commands_;
  std::deque<std::string> dial_answers_;
  std::deque<std::pair<std::string, std::string>> prompts_;
  int dials_ = 0;
  bool online_ = false;
};
