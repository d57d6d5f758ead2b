// The real mordax binary under tmux: start-up, the status line, the help and
// setup windows, the quit question, the ways out, and a COM port on a
// pseudo-terminal that the test plays the far end of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/pty_peer.h"
#include "support/tcp_peer.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::PtyPeer;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

// A private working directory, so no MORDAX.DAT of anyone else is read.
class MordaxE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = e2e::MakeTestDir("mordax_e2e"); }
  void TearDown() override { e2e::RemoveTestDir(dir_.string()); }
  // Locks in the test's own folder: a pty number comes back at once, while the
  // program of the test before may still be ending with its LCK..N.
  e2e::SessionOptions Options() {
    e2e::SessionOptions o;
    o.dir = dir_.string();
    o.env.push_back({"MORDAX_LOCK_DIR", dir_.string()});
    return o;
  }
  // mordax with args; then its exit status and the terminal modes it left
  // go to files in the working directory ("status", "modes").
  std::vector<std::string> ThenStty(std::vector<std::string> args) {
    std::string script = "\"$0\"";
    for (size_t i = 0; i < args.size(); ++i) script += " \"$" + std::to_string(i + 1) + "\"";
    script += "; s=$?; stty -a > modes; echo $s > status";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, kMordax};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The exit status ThenStty wrote, once it is there (-1 after timeout_ms).
  int WaitForStatus(int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      std::ifstream f(dir_ / "status");
      int status = -1;
      if (f >> status) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  std::string Modes() {
    std::ifstream f(dir_ / "modes");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Waits past the title screen and the menu bar that start-up opens to the status line.
  void WaitForTerminal(e2e::TmuxSession& s) {
    ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
    ASSERT_TRUE(s.SendKeys({"Escape"}));
    ASSERT_TRUE(s.WaitForText("F1=Help", 8000)) << s.Capture();
    ASSERT_TRUE(s.WaitForText("F10=Menu", 2000)) << s.Capture();
  }
  // mordax (or argv) with COM1 on peer's pty, waited for up to the terminal.
  void StartOnPeer(e2e::TmuxSession& s, const PtyPeer& peer, const std::vector<std::string>& argv = {kMordax}) {
    ASSERT_FALSE(peer.name().empty());
    auto options = Options();
    options.env.push_back({"MORDAX_COM1", peer.name()});
    ASSERT_TRUE(s.Start(argv, options)) << s.last_error();
    WaitForTerminal(s);
  }
  static void ExpectSaneTerminal(const std::string& text) {
    EXPECT_NE(text.find(" icanon"), std::string::npos) << text;
    EXPECT_NE(text.find(" echo"), std::string::npos) << text;
    EXPECT_EQ(text.find("-icanon"), std::string::npos) << text;
  }
  fs::path dir_;
};

TEST_F(MordaxE2E, TitleThenStatusLineInItsColours) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Ver 2.00", 3000)) << s.Capture();
  auto lines = s.Lines();
  ASSERT_GE(lines.size(), 22u);
  EXPECT_EQ(lines[21].substr(59, 8), "Ver 2.00") << "column 60, row 22";
  EXPECT_NE(s.Capture().find("Tessvaldrine Link"), std::string::npos);
  WaitForTerminal(s);
  lines = s.Lines();
  EXPECT_EQ(lines[0].substr(0, 7), "F1=Help");
  EXPECT_EQ(lines[0].substr(32, 17), "Tessvaldrine Link");
  EXPECT_EQ(lines[0].substr(70, 8), "F10=Menu");
  // 0x1F: bright white on blue, from the first cell of the row.
  std::string colours = s.Capture(true);
  std::string first = colours.substr(0, colours.find("F1=Help"));
  EXPECT_NE(first.find("44"), std::string::npos) << first;
  EXPECT_TRUE(first.find("97") != std::string::npos || first.find("1;37") != std::string::npos) << first;
  s.Kill();
}

