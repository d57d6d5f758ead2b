// MORDAX under tmux on a serial device that goes away: COM1 is a link to the
// slave of a pseudo-terminal the test holds, and closing its master is the
// adapter pulled out. A download from sz and an upload to rz end at once
// with the device's error; an idle terminal says so once, keeps its keys and uses no CPU; and
// Setup / Com Port opens the device again once the link leads to one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";


// A pseudo-terminal standing in for an adapter; its slave is the device.
struct Adapter {
  Adapter() {
    // Close-on-exec: a tmux server started after it must not keep the adapter plugged in.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::ptsname(master);
    // Raw before MORDAX has it: nothing the far end sends is echoed back.
    int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    hold = fd;
  }
  ~Adapter() {
    Unplug();
    Release();
  }
  // The slave is held until MORDAX has opened it, so the master never reads as hung up.
  void Release() {
    if (hold >= 0) ::close(hold);
    hold = -1;
  }
  void Unplug() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  std::string Read(size_t want, int ms) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && Clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void Write(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  int master = -1, hold = -1;
  std::string slave;
};

// CPU seconds a process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class VanishedLineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the message line names the link and has 80 columns.
    root_ = fs::temp_directory_path() / ("mvx" + std::to_string(::getpid()) + "_" + std::to_string(++count_));
    fs::create_directories(root_ / "peer");
    ASSERT_FALSE(adapter_.slave.empty());
    fs::create_symlink(adapter_.slave, Line());
  }
  void TearDown() override {
    if (peer_ > 0) {
      ::kill(peer_, SIGKILL);
      ::waitpid(peer_, nullptr, 0);
    }
    s_.Kill();
    if (!root_.empty()) e2e::RemoveTestDir(root_.string());
  }
  std::string Line() { return (root_ / "line").string(); }
  std::string GoneText() { return "Device read error: " + Line() + " is gone."; }

  // reopen false: the setup leaves opening a device that is back to Setup / Com Port.
  void StartMordax(bool reopen = true) {
    if (!reopen) std::ofstream(root_ / "MORDAX.TRM") << "REOPEN=OFF\r\n";
    e2e::SessionOptions o;
    o.dir = root_.string();
    o.env.push_back({"DOS_DRIVE_C", root_.string()});
    o.env.push_back({"MORDAX_COM1", Line()});
    o.env.push_back({"MORDAX_LOCK_DIR", root_.string()});
    ASSERT_TRUE(s_.Start({kMordax}, o)) << s_.last_error();
    ASSERT_TRUE(s_.WaitForText("DialList", 10000)) << s_.Capture();
    adapter_.Release();
    CloseMenu();
  }
  void CloseMenu() {
    for (int i = 0; i < 4 && !s_.WaitForText("F10=Menu", 1500); ++i) s_.SendKeys({"Escape"});
    ASSERT_TRUE(s_.WaitForText("F10=Menu", 5000)) << s_.Capture();
  }
  // Setup / Com Port / Com1: the port already open, chosen again.
  void ChooseCom1() {
    s_.SendKeys({"F10"});
    ASSERT_TRUE(s_.WaitForText("DialList", 5000)) << s_.Capture();
    s_.SendText("S");
    ASSERT_TRUE(s_.WaitForText("Display setup", 5000)) << s_.Capture();
    s_.SendText("C");
    ASSERT_TRUE(s_.WaitForText("Com4", 5000)) << s_.Capture();
    s_.SendKeys({"Enter"});
  }

  // An lrzsz program on the adapter's master, in the peer folder.
  void StartPeer(const std::string& command) {
    std::string dir = (root_ / "peer").string();
    peer_ = ::fork();
    ASSERT_GE(peer_, 0);
    if (peer_ == 0) {
      int log = ::open((dir + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(adapter_.master, 0);
      ::dup2(adapter_.master, 1);
      if (log >= 0) ::dup2(log, 2);
      ::execlp("sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Waits until the status window counts some of the file's bytes, but not
  // all: the transfer is under way.
  bool DataFlowing(size_t size) {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      for (const std::string& row : s_.Lines()) {
        size_t at = row.find("Bytes ");
        size_t colon = at == std::string::npos ? at : row.find(':', at);
        if (colon == std::string::npos || row.compare(at, 15, "Bytes remaining") == 0) continue;
        size_t n = std::strtoull(row.c_str() + colon + 1, nullptr, 10);
        if (n > 0) return n < size;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The adapter pulled out: the far end and the master go together.
  void Pull() {
    if (peer_ > 0) {
      ::kill(peer_, SIGKILL);
      ::waitpid(peer_, nullptr, 0);
      peer_ = -1;
    }
    adapter_.Unplug();
  }

  static inline int count_ = 0;
  fs::path root_;
  Adapter adapter_;
  pid_t peer_ = -1;
  e2e::TmuxSession s_;
};

TEST_F(VanishedLineE2E, ADownloadFromSzEndsAtOnceWhenTheDeviceGoes) {
  if (!e2e::HaveProgram("sz")) GTEST_SKIP() << "lrzsz is not installed";
  std::string data(40 << 20, '\0');
  std::mt19937 g(11);
  for (char& c : data) c = static_cast<char>(g() & 0xFF);
  std::ofstream(root_ / "peer" / "BIG.BIN", std::ios::binary) << data;
  StartMordax();  // ZMODEM, started by the remote's "rz"
  StartPeer("sz BIG.BIN");
  ASSERT_TRUE(s_.WaitForText("Protocol Download", 10000)) << s_.Capture();
  ASSERT_TRUE(DataFlowing(data.size())) << s_.Capture();
  auto pulled = Clock::now();
  Pull();
  ASSERT_TRUE(s_.WaitForText("Download failed: Device read error", 10000)) << s_.Capture();
  double seconds = std::chrono::duration<double>(Clock::now() - pulled).count();
  std::printf("device gone to the end of the download: %.2f s\n", seconds);
  // Then the terminal tells where the device was.
  s_.SendKeys({"Space"});
  EXPECT_TRUE(s_.WaitForText(GoneText(), 5000)) << s_.Capture();
}

TEST_F(VanishedLineE2E, AnUploadToRzEndsAtOnceWhenTheDeviceGoes) {
  if (!e2e::HaveProgram("rz")) GTEST_SKIP() << "lrzsz is not installed";
  std::string data(40 << 20, '\0');
  std::mt19937 g(12);
  for (char& c : data) c = static_cast<char>(g() & 0xFF);
  fs::create_directories(root_ / "MORDAX" / "FILES");
  std::ofstream(root_ / "MORDAX" / "FILES" / "UP.BIN", std::ios::binary) << data;
  StartMordax();  // ZMODEM is the default protocol
  StartPeer("rz");
  s_.SendKeys({"PPage"});
  ASSERT_TRUE(s_.WaitForText("Enter file to upload:", 10000)) << s_.Capture();
  s_.SendText("UP.BIN");
  s_.SendKeys({"Enter"});
  ASSERT_TRUE(s_.WaitForText("Protocol Upload", 10000)) << s_.Capture();
  ASSERT_TRUE(DataFlowing(data.size())) << s_.Capture();
  auto pulled = Clock::now();
  Pull();
  // The outcome flashes for a second, then the terminal says the device is
  // gone; a loaded machine may show the flash to no capture, never the rest.
  std::string flashed;
  bool told = false;
  for (auto end = Clock::now() + std::chrono::seconds(10); !told && Clock::now() < end;) {
    std::string top = s_.Lines().at(0);
    if (top.rfind("Upload ", 0) == 0) flashed = top;
    told = top.rfind("Device write error: " + Line() + " is gone.", 0) == 0 ||
           top.rfind("Device read error: " + Line() + " is gone.", 0) == 0;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("device gone to the end of the upload: %.2f s (%s)\n",
              std::chrono::duration<double>(Clock::now() - pulled).count(), flashed.c_str());
  EXPECT_TRUE(told) << s_.Capture();
  if (!flashed.empty()) {
    EXPECT_EQ(flashed.rfind("Upload failed: Device ", 0), 0u) << flashed;
  }
}

TEST_F(VanishedLineE2E, AnIdleTerminalSaysOnceAndKeepsItsKeys) {
  StartMordax();
  pid_t mordax = s_.FindProgram("mordax");
  ASSERT_GT(mordax, 0);
  adapter_.Unplug();
  ASSERT_TRUE(s_.WaitForText(GoneText(), 5000)) << s_.Capture();
  double cpu = CpuSeconds(mordax);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // A hung-up descriptor left in the poll would spin a whole core.
  EXPECT_LT(CpuSeconds(mordax) - cpu, 0.5);
  EXPECT_EQ(s_.Lines().at(0).rfind(GoneText(), 0), 0u) << "told once, the message stands: " << s_.Capture();
  s_.SendKeys({"F1"});
  ASSERT_TRUE(s_.WaitForText("Display this help screen", 5000)) << s_.Capture();
  s_.SendKeys({"Escape"});
  s_.SendKeys({"M-x"});
  ASSERT_TRUE(s_.WaitForText("Do you really want to quit?", 5000)) << s_.Capture();
  s_.SendText("Y");
  auto status = s_.WaitForExit(10000);
  ASSERT_TRUE(status.has_value()) << s_.Capture();
  EXPECT_EQ(*status, 0);
}

TEST_F(VanishedLineE2E, SetupOpensTheDeviceAgainOnceItIsBack) {
  StartMordax(false);
  adapter_.Unplug();
  ASSERT_TRUE(s_.WaitForText(GoneText() + "  Setup / Com Port", 5000)) << s_.Capture();

  // Still gone: nothing at the link.
  fs::remove(Line());
  ChooseCom1();
  ASSERT_TRUE(s_.WaitForText("Unable to open COM1 (cannot open " + Line() + ": no such device)", 5000))
      << s_.Capture();
  s_.SendKeys({"Space"});
  CloseMenu();

  // Plugged in again, under the same name: left alone until Setup says.
  Adapter back;
  fs::create_symlink(back.slave, Line());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(s_.Capture().find("is back"), std::string::npos) << s_.Capture();
  ChooseCom1();
  // The flash lasts a second, which a loaded machine may show to no capture:
  // what counts is that the data flow after it.
  if (!s_.WaitForText("COM1 opened again: " + Line() + " -> " + back.slave, 5000)) {
    ASSERT_EQ(s_.Capture().find("Unable to open"), std::string::npos) << s_.Capture();
  }
  back.Release();
  CloseMenu();
  s_.SendText("hello");
  EXPECT_EQ(back.Read(5, 5000), "hello");
  back.Write("world\r\n");
  EXPECT_TRUE(s_.WaitForText("world", 5000)) << s_.Capture();
}

TEST_F(VanishedLineE2E, ADeviceBackUnderItsNameIsOpenedAgainByItself) {
  StartMordax();
  adapter_.Unplug();
  ASSERT_TRUE(s_.WaitForText(GoneText() + "  Opened again when back.", 5000)) << s_.Capture();
  fs::remove(Line());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A new far end at the link, and not a key pressed.
  Adapter back;
  fs::create_symlink(back.slave, Line());
  auto made = Clock::now();
  ASSERT_TRUE(s_.WaitForText("COM1: " + Line() + " is back", 5000)) << s_.Capture();
  back.Release();
  back.Write("from the new far end\r\n");
  ASSERT_TRUE(s_.WaitForText("from the new far end", 5000)) << s_.Capture();
  std::printf("the new far end's text showed %.2f s after the link was made\n",
              std::chrono::duration<double>(Clock::now() - made).count());
  s_.SendText("hello");
  EXPECT_EQ(back.Read(5, 5000), "hello");
}

}  // namespace
