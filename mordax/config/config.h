// The Config record: the settings that survive a run, and the whole content
// of a setup file such as MORDAX.DAT (530 bytes, little-endian, string fields
// as a length byte and their full size of characters).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "mordax/comm/uart.h"

constexpr uint16_t kConfigSignature = 194;
constexpr size_t kConfigSize = 530;

struct Config {
  uint16_t Signature = kConfigSignature;
  uint8_t PortIndex = 0;  // 0 = COM1
  int32_t BaudRate = 2400;
  uint8_t Parity = 0;     // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  uint8_t DialMode = 1;   // 0 Default, 1 Tone, 2 Pulse
  uint8_t SoftwareFlow = 0;
  uint16_t HardwareFlow = 0;
  uint16_t PortOptions = DefaultPortOptions;
  std::string TransferDir = "C:\\MORDAX\\FILES";  // at most 255 characters
  char DefaultProtocol = '5';                     // '1' XMODEM .. '7' ASCII
  std::string ModemInit;                          // at most 255 characters
  uint8_t MouseCR = 0;
};

using ConfigBytes = std::array<uint8_t, kConfigSize>;

// The defaults used when no setup file exists.
Config DefaultConfig();
ConfigBytes EncodeConfig(const Config& c);
// False when the signature is not 194.
bool DecodeConfig(const ConfigBytes& bytes, Config& c);

// True when a complete, valid record was read (a longer file is fine: only
// the first 530 bytes count).
bool ReadConfigFile(const std::string& name, Config& c);

enum class ConfigWriteResult { Ok, OpenFailed, WriteFailed, CloseFailed };
ConfigWriteResult WriteConfigFile(const std::string& name, const Config& c);

// The running settings of the shell that come from the record.
extern std::string TransferDir;
extern char DefaultProtocol;
extern std::string ModemInit;
extern bool MouseCR;

enum class TransferDirState { Exists, Created, Failed };
// Makes the transfer directory, and any folder above it, when it is missing.
TransferDirState EnsureTransferDir(const std::string& dir);
