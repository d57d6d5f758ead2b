#include "platform/serial/port_list.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/serial/lines.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string FirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTarget(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The driver of a tty's device: the first one up the device's parents that is
// not the serial core's own layer (its "port" and "ctrl").
std::string DriverOf(const std::string& device_dir) {
  std::string dir = device_dir;
  for (int up = 0; up < 4 && IsDir(dir); ++up, dir += "/..") {
    std::string driver = LinkTarget(dir + "/driver");
    if (!driver.empty() && driver.find("/serial-base/") == std::string::npos) return BaseName(driver);
  }
  return "";
}

// A USB device's own words ("FTDI FT232R USB UART"), from the first parent
// of the tty's device that is a USB device (never its hub's).
std::string UsbDescription(const std::string& device_dir) {
  std::string dir = device_dir;
  for (int up = 0; up < 5 && IsDir(dir); ++up, dir += "/..") {
    if (::access((dir + "/idVendor").c_str(), F_OK) != 0) continue;
    std::string product = FirstLine(dir + "/product");
    if (product.empty()) return "";
    std::string maker = FirstLine(dir + "/manufacturer");
    return maker.empty() || product.rfind(maker, 0) == 0 ? product : maker + " " + product;
  }
  return "";
}

// A tty that is a serial port a user could open: USB serial and ACM with a
// driver, and on-board ports whose chip the kernel found (type not 0).
bool IsSerialPort(const std::string& sys_tty, const std::string& name) {
  if (!IsDir(sys_tty + "/device")) return false;
  if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) return true;
  if (name.rfind("ttyS", 0) == 0 || name.rfind("ttyAMA", 0) == 0) {
    std::string type = FirstLine(sys_tty + "/type");
    return !type.empty() && type != "0";
  }
  return false;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const PortListRoots& roots) {
  std::vector<SerialPortInfo> ports;
  const std::string sys_ttys = roots.sys + "/class/tty";
  for (const std::string& name : Entries(sys_ttys)) {
    const std::string sys_tty = sys_ttys + "/" + name;
    if (!IsSerialPort(sys_tty, name)) continue;
    SerialPortInfo port;
    port.device = roots.dev + "/" + name;
    port.path = port.device;
    port.description = UsbDescription(sys_tty + "/device");
    if (port.description.empty()) port.description = DriverOf(sys_tty + "/device");
    port.lock_holder = DeviceLockHolder(name);
    ports.push_back(port);
  }
  // The by-id names are what stays the same across a re-plug: offered in place of the node.
  const std::string by_id = roots.dev + "/serial/by-id";
  for (const std::string& name : Entries(by_id)) {
    std::string device = BaseName(LinkTarget(by_id + "/" + name));
    for (SerialPortInfo& port : ports)
      if (BaseName(port.device) == device && port.path == port.device) port.path = by_id + "/" + name;
  }
  return ports;
}

std::string PortListLine(const SerialPortInfo& port) {
  std::string line = port.path;
  if (port.path != port.device) line += " -> " + port.device;
  if (!port.description.empty()) line += "  " + port.description;
  if (!port.lock_holder.empty()) line += "  (in use by " + port.lock_holder + ")";
  return line;
}
