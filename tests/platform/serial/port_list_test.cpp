// The port list, read from a /dev and /sys of the test's own making (the
// layout the kernel gives USB serial, ACM and on-board ports), and from the
// real ones where this machine has a port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/serial/port_list.h"

namespace {

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mordax-ports-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    roots_.dev = root_ + "/dev";
    roots_.sys = root_ + "/sys";
    ::setenv("MORDAX_LOCK_DIR", (root_ + "/lock").c_str(), 1);
    Dir("/lock");
    // A USB adapter: the tty's device is the interface, the USB device above it has the words.
    Dir("/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0");
    File("/sys/devices/usb1/1-1/product", "FT232R USB UART");
    File("/sys/devices/usb1/1-1/manufacturer", "FTDI");
    File("/sys/devices/usb1/1-1/idVendor", "0403");
    Link("/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0/driver", "../../../../bus/usb-serial/drivers/ftdi_sio");
    Tty("ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0");
    // A board's ACM port without words of its own (its hub's are not its).
    Dir("/sys/devices/usb1/1-2/1-2:1.0");
    File("/sys/devices/usb1/1-2/idVendor", "2e8a");
    File("/sys/devices/usb1/idVendor", "1d6b");
    File("/sys/devices/usb1/product", "xHCI Host Controller");
    Link("/sys/devices/usb1/1-2/1-2:1.0/driver", "../../../../bus/usb/drivers/cdc_acm");
    Tty("ttyACM0", "devices/usb1/1-2/1-2:1.0");
    // An on-board port behind the serial core's own layer, and one with no chip.
    Dir("/sys/devices/pnp0/00:00/00:00:0/00:00:0.0");
    Link("/sys/devices/pnp0/00:00/00:00:0/00:00:0.0/driver", "../../../../../bus/serial-base/drivers/port");
    Link("/sys/devices/pnp0/00:00/00:00:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    Link("/sys/devices/pnp0/00:00/driver", "../../../bus/pnp/drivers/serial");
    Tty("ttyS0", "devices/pnp0/00:00/00:00:0/00:00:0.0");
    File("/sys/class/tty/ttyS0/type", "4");
    Dir("/sys/devices/platform/serial8250/tty/ttyS1");
    Tty("ttyS1", "devices/platform/serial8250/tty/ttyS1");
    File("/sys/class/tty/ttyS1/type", "0");
    Dir("/sys/class/tty/tty5");  // a console: no device
    Dir("/dev/serial/by-id");
    Link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
  }
  void TearDown() override {
    ::unsetenv("MORDAX_LOCK_DIR");
    std::system(("rm -rf " + root_).c_str());
  }
  void Dir(const std::string& path) { std::system(("mkdir -p '" + root_ + path + "'").c_str()); }
  void File(const std::string& path, const std::string& text) { std::ofstream(root_ + path) << text << "\n"; }
  void Link(const std::string& path, const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), (root_ + path).c_str()), 0) << path; }
  void Tty(const std::string& name, const std::string& device) {
    Dir("/sys/class/tty/" + name);
    Link("/sys/class/tty/" + name + "/device", "../../../" + device);
  }
  std::string root_;
  PortListRoots roots_;
};

TEST_F(PortListTest, PortsWithTheirDriversDescriptionsAndStableNames) {
  std::vector<SerialPortInfo> ports = ListSerialPorts(roots_);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, roots_.dev + "/ttyACM0");
  EXPECT_EQ(ports[0].path, ports[0].device);
  EXPECT_EQ(ports[0].description, "cdc_acm");
  EXPECT_EQ(ports[1].device, roots_.dev + "/ttyS0");
  EXPECT_EQ(ports[1].description, "serial") << "the driver past the serial core's layer";
  EXPECT_EQ(ports[2].device, roots_.dev + "/ttyUSB0");
  EXPECT_EQ(ports[2].path, roots_.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(ports[2].description, "FTDI FT232R USB UART");
  for (const SerialPortInfo& port : ports) EXPECT_EQ(port.lock_holder, "") << port.device;
}

TEST_F(PortListTest, APortsLockHolderIsNamedWhileItLives) {
  File("/lock/LCK..ttyACM0", std::to_string(::getpid()));
  File("/lock/LCK..ttyS0", "999999999");  // a process that is gone: a stale lock
  std::vector<SerialPortInfo> ports = ListSerialPorts(roots_);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].lock_holder.rfind("process " + std::to_string(::getpid()), 0), 0u) << ports[0].lock_holder;
  EXPECT_EQ(ports[1].lock_holder, "");
  EXPECT_NE(PortListLine(ports[0]).find("in use by process"), std::string::npos);
  EXPECT_EQ(PortListLine(ports[2]), ports[2].path + " -> " + ports[2].device + "  FTDI FT232R USB UART");
}

TEST(PortListOnThisMachine, AnOnBoardPortTheKernelFoundIsListed) {
  std::ifstream type("/sys/class/tty/ttyS0/type");
  std::string chip;
  if (!std::getline(type, chip) || chip == "0") GTEST_SKIP() << "this machine has no ttyS0 with a chip";
  bool found = false;
  for (const SerialPortInfo& port : ListSerialPorts())
    if (port.device == "/dev/ttyS0") found = !port.description.empty();
  EXPECT_TRUE(found);
}

}  // namespace