// The Linux console and putty have 8 colours and 64 colour pairs: the status
// line is still white on blue there, its bright white as bold.
TEST_F(MordaxE2E, EightColourTerminalShowsColour) {
  e2e::SessionOptions o = Options();
  o.term = "linux";
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  WaitForTerminal(s);
  std::string colours = s.Capture(true);
  std::string first = colours.substr(0, colours.find("F1=Help"));
  EXPECT_NE(first.find("44"), std::string::npos) << first;  // blue background
  EXPECT_NE(first.find("[1m"), std::string::npos) << first;  // bold for the bright foreground
  EXPECT_EQ(first.find("[7m"), std::string::npos) << first;  // not reverse video
  s.Kill();
}

TEST_F(MordaxE2E, HelpAndSetupWindows) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendKeys({"F1"}));
  ASSERT_TRUE(s.WaitForText("For more info see MORDAX.DOC")) << s.Capture();
  std::string help = s.Capture();
  for (const char* line : {"F1      Display this help screen", "Alt-X   Quit Tessvaldrine Link",
                           "F10     Select the menu bar", "Press ESC"})
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText(" Current Configuration ")) << s.Capture();
  std::string setup = s.Capture();
  for (const char* line : {"ANSI                   On", "Baud rate      2400", "Parity         None",
                           "COM port       COM1", "Default filetrans protocol  ZMODEM",
                           "Default download dir  C:\\MORDAX\\FILES"})
    EXPECT_NE(setup.find(line), std::string::npos) << line << "\n" << setup;
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  s.Kill();
}

TEST_F(MordaxE2E, AltXAndYEndsWithStatus0AndACleanTerminal) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(ThenStty({}), Options())) << s.last_error();
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Do you really want to quit? [Y]")) << s.Capture();
  ASSERT_TRUE(s.SendText("Y"));
  EXPECT_EQ(WaitForStatus(5000), 0) << s.Capture();
  ExpectSaneTerminal(Modes());
  EXPECT_EQ(s.Format("#{alternate_on}"), "0");
}

TEST_F(MordaxE2E, ShortConfigFileIsAnErrorWithANonZeroStatus) {
  std::ofstream(dir_ / "BAD.DAT", std::ios::binary) << std::string(529, '\0');
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(ThenStty({"BAD.DAT"}), Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Error reading BAD.DAT", 5000)) << s.Capture();
  EXPECT_EQ(WaitForStatus(8000), 1) << s.Capture();
  ExpectSaneTerminal(Modes());
}

TEST_F(MordaxE2E, MissingSerialDeviceIsAnErrorWithANonZeroStatus) {
  e2e::TmuxSession s;
  auto options = Options();
  options.env.push_back({"MORDAX_COM1", (dir_ / "no-such-tty").string()});
  ASSERT_TRUE(s.Start(ThenStty({}), options)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Failed to open communications port COM1.", 6000)) << s.Capture();
  const std::string why = "no-such-tty: no such device";  // the end of "COM1: cannot open /tmp/..."
  EXPECT_TRUE(s.WaitForText(why, 2000)) << s.Capture();
  EXPECT_EQ(WaitForStatus(8000), 1) << s.Capture();
  // The reason stays in the terminal once the program's screen is gone.
  EXPECT_NE(s.Capture().find(why), std::string::npos) << s.Capture();
  ExpectSaneTerminal(Modes());
}

TEST_F(MordaxE2E, UnknownSwitchIsAFileNameAndTheDefaultsAreUsed) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax, "/XYZ"}, Options())) << s.last_error();
  ASSERT_TRUE(s.WaitForText("No config file found, using defaults", 5000)) << s.Capture();
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Baud rate      2400")) << s.Capture();
  s.Kill();
}

