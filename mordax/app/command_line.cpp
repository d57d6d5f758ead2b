#include "mordax/app/command_line.h"

#include "mordax/comm/uart.h"
#include "mordax/ui/support.h"

std::string ConfigFileName = "MORDAX.DAT";
bool PortOverrideGiven = false;
uint8_t PortOverride = 0;
bool HideMouse = false;
bool CheckSnow = false;
bool CheckBreak = false;
bool AlertEnabled = true;

void ParseCommandLine(const std::vector<std::string>& args) {
  PortOverrideGiven = false;
  HideMouse = false;
  CheckSnow = false;
  AlertEnabled = true;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    std::string arg = UpperCase(*it);
    if (arg == "/HIDEMOUSE") {
      HideMouse = true;
    } else if (arg == "/CHECKSNOW") {
      CheckSnow = true;
    } else if (arg == "/CHECKBREAK") {
      CheckBreak = true;
    } else if (arg == "/NOALERT") {
      AlertEnabled = false;
    } else if (arg.size() == 5 && arg.compare(0, 4, "/COM") == 0 && arg[4] >= '1' && arg[4] <= '4') {
      PortOverrideGiven = true;
      PortOverride = static_cast<uint8_t>(arg[4] - '1');
    } else if (arg == "/PS2") {
      Com34Mode = 0;
    } else {
      ConfigFileName = it->substr(0, kMaxFileName);
    }
  }
}
