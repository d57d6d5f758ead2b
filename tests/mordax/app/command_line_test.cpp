#include "mordax/app/command_line.h"

#include <gtest/gtest.h>

#include "mordax/comm/uart.h"

namespace {

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string file;
  bool override_given;
  int port;
};

TEST(CommandLine, OrderRules) {
  std::vector<Case> cases = {
      {"no arguments", {}, "MORDAX.DAT", false, 0},
      {"/com2 then a file", {"/com2", "SETUP2.DAT"}, "SETUP2.DAT", true, 1},
      {"a file then /com2", {"SETUP2.DAT", "/com2"}, "SETUP2.DAT", true, 1},
      {"two files: the first wins", {"A.DAT", "B.DAT"}, "A.DAT", false, 0},
      {"two ports: the first wins", {"/COM3", "/COM1"}, "MORDAX.DAT", true, 2},
      {"an unknown switch is a file name", {"/XYZ"}, "/XYZ", false, 0},
      {"/COM5 is no port", {"/COM5"}, "/COM5", false, 0},
      {"/COM is no port", {"/COM"}, "/COM", false, 0},
      {"the name keeps its case", {"setup.dat"}, "setup.dat", false, 0},
      {"a switch must match whole", {"/HIDEMOUSEX"}, "/HIDEMOUSEX", false, 0},
  };
  for (const Case& c : cases) {
    ConfigFileName = "MORDAX.DAT";
    ParseCommandLine(c.args);
    EXPECT_EQ(ConfigFileName, c.file) << c.what;
    EXPECT_EQ(PortOverrideGiven, c.override_given) << c.what;
    if (c.override_given) {
      EXPECT_EQ(PortOverride, c.port) << c.what;
    }
  }
}

TEST(CommandLine, Switches) {
  ConfigFileName = "MORDAX.DAT";
  CheckBreak = false;
  Com34Mode = 1;
  ParseCommandLine({"/hidemouse", "/CheckSnow", "/CHECKBREAK", "/noalert", "/ps2"});
  EXPECT_TRUE(HideMouse);
  EXPECT_TRUE(CheckSnow);
  EXPECT_TRUE(CheckBreak);
  EXPECT_FALSE(AlertEnabled);
  EXPECT_EQ(Com34Mode, 0) << "COM3 and COM4 at the PS/2 addresses";
  EXPECT_EQ(ConfigFileName, "MORDAX.DAT");
  // A second reading starts from cleared switches.
  ParseCommandLine({});
  EXPECT_FALSE(HideMouse);
  EXPECT_FALSE(CheckSnow);
  EXPECT_TRUE(AlertEnabled);
}

TEST(CommandLine, LongNameIsCutTo79) {
  ParseCommandLine({std::string(100, 'n')});
  EXPECT_EQ(ConfigFileName, std::string(79, 'n'));
}

}  // namespace