TEST_F(MordaxE2E, EndingSignalsLeaveTheTerminalUsable) {
  for (int sig : {SIGTERM, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(dir_ / "status");
    e2e::TmuxSession s;
    ASSERT_TRUE(s.Start(ThenStty({}), Options())) << s.last_error();
    WaitForTerminal(s);
    // The pane runs the harness's sh, which runs ours; mordax is below them.
    pid_t pid = s.FindProgram("mordax");
    ASSERT_GT(pid, 0) << "no mordax below the pane";
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(WaitForStatus(8000), 128 + sig) << s.Capture();
    ExpectSaneTerminal(Modes());
    EXPECT_EQ(s.Format("#{alternate_on}"), "0");
  }
}

TEST_F(MordaxE2E, UnmappedPortIsTheBuiltInModem) {
  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start({kMordax}, Options())) << s.last_error();
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendText("AT"));
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("OK")) << s.Capture();
  auto lines = s.Lines();
  bool echo_then_ok = false;
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("AT", 0) == 0 && lines[i + 1].rfind("OK", 0) == 0) echo_then_ok = true;
  EXPECT_TRUE(echo_then_ok) << s.Capture();
  s.Kill();
}

TEST_F(MordaxE2E, CtrlBackslashIsCtrlBreak) {
  // Without /CHECKBREAK the break is ignored; with it the program ends with 255.
  // The first run records no status: its end when killed must not be read as the second's.
  e2e::TmuxSession plain;
  ASSERT_TRUE(plain.Start({kMordax}, Options())) << plain.last_error();
  WaitForTerminal(plain);
  ASSERT_TRUE(plain.SendKeys({"C-\\"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(plain.Dead());
  EXPECT_EQ(plain.Lines()[0].substr(0, 7), "F1=Help");
  plain.Kill();

  e2e::TmuxSession s;
  ASSERT_TRUE(s.Start(ThenStty({"/CHECKBREAK"}), Options())) << s.last_error();
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendKeys({"C-\\"}));
  ASSERT_TRUE(s.WaitForText("Tessvaldrine Link has been anormally terminated by the user.")) << s.Capture();
  EXPECT_EQ(WaitForStatus(5000), 255) << s.Capture();
  ExpectSaneTerminal(Modes());
}

TEST_F(MordaxE2E, TerminalOnAPseudoTerminal) {
  PtyPeer peer;
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartOnPeer(s, peer));
  EXPECT_EQ(peer.Read(1000, 1), "") << "an empty init string sends nothing";

  peer.Send("Hello from the far end\r\n\033[5;10HPOS");
  ASSERT_TRUE(s.WaitForText("Hello from the far end")) << s.Capture();
  ASSERT_TRUE(s.WaitForText("POS")) << s.Capture();
  auto lines = s.Lines();
  EXPECT_EQ(lines[1].substr(0, 22), "Hello from the far end");
  EXPECT_EQ(lines[5].substr(9, 3), "POS") << "window row 5 is screen row 6";

  peer.Send("\033[6n");
  EXPECT_EQ(peer.Read(2000, 8), "\033[25;01R");

  ASSERT_TRUE(s.SendText("ab"));
  EXPECT_EQ(peer.Read(2000, 2), "ab");
  ASSERT_TRUE(s.SendKeys({"F5"}));
  ASSERT_TRUE(s.SendKeys({"S-F1"}));
  EXPECT_EQ(peer.Read(2000, 2), std::string("\0\x54", 2)) << "F5 sends nothing, Shift-F1 sends 0 and 84";
  EXPECT_EQ(peer.Read(300), "");
  s.Kill();
}

TEST_F(MordaxE2E, AFloodEndsWithItsLastLinesShownAndAnEchoShowsAtOnce) {
  PtyPeer peer;
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartOnPeer(s, peer));
  std::string flood;  // some 700 KB of coloured lines, the screen cleared now and then
  char line[64];
  for (int i = 0; i < 10000; ++i) {
    if (i % 700 == 0) flood += "\033[2J\033[H";
    flood += "\033[1;3" + std::to_string(i % 8) + ";4" + std::to_string(i / 8 % 8) + "m";
    std::snprintf(line, sizeof line, "flood line %05d \xDB\xDB\xB1\xB1\xB0\xB0 ", i);
    flood += line;
    flood += "\033[0m the message base and the file areas\r\n";
  }
  flood += "end of the flood";
  ASSERT_TRUE(peer.SendAll(flood));
  ASSERT_TRUE(s.WaitForText("end of the flood", 20000)) << s.Capture();
  auto lines = s.Lines();
  EXPECT_EQ(lines[23].substr(0, 16), "flood line 09999") << s.Capture();
  EXPECT_EQ(lines[22].substr(0, 16), "flood line 09998") << s.Capture();

  // A key typed right after the flood: the far end echoes it and it shows.
  ASSERT_TRUE(s.SendText("e"));
  EXPECT_EQ(peer.Read(2000, 1), "e");
  peer.Send(" echoed");
  EXPECT_TRUE(s.WaitForText("end of the flood echoed", 2000)) << s.Capture();
  s.Kill();
}

