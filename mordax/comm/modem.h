// The Modem object: speaks the Hayes AT command set to a modem on a ComPort.
// It builds commands from a table of command letters, sends them with the
// "AT" prefix and a carriage return, reads the answer (verbal or numeric,
// skipping the echo of the command), classifies it into a StatusCode of the
// 9940 family and takes the speed out of a CONNECT answer.
// Every exchange is synchronous: the caller waits inside the operation until
// the answer, a time-out or an abort, all of it the port's polling.
#pragma once
#include <cstdint>
#include <string>

#include "mordax/comm/port.h"

// A byte-coded table as the modem installs it, with its installation id.
struct ModemTable {
  const char* id;
  const uint8_t* bytes;
  size_t size;
};

// "hayes commands": entries of length L, flags, L-2 command characters, id; 0 ends it.
extern const ModemTable HayesCommands;
// "hayes responses": entries of length L, L-1 characters, result number; 0 ends it.
extern const ModemTable HayesResponses;
// "hayes codes": 4-byte entries of numeric answer, speed bits high and low, result number.
extern const ModemTable HayesCodes;

// Command flags.
constexpr uint8_t CmdAddPrefix = 0x01;
constexpr uint8_t CmdAddTerminator = 0x02;
constexpr uint8_t CmdDialWait = 0x04;

// Command ids of the table.
enum : uint8_t {
  CmdAnswer = 1, CmdRepeat = 2, CmdCarrier = 3, CmdDial = 4, CmdEcho = 5, CmdDuplex = 6, CmdHook = 7,
  CmdSpeaker = 8, CmdOnline = 9, CmdQuiet = 10, CmdRegister = 11, CmdRegister2 = 12, CmdPulse = 13,
  CmdVerbal = 14, CmdResultSet = 15, CmdReset = 16, CmdTone = 17, CmdVolume = 18, CmdDcdMode = 19,
  CmdDtrMode = 20, CmdEscape = 21,
};

// Upper-cases and finds the longest response word in the answer: its result number, or 99.
uint8_t MatchResponse(const std::string& answer, const ModemTable& table = HayesResponses);
// The decimal speed after "CONNECT", up to the end, a CR or the stop character; 0 when none.
uint32_t ParseConnectSpeed(const std::string& answer, uint8_t speed_stop = '/', uint8_t cr = 13);
// True when a line (as a terminal shows it) is a modem's answer: one of the
// table's words alone, or followed by a blank or "/" ("CONNECT 9600/ARQ").
bool IsModemResultLine(const std::string& line, const ModemTable& table = HayesResponses);
// Removes every character up to code 32 from the end, then from the start.
std::string TrimBlanks(const std::string& s);

class Modem {
 public:
  // InitModem: every default and the three tables.
  explicit Modem(ComPort& port);
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  // slot 0: Done
  virtual ~Modem();
  // slot 1
  virtual void SendCommand(uint8_t id, int16_t n);
  // slot 2
  virtual void GetResponse(int32_t ticks);
  // slot 3
  virtual void SendCommandString(const std::string& s);
  // slot 4
  virtual void Dial(const std::string& number);
  // slots 5 to 10: reserved for modems with more commands; each reports 12931.
  virtual void Reserved5(int16_t n);
  virtual void SetDialType(uint8_t type);  // asks ids 23, 24, 25
  virtual void SetSwitch(bool on);         // asks id 26 or 27
  virtual void Reserved8(int16_t a, int16_t b);
  virtual void Reserved9();
  virtual void SendCommandChar(char c);    // asks id 22
  // slot 11
  virtual void SendRaw(const std::string& s);

  void Answer();
  void SetEcho(int16_t n);
  void DialTone();
  void DialPulse();
  void Hangup(int16_t n, bool drop_dtr);
  void EscapeToCommand();
  void SetDialPrefix(const std::string& prefix);
  void SetTimeouts(int32_t command, int32_t dial);
  uint32_t ConnectSpeed() const { return connect_speed_; }

  // Whether a modem has answered on the port since it was opened: a result
  // read here, or a result line among the characters the terminal received
  // (NoteReceived). A line where none ever did has no modem to escape to.
  bool ModemAnswered() const { return answered_; }
  void NoteReceived(uint8_t c);
  // The port was opened anew: what answered on the old one says nothing.
  void ForgetAnswers();

  // Reads one answer: the text of a verbal one (trimmed) or the number of a numeric one.
  void ReadResponse(bool skip_blank_line, int32_t ticks, std::string& text, int32_t& numeric);

  // ---- fields, as the dialer and the shell use them ----
  ComPort* Port;
  std::string CommandText;
  bool Verbal = true;
  bool AutoResponse = true;
  uint8_t ResponseCR = 13;
  uint8_t ResponseLF = 10;
  uint8_t SpeedStopChar = '/';
  uint16_t CommandTimeout = 182;    // about 10 seconds
  uint16_t DialTimeout = 1092;      // about 60 seconds
  uint16_t InterCommandDelay = 2;
  std::string DialPrefix;
  std::string CommandPrefix = "AT";
  uint8_t CommandTerminator = 13;
  uint16_t CommandFlags = 0;
  std::string LastResponse;
  int16_t LastNumeric = -1;
  const ModemTable* CommandTable = &HayesCommands;
  const ModemTable* ResponseTable = &HayesResponses;
  const ModemTable* NumericCodeTable = &HayesCodes;

  static constexpr size_t kMaxDialPrefix = 30;
  static constexpr size_t kMaxResponse = 30;

 private:
  // The entry of a command id: its flags and characters; false when there is none.
  bool FindCommand(uint8_t id, uint8_t& flags, std::string& text) const;
  void LookUpNumeric(int32_t numeric, uint8_t& result, uint32_t& speed) const;
  bool WaitTicks(int32_t ticks);  // false after an abort (12926 reported)

  uint32_t connect_speed_ = 0;
  bool answered_ = false;
  std::string received_line_;  // the terminal's current line, for NoteReceived
};
