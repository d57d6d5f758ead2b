#include <cstdlib>

#include "platform/serial/hayes_modem.h"
#include "platform/serial/lines.h"

namespace {

bool SplitHostPort(std::string_view rest, std::string& host, uint16_t& port) {
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  host = std::string(rest.substr(0, colon));
  std::string digits(rest.substr(colon + 1));
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
  if (n == 0 || n > 65535) return false;
  port = static_cast<uint16_t>(n);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

std::unique_ptr<LineBackend> CreateBuiltInModem(std::string_view options, uint8_t com_index, std::string& error) {
  // ---- The built-in Hayes modem is created here. ----
  (void)com_index;
  return MakeHayesModemLine(options, error);
}

}  // namespace

std::unique_ptr<LineBackend> CreateLineBackend(std::string_view mapping, uint8_t com_index, std::string& error) {
  if (mapping.empty() || mapping == "modem" || mapping.rfind("modem:", 0) == 0) {
    std::string_view options = mapping.size() > 6 ? mapping.substr(6) : std::string_view();
    return CreateBuiltInModem(options, com_index, error);
  }
  if (mapping == "pty") return std::make_unique<PtyLine>(com_index);
  if (mapping.rfind("pty:", 0) == 0) return std::make_unique<PtyLine>(com_index, std::string(mapping.substr(4)));
  if (mapping.front() == '/') return std::make_unique<SerialDeviceLine>(std::string(mapping));
  std::string host;
  uint16_t port = 0;
  if (mapping.rfind("tcp:", 0) == 0 && SplitHostPort(mapping.substr(4), host, port))
    return std::make_unique<TcpLine>(host, port, false);
  if (mapping.rfind("telnet:", 0) == 0 && SplitHostPort(mapping.substr(7), host, port))
    return std::make_unique<TcpLine>(host, port, true);
  if (mapping.rfind("ssh:", 0) == 0) {
    SshAddress address;
    if (!ParseSshAddress(mapping.substr(4), address, error)) return nullptr;
    return std::make_unique<SshLine>(address);
  }
  error = "cannot understand the line \"" + std::string(mapping) + "\"";
  return nullptr;
}

namespace {
// A line that only fails to open, carrying the reason to the user.
class UnusableLine : public LineBackend {
 public:
  explicit UnusableLine(std::string why) : why_(std::move(why)) {}
  bool Open(std::string& error) override {
    error = why_;
    return false;
  }
  void Close() override {}
  size_t Read(uint8_t*, size_t) override { return 0; }
  size_t Write(const uint8_t*, size_t) override { return 0; }
  std::string Name() const override { return "no line"; }

 private:
  std::string why_;
};
}  // namespace

namespace {
std::string MappingVariable(uint8_t com_index) { return "MORDAX_COM" + std::to_string(com_index + 1); }
}  // namespace

bool MappedToShellHost(uint8_t com_index) {
  const char* mapping = std::getenv(MappingVariable(com_index).c_str());
  if (!mapping) return false;
  const std::string_view m(mapping);
  return m == "pty" || m.rfind("pty:", 0) == 0 || m.rfind("ssh:", 0) == 0;
}

std::unique_ptr<LineBackend> CreateLineFromEnvironment(uint8_t com_index) {
  const std::string var = MappingVariable(com_index);
  const char* mapping = std::getenv(var.c_str());
  std::string error;
  auto line = CreateLineBackend(mapping ? mapping : "", com_index, error);
  if (!line) return std::make_unique<UnusableLine>(var + ": " + error);
  return line;
}