TEST_F(MordaxE2E, RemoteTextGoesOnBelowItsLastLineAfterEveryWindow) {
  PtyPeer peer;
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartOnPeer(s, peer));
  peer.Send("line 0\r\n");
  ASSERT_TRUE(s.WaitForText("line 0")) << s.Capture();
  struct Step {
    std::vector<std::string> open;
    const char* shows;  // what the window or prompt shows while it is up
  };
  const std::vector<Step> steps = {
      {{"F1"}, "For more info see MORDAX.DOC"},
      {{"M-g"}, "Capture Screen to :"},
      {{"F10"}, "Phone number list."},
      {{"F2"}, "Current Configuration"},
      {{"M-h"}, "Hangup modem?"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(s.SendKeys(steps[i].open));
    ASSERT_TRUE(s.WaitForText(steps[i].shows)) << s.Capture();
    ASSERT_TRUE(s.SendKeys({i + 1 == steps.size() ? "n" : "Escape"}));
    ASSERT_TRUE(s.WaitForText("F10=Menu")) << s.Capture();
    std::string line = "line " + std::to_string(i + 1);
    peer.Send(line + "\r\n");
    ASSERT_TRUE(s.WaitForText(line)) << s.Capture();
  }
  auto lines = s.Lines();
  for (size_t i = 0; i <= steps.size(); ++i)
    EXPECT_EQ(lines[1 + i].substr(0, 6), "line " + std::to_string(i)) << s.Capture();
  s.Kill();
}

TEST_F(MordaxE2E, QuittingOnALineWithoutAModemSendsNothingAndEndsAtOnce) {
  PtyPeer peer;
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartOnPeer(s, peer, ThenStty({})));
  peer.Send("root@host:~# ");
  ASSERT_TRUE(s.WaitForText("root@host")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Do you really want to quit?")) << s.Capture();
  ASSERT_TRUE(s.SendText("y"));
  ASSERT_TRUE(s.WaitForText("Do you want to hang up?")) << s.Capture();
  ASSERT_TRUE(s.SendText("y"));
  // The old way took about 20 s of guard times and waiting for an answer.
  EXPECT_EQ(WaitForStatus(10000), 0) << s.Capture();
  EXPECT_EQ(peer.Read(300), "") << "nothing typed into the remote's shell";
}

