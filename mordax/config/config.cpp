#include "mordax/config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/dosfs.h"

std::string TransferDir = "C:\\MORDAX\\FILES";
char DefaultProtocol = '5';
std::string ModemInit;
bool MouseCR = false;

namespace {

// Field offsets of the record.
constexpr size_t kOffSignature = 0, kOffPort = 2, kOffBaud = 3, kOffParity = 7, kOffDataBits = 8,
                 kOffStopBits = 9, kOffDialMode = 10, kOffSwFlow = 11, kOffHwFlow = 12,
                 kOffOptions = 14, kOffTransferDir = 16, kOffProtocol = 272, kOffModemInit = 273,
                 kOffMouseCR = 529;
constexpr size_t kStringField = 256;

void Put16(ConfigBytes& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
uint16_t Get16(const ConfigBytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

void PutString(ConfigBytes& b, size_t at, const std::string& s) {
  size_t n = s.size() < kStringField - 1 ? s.size() : kStringField - 1;
  b[at] = static_cast<uint8_t>(n);
  std::memcpy(&b[at + 1], s.data(), n);
}
std::string GetString(const ConfigBytes& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(&b[at + 1]), b[at]);
}

}  // namespace

Config DefaultConfig() { return Config{}; }

ConfigBytes EncodeConfig(const Config& c) {
  ConfigBytes b{};
  Put16(b, kOffSignature, c.Signature);
  b[kOffPort] = c.PortIndex;
  uint32_t baud = static_cast<uint32_t>(c.BaudRate);
  for (int i = 0; i < 4; ++i) b[kOffBaud + i] = (baud >> (8 * i)) & 0xFF;
  b[kOffParity] = c.Parity;
  b[kOffDataBits] = c.DataBits;
  b[kOffStopBits] = c.StopBits;
  b[kOffDialMode] = c.DialMode;
  b[kOffSwFlow] = c.SoftwareFlow;
  Put16(b, kOffHwFlow, c.HardwareFlow);
  Put16(b, kOffOptions, c.PortOptions);
  PutString(b, kOffTransferDir, c.TransferDir);
  b[kOffProtocol] = static_cast<uint8_t>(c.DefaultProtocol);
  PutString(b, kOffModemInit, c.ModemInit);
  b[kOffMouseCR] = c.MouseCR;
  return b;
}

bool DecodeConfig(const ConfigBytes& b, Config& c) {
  if (Get16(b, kOffSignature) != kConfigSignature) return false;
  c.Signature = kConfigSignature;
  c.PortIndex = b[kOffPort];
  uint32_t baud = 0;
  for (int i = 0; i < 4; ++i) baud |= static_cast<uint32_t>(b[kOffBaud + i]) << (8 * i);
  c.BaudRate = static_cast<int32_t>(baud);
  c.Parity = b[kOffParity];
  c.DataBits = b[kOffDataBits];
  c.StopBits = b[kOffStopBits];
  c.DialMode = b[kOffDialMode];
  c.SoftwareFlow = b[kOffSwFlow];
  c.HardwareFlow = Get16(b, kOffHwFlow);
  c.PortOptions = Get16(b, kOffOptions);
  c.TransferDir = GetString(b, kOffTransferDir);
  c.DefaultProtocol = static_cast<char>(b[kOffProtocol]);
  c.ModemInit = GetString(b, kOffModemInit);
  c.MouseCR = b[kOffMouseCR];
  return true;
}

bool ReadConfigFile(const std::string& name, Config& c) {
  plat::dos::File f;
  if (f.Open(name, plat::dos::File::kRead) != 0) return false;
  ConfigBytes b{};
  size_t total = 0;
  while (total < b.size()) {
    size_t got = 0;
    if (f.Read(b.data() + total, b.size() - total, got) != 0 || got == 0) break;
    total += got;
  }
  f.Close();
  if (total != b.size()) return false;
  Config read;
  if (!DecodeConfig(b, read)) return false;
  c = read;
  return true;
}

ConfigWriteResult WriteConfigFile(const std::string& name, const Config& c) {
  plat::dos::File f;
  if (f.Create(name) != 0) return ConfigWriteResult::OpenFailed;
  ConfigBytes b = EncodeConfig(c);
  bool wrote = f.Write(b.data(), b.size()) == 0;
  bool closed = f.Close() == 0;
  if (!wrote) return ConfigWriteResult::WriteFailed;
  if (!closed) return ConfigWriteResult::CloseFailed;
  return ConfigWriteResult::Ok;
}

TransferDirState EnsureTransferDir(const std::string& dir) {
  if (dir.empty()) return TransferDirState::Failed;
  if (plat::dos::IsDirectory(dir)) return TransferDirState::Exists;
  // Each missing folder on the way down is made in turn, found case-blind
  // where it exists already.
  std::string native = plat::dos::Resolve(dir);
  for (size_t at = native.find('/', 1);; at = native.find('/', at + 1)) {
    std::string part = at == std::string::npos ? native : native.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return TransferDirState::Failed;
    if (at == std::string::npos) break;
  }
  return plat::dos::IsDirectory(dir) ? TransferDirState::Created : TransferDirState::Failed;
}
