// The serial devices present, as a user picking a port wants to see them:
// the stable /dev/serial/by-id names with the device each leads to, then the
// USB, ACM and on-board ports that have a driver, each with its driver or
// USB description and the process that holds its lock.
#pragma once
#include <string>
#include <vector>

struct SerialPortInfo {
  std::string path;         // what to open: a by-id name where there is one
  std::string device;       // the /dev node it is ("/dev/ttyUSB0")
  std::string description;  // "FTDI FT232R USB UART", or the driver ("cp210x", "serial8250")
  std::string lock_holder;  // "process 1234 (minicom)", or ""
};

// Where the lists are read; tests give a tree of their own.
struct PortListRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

std::vector<SerialPortInfo> ListSerialPorts(const PortListRoots& roots = {});

// One line of a listing: path, what it leads to, description, lock holder.
std::string PortListLine(const SerialPortInfo& port);