// Utilities / Editor with no EDIT and no VISUAL or EDITOR: PELTRO from the build
// tree starts, and MORDAX is back after it.
TEST_F(MordaxE2E, EditorCommandStartsPeltroBesideMordax) {
  e2e::TmuxSession s;
  auto o = Options();
  o.env = {{"MORDAX_COM1", "pty"}, {"VISUAL", ""}, {"EDITOR", ""}, {"PATH", "/usr/bin:/bin"}};
  ASSERT_TRUE(s.Start({kMordax}, o));
  ASSERT_TRUE(s.WaitForText("Phone number list.", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendText("U"));
  ASSERT_TRUE(s.WaitForText("Directory", 3000)) << s.Capture();
  ASSERT_TRUE(s.SendText("E"));
  ASSERT_TRUE(s.WaitForText("Open file", 8000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  // Back in MORDAX, on the menu the command came from.
  ASSERT_TRUE(s.WaitForText("Unzip, Edit, Browse", 8000)) << s.Capture();
  EXPECT_EQ(s.Capture().find("Open file"), std::string::npos) << s.Capture();
  EXPECT_EQ(s.Capture().find("Cannot start the editor"), std::string::npos) << s.Capture();
}

TEST_F(MordaxE2E, TheTitleAndF2SayWhereThePortLeads) {
  e2e::TmuxSession s;
  auto options = Options();
  const std::string link = (dir_ / "com1").string();
  options.env.push_back({"MORDAX_COM1", "pty:" + link});
  ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("COM1: pty /dev/pts/", 4000)) << s.Capture();
  EXPECT_NE(s.Capture().find("Ver 2.00"), std::string::npos) << "on the title screen";
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Current Configuration")) << s.Capture();
  std::string com_line;
  for (const std::string& line : s.Lines())
    if (line.find("COM port") != std::string::npos) com_line = line;
  char target[128] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_NE(com_line.find(std::string("COM1   pty ") + target), std::string::npos) << s.Capture();
  s.Kill();
}

// A destination longer than the room beside the port goes on in the line
// under it, whole.
TEST_F(MordaxE2E, F2ShowsALongDestinationWhole) {
  PtyPeer peer;
  ASSERT_FALSE(peer.name().empty());
  const std::string link = (dir_ / "console-link").string();
  ASSERT_EQ(::symlink(peer.name().c_str(), link.c_str()), 0);
  e2e::TmuxSession s;
  auto options = Options();
  options.env.push_back({"MORDAX_COM1", link});
  ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
  WaitForTerminal(s);
  ASSERT_TRUE(s.SendKeys({"F2"}));
  ASSERT_TRUE(s.WaitForText("Current Configuration")) << s.Capture();
  const std::vector<std::string> lines = s.Lines();
  std::string shown;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find("COM port") == std::string::npos) continue;
    auto inside = [](const std::string& row) {
      // Between the frame's sides and past the port's name, blanks at both ends dropped.
      const std::string side = "\u2502";
      std::string text = row.substr(row.find(side) + side.size());
      text = text.substr(0, text.rfind(side));
      if (size_t at = text.find("COM1   "); at != std::string::npos) text = text.substr(at + 7);
      const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    shown = inside(lines[i]) + inside(lines[i + 1]);
  }
  EXPECT_NE(shown.find(link + " -> " + peer.name()), std::string::npos) << shown << "\n" << s.Capture();
  s.Kill();
}

TEST_F(MordaxE2E, ATcpLineTheFarEndClosesSaysSoAndConnectsAgain) {
  e2e::TcpPeer peer;
  e2e::TmuxSession s;
  auto options = Options();
  const std::string where = "tcp:127.0.0.1:" + std::to_string(peer.port());
  options.env.push_back({"MORDAX_COM1", where});
  ASSERT_TRUE(s.Start({kMordax}, options)) << s.last_error();
  ASSERT_TRUE(peer.Accept(8000));
  WaitForTerminal(s);
  peer.Send("first call\r\n");
  ASSERT_TRUE(s.WaitForText("first call")) << s.Capture();
  peer.Close();
  ASSERT_TRUE(s.WaitForText("Connection closed by " + where)) << s.Capture();

  // Alt-D connects again.
  ASSERT_TRUE(s.SendKeys({"M-d"}));
  ASSERT_TRUE(peer.Accept(5000)) << s.Capture();
  peer.Send("second call\r\n");
  ASSERT_TRUE(s.WaitForText("second call")) << s.Capture();
  peer.Close();
  ASSERT_TRUE(s.WaitForText("Connection closed by " + where)) << s.Capture();

  // So does choosing the port again: Setup / Com Port / Com1.
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("Phone number list.")) << s.Capture();
  ASSERT_TRUE(s.SendText("S"));
  ASSERT_TRUE(s.WaitForText("Com Port")) << s.Capture();
  ASSERT_TRUE(s.SendText("C"));
  ASSERT_TRUE(s.WaitForText("Com1")) << s.Capture();
  ASSERT_TRUE(s.SendText("1"));
  ASSERT_TRUE(peer.Accept(5000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu")) << s.Capture();
  peer.Send("third call\r\n");
  ASSERT_TRUE(s.WaitForText("third call")) << s.Capture();
  s.Kill();
}

// The background colour (SGR number, 49 for the default) in force where text
// first appears in a capture with escapes; tmux writes only the changes, so
// the state is followed through the whole pane. -1 when text is not there.
int BackgroundAt(const std::string& capture, const std::string& text) {
  const size_t at = capture.find(text);
  if (at == std::string::npos) return -1;
  int bg = 49;
  for (size_t i = 0; i < at; ++i) {
    if (capture[i] != '\x1b' || i + 1 >= at || capture[i + 1] != '[') continue;
    size_t end = capture.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
    if (end == std::string::npos || end > at) break;
    if (capture[end] == 'm') {
      std::string params = capture.substr(i + 2, end - i - 2);
      if (params.empty()) params = "0";
      size_t from = 0;
      while (from <= params.size()) {
        size_t semi = params.find(';', from);
        int v = std::atoi(params.substr(from, semi == std::string::npos ? std::string::npos : semi - from).c_str());
        if (v == 0 || v == 49) bg = 49;
        else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) bg = v;
        if (semi == std::string::npos) break;
        from = semi + 1;
      }
    }
    i = end;
  }
  return bg;
}

TEST_F(MordaxE2E, ColourRightAfterAScreenClearIsDrawn) {
  PtyPeer peer;
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartOnPeer(s, peer));
  peer.Send("some text before\r\n\033[41mred\033[0m\r\n");
  ASSERT_TRUE(s.WaitForText("some text before")) << s.Capture();
  peer.Send("\033[2J\033[44mPQRS\033[0m\r\n\033[2J\033[1;33;42m TITLE \033[0m");
  ASSERT_TRUE(s.WaitForText("TITLE")) << s.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(BackgroundAt(s.Capture(true), "TITLE"), 42) << s.Capture(true);
  peer.Send("\033[2J\033[44mPQRS\033[0m");
  ASSERT_TRUE(s.WaitForText("PQRS")) << s.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(BackgroundAt(s.Capture(true), "PQRS"), 44) << s.Capture(true);
  s.Kill();
}

