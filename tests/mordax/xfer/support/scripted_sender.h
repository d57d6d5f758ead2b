// A sender that follows the published XMODEM protocol, for the receivers'
// tests: each block, and the EOT, goes out until it is acknowledged; a NAK,
// noise or silence sends it again, up to ten tries. A test damages chosen
// transmissions on their way, as a noisy line does.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/line_harness.h"

namespace xfertest {

struct ScriptedSender {
  explicit ScriptedSender(Peer& p) : peer(p) {}
  Peer& peer;
  // How long the sender waits for each answer.
  int answerMs = 3000;
  // Changes the n-th transmission (blocks and EOTs counted from 0 over the sender's life).
  std::function<void(int n, std::vector<uint8_t>& bytes)> damage;
  int transmissions = 0;
  int silences = 0;  // answers that did not come within answerMs
  std::vector<int> answers;

  // One transmission until ACK; false after ten tries.
  bool SendUntilAcked(const std::vector<uint8_t>& bytes);
  // data in blocks of size (padded with 0x1A) numbered from first, then the EOT;
  // true when every block and the EOT were acknowledged.
  bool SendFile(const std::string& data, size_t size, uint8_t first = 1, bool crc = true);
};

}  // namespace xfertest