// A quiet session's capture file holds what came a moment after it came,
// not once a whole block of 1024 bytes is there; the rest at the quit.
TEST_F(MordaxE2E, CaptureFileIsWrittenWithinASecond) {
  PtyPeer peer;
  e2e::TmuxSession s;
  ASSERT_NO_FATAL_FAILURE(StartOnPeer(s, peer));
  ASSERT_TRUE(s.SendKeys({"F10"}));
  ASSERT_TRUE(s.WaitForText("Phone number list.")) << s.Capture();
  ASSERT_TRUE(s.SendText("C"));
  ASSERT_TRUE(s.WaitForText("Enter capture file name: ")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Enter"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu")) << s.Capture();
  const std::string path = (dir_ / "CAPTURE.FIL").string();
  ASSERT_TRUE(fs::exists(path)) << s.Capture();
  peer.Send("login: a quiet session\r\n");
  ASSERT_TRUE(s.WaitForText("a quiet session")) << s.Capture();
  std::string captured;
  for (int i = 0; i < 200 && captured.empty(); ++i) {  // a bound against waiting for ever, not a timing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    captured = e2e::Slurp(path);
  }
  EXPECT_EQ(captured, "login: a quiet session\r\n");
  peer.Send("more");
  ASSERT_TRUE(s.WaitForText("more")) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"M-x"}));
  ASSERT_TRUE(s.WaitForText("Do you really want to quit?")) << s.Capture();
  ASSERT_TRUE(s.SendText("y"));
  ASSERT_TRUE(s.WaitForText("Do you want to hang up?")) << s.Capture();
  ASSERT_TRUE(s.SendText("n"));
  ASSERT_TRUE(s.WaitForExit(8000).has_value()) << s.Capture();
  EXPECT_EQ(e2e::Slurp(path), "login: a quiet session\r\nmore");
}

}  // namespace
