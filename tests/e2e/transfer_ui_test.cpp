// Transfers through MORDAX's real user interface under tmux, against lrzsz
// on the far end of the pseudo-terminal MORDAX makes for COM1: PgUp and PgDn
// with the default protocol chosen in the menu, the status window, the
// closing messages, and a ZMODEM download that the remote starts by itself.
#include <fcntl.h>
#include <termios.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

using e2e::Slurp;

std::string Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g() & 0xFF);
  return s;
}


class TransferUiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::HaveProgram("rx") || !e2e::HaveProgram("sb") || !e2e::HaveProgram("sz")) GTEST_SKIP() << "lrzsz is not installed";
    root_ = e2e::MakeTestDir("mordax_xfer_e2e");
    fs::create_directories(Files());
    fs::create_directories(root_ / "peer");
  }
  void TearDown() override {
    if (peer_ > 0) {
      ::kill(peer_, SIGKILL);
      ::waitpid(peer_, nullptr, 0);
    }
    if (!root_.empty()) e2e::RemoveTestDir(root_.string());
  }
  fs::path Files() { return root_ / "MORDAX" / "FILES"; }
  fs::path Line() { return root_ / "line"; }

  void StartMordax() {
    e2e::SessionOptions o;
    o.dir = root_.string();
    o.env.push_back({"DOS_DRIVE_C", root_.string()});
    o.env.push_back({"MORDAX_COM1", "pty:" + Line().string()});
    // PgUp and PgDn as the designed keys: ANSI-BBS, which a pty line only has when chosen.
    if (!fs::exists(root_ / "MORDAX.TRM")) std::ofstream(root_ / "MORDAX.TRM") << "EMULATION=ANSI-BBS\n";
    ASSERT_TRUE(s_.Start({kMordax}, o)) << s_.last_error();
    ASSERT_TRUE(s_.WaitForText("DialList", 10000)) << s_.Capture();
  }
  // Setup / Protocol, then the nth entry of the list (0 XMODEM, 1 XMODEM 1K, 2 YMODEM ...).
  void ChooseDefaultProtocol(int n) {
    s_.SendText("S");
    ASSERT_TRUE(s_.WaitForText("Display setup", 10000)) << s_.Capture();
    s_.SendText("r");
    ASSERT_TRUE(s_.WaitForText("KERMIT   (Batch)", 10000)) << s_.Capture();
    for (int i = 0; i < n; ++i) s_.SendKeys({"Down"});
    s_.SendKeys({"Enter"});
    for (int i = 0; i < 4 && !s_.WaitForText("F10=Menu", 1500); ++i) s_.SendKeys({"Escape"});
    ASSERT_TRUE(s_.WaitForText("F10=Menu", 5000)) << s_.Capture();
  }
  void CloseMenu() {
    for (int i = 0; i < 4 && !s_.WaitForText("F10=Menu", 1500); ++i) s_.SendKeys({"Escape"});
    ASSERT_TRUE(s_.WaitForText("F10=Menu", 5000)) << s_.Capture();
  }
  // An lrzsz program on the line's far end, in the peer directory.
  void Peer(const std::string& command) {
    std::string dir = (root_ / "peer").string(), line = Line().string();
    peer_ = ::fork();
    ASSERT_GE(peer_, 0);
    if (peer_ == 0) {
      int fd = ::open(line.c_str(), O_RDWR);
      int log = ::open((dir + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      if (log >= 0) ::dup2(log, 2);
      ::execlp("sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  bool WaitForFile(const fs::path& p, const std::string& want, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
      if (Slurp(p) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path root_;
  pid_t peer_ = -1;
  e2e::TmuxSession s_;
};

TEST_F(TransferUiE2E, PgUpSendsWithXmodem1KToRx) {
  std::string data = Random(5000, 3);
  std::ofstream(Files() / "SEND.BIN", std::ios::binary) << data;
  StartMordax();
  ChooseDefaultProtocol(1);
  Peer("rx -b -c RECV.BIN");
  s_.SendKeys({"PPage"});
  ASSERT_TRUE(s_.WaitForText("Enter file to upload:", 10000)) << s_.Capture();
  s_.SendText("SEND.BIN");
  s_.SendKeys({"Enter"});
  ASSERT_TRUE(s_.WaitForText("Protocol Upload", 10000)) << s_.Capture();
  EXPECT_TRUE(s_.WaitForText("Xmodem1K", 10000)) << s_.Capture();
  EXPECT_TRUE(s_.WaitForText("SEND.BIN", 10000)) << s_.Capture();
  // XMODEM pads the last block; the data is there in front of the padding.
  bool arrived = false;
  for (int i = 0; i < 300 && !arrived; ++i) {
    std::string got = Slurp(root_ / "peer" / "RECV.BIN");
    arrived = got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(arrived) << s_.Capture();
  // rx throws its last answer away as it exits; the upload is still complete.
  EXPECT_TRUE(s_.WaitForText("Upload complete", 60000)) << s_.Capture();
}

TEST_F(TransferUiE2E, PgDnReceivesAYmodemBatchFromSb) {
  std::string a = Random(3000, 5), b = Random(1024, 6);
  std::ofstream(root_ / "peer" / "ONE.DAT", std::ios::binary) << a;
  std::ofstream(root_ / "peer" / "TWO.DAT", std::ios::binary) << b;
  StartMordax();
  ChooseDefaultProtocol(2);
  Peer("sb ONE.DAT TWO.DAT");
  s_.SendKeys({"NPage"});
  ASSERT_TRUE(s_.WaitForText("Protocol Download", 10000)) << s_.Capture();
  EXPECT_TRUE(WaitForFile(Files() / "ONE.DAT", a, 30000)) << s_.Capture();
  EXPECT_TRUE(WaitForFile(Files() / "TWO.DAT", b, 30000)) << s_.Capture();
  EXPECT_TRUE(s_.WaitForText("Download complete", 30000)) << s_.Capture();
}

TEST_F(TransferUiE2E, RemoteSzStartsTheDownloadByItself) {
  std::string data = Random(200000, 7);
  std::ofstream(root_ / "peer" / "AUTO.BIN", std::ios::binary) << data;
  StartMordax();
  CloseMenu();  // ZMODEM is the default protocol
  Peer("sz AUTO.BIN");
  EXPECT_TRUE(WaitForFile(Files() / "AUTO.BIN", data, 30000)) << s_.Capture();
  EXPECT_TRUE(s_.WaitForText("Download complete", 30000)) << s_.Capture();
}

// sz run again and again at a shell on the far end, each download started by
// itself: after each, the shell prints its prompt and reads what comes next.
// MORDAX sends it nothing, and the prompts show on the terminal.
TEST_F(TransferUiE2E, SzAtARemoteShellTenTimesLeavesTheShellNothing) {
  std::string data = Random(300000, 12);
  std::ofstream(root_ / "peer" / "AUTO.BIN", std::ios::binary) << data;
  StartMordax();
  CloseMenu();  // ZMODEM is the default protocol
  Peer("sh -c \"stty raw -echo; for i in 1 2 3 4 5 6 7 8 9 10; do sz AUTO.BIN; stty raw -echo;"
       " printf 'PROMPT-%s$ ' \\$i; timeout 1 cat >> after.bin; done; printf 'SHELL-DONE'; sleep 30\"");
  ASSERT_TRUE(s_.WaitForText("SHELL-DONE", 120000)) << s_.Capture();
  EXPECT_EQ(Slurp(root_ / "peer" / "after.bin"), "") << "the shell was typed at";
  EXPECT_TRUE(Slurp(Files() / "AUTO.BIN") == data);
  EXPECT_NE(s_.Capture().find("PROMPT-10$"), std::string::npos) << s_.Capture();
}

TEST_F(TransferUiE2E, RzTypedAtARemoteShellReceivesAPgUpUpload) {
  std::string data = Random(60000, 8);
  std::ofstream(Files() / "SEND.BIN", std::ios::binary) << data;
  StartMordax();
  CloseMenu();  // ZMODEM is the default protocol
  // A shell on the far end, its terminal echoing as a login's does.
  Peer("sh -c 'stty sane; exec sh -i'");
  s_.SendText("echo READY");
  s_.SendKeys({"Enter"});
  ASSERT_TRUE(s_.WaitForText("READY", 10000)) << s_.Capture();
  s_.SendText("rz");
  s_.SendKeys({"Enter"});
  // The shell's echo of "rz" starts no download; rz's own ZRINIT shows.
  ASSERT_TRUE(s_.WaitForText("B0100000023be50", 10000)) << s_.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s_.Capture().find("Protocol Download"), std::string::npos) << s_.Capture();
  s_.SendKeys({"PPage"});
  ASSERT_TRUE(s_.WaitForText("Enter file to upload:", 10000)) << s_.Capture();
  s_.SendText("SEND.BIN");
  s_.SendKeys({"Enter"});
  EXPECT_TRUE(WaitForFile(root_ / "peer" / "send.bin", data, 30000)) << s_.Capture();
  EXPECT_TRUE(s_.WaitForText("Upload complete", 30000)) << s_.Capture();
}

TEST_F(TransferUiE2E, EscEndsAKermitDownloadFromGkermitWithinASecond) {
  if (!e2e::HaveProgram("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  std::ofstream(root_ / "peer" / "BIG.BIN", std::ios::binary) << Random(40 << 20, 9);
  StartMordax();
  ChooseDefaultProtocol(5);  // Kermit
  Peer("gkermit -s BIG.BIN");
  s_.SendKeys({"NPage"});
  ASSERT_TRUE(s_.WaitForText("Protocol Download", 10000)) << s_.Capture();
  ASSERT_TRUE(s_.WaitForText("BIG.BIN", 10000)) << s_.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the data are flowing
  ASSERT_EQ(s_.Capture().find("Download failed"), std::string::npos) << s_.Capture();
  auto pressed = std::chrono::steady_clock::now();
  s_.SendKeys({"Escape"});
  ASSERT_TRUE(s_.WaitForText("Download failed: Cancel requested", 10000)) << s_.Capture();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  std::printf("Esc to the end of the download: %.2f s\n", seconds);
  // A second, and what tmux takes to deliver the key and show the screen.
  EXPECT_LT(seconds, 1.5);
}

// Setup's Kermit caps, read at start-up from the setup file's companion, are
// what MORDAX offers: G-Kermit's 9000-character packets come down to 700.
TEST_F(TransferUiE2E, KermitPacketCapFromTheCompanionFileIsWhatTheDownloadUses) {
  if (!e2e::HaveProgram("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  std::ofstream(root_ / "MORDAX.TRM") << "EMULATION=ANSI-BBS\r\nKERMIT-PACKET=700\r\nKERMIT-WINDOW=0\r\n";
  std::ofstream(root_ / "peer" / "BIG.BIN", std::ios::binary) << Random(40 << 20, 11);
  StartMordax();
  ChooseDefaultProtocol(5);  // Kermit
  s_.SendKeys({"F2"});
  ASSERT_TRUE(s_.WaitForText("Kermit packets  700", 10000)) << s_.Capture();
  ASSERT_TRUE(s_.WaitForText("Kermit window   1 (stop-and-wait)", 10000)) << s_.Capture();
  s_.SendKeys({"Escape"});
  ASSERT_TRUE(s_.WaitForText("F10=Menu", 5000)) << s_.Capture();
  Peer("gkermit -e 9000 -s BIG.BIN");
  s_.SendKeys({"NPage"});
  ASSERT_TRUE(s_.WaitForText("BIG.BIN", 10000)) << s_.Capture();
  // The length in use: the cap, or a few short where the next character would not fit.
  int shown = 0;
  for (int i = 0; i < 200 && !(shown >= 690 && shown <= 700); ++i) {
    std::string screen = s_.Capture();
    size_t at = screen.find("Block size:");
    if (at != std::string::npos) shown = std::atoi(screen.c_str() + at + 11);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(shown >= 690 && shown <= 700) << shown << "\n" << s_.Capture();
  s_.SendKeys({"Escape"});
  ASSERT_TRUE(s_.WaitForText("Download failed: Cancel requested", 10000)) << s_.Capture();
}

// A YMODEM receiver as some boot loaders are: it answers the last EOT with
// ACK, ACK and its "C" for the next header in one burst. Runs in a child on
// the line's far end for the given number of batches; exits 0 when all ended.
int BurstReceiver(const std::string& line, int batches) {
  int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  auto read = [&](uint8_t* buf, size_t n, int ms) {
    size_t got = 0;
    while (got < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return false;
      ssize_t r = ::read(fd, buf + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  auto send = [&](const char* s, size_t n) { return ::write(fd, s, n) == static_cast<ssize_t>(n); };
  // A block after its first byte: number, complement, data and CRC.
  auto rest = [&](uint8_t first) {
    std::vector<uint8_t> b((first == 0x02 ? 1024 : 128) + 4);
    return read(b.data(), b.size(), 5000);
  };
  uint8_t c = 0;
  for (int batch = 0; batch < batches; ++batch) {
    // The header, asked for until the sender (the user at PgUp) is ready.
    do send("C", 1);
    while (!read(&c, 1, 3000));
    if ((c != 0x01 && c != 0x02) || !rest(c) || !send("\x06" "C", 2)) return 3;
    for (;;) {
      if (!read(&c, 1, 5000)) return 4;
      if (c == 0x04) break;
      if ((c != 0x01 && c != 0x02) || !rest(c) || !send("\x06", 1)) return 5;
    }
    if (!send("\x06\x06" "C", 3)) return 6;
    if (!read(&c, 1, 5000) || c != 0x01 || !rest(c) || !send("\x06", 1)) return 7;
  }
  ::close(fd);
  return 0;
}

TEST_F(TransferUiE2E, YmodemToAReceiverAnsweringTheLastEotInOneBurstTenTimes) {
  std::string data = Random(3000, 10);
  std::ofstream(Files() / "SEND.BIN", std::ios::binary) << data;
  StartMordax();
  ChooseDefaultProtocol(2);  // YMODEM
  constexpr int kBatches = 10;
  std::string line = Line().string();
  peer_ = ::fork();
  ASSERT_GE(peer_, 0);
  if (peer_ == 0) ::_exit(BurstReceiver(line, kBatches));
  for (int i = 0; i < kBatches; ++i) {
    SCOPED_TRACE(i);
    s_.SendKeys({"PPage"});
    ASSERT_TRUE(s_.WaitForText("Enter file to upload:", 10000)) << s_.Capture();
    s_.SendText("SEND.BIN");
    s_.SendKeys({"Enter"});
    ASSERT_TRUE(s_.WaitForText("Upload complete", 30000)) << s_.Capture();
    for (int w = 0; w < 60 && s_.Capture().find("Upload complete") != std::string::npos; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int status = -1;
  for (int i = 0; i < 100 && ::waitpid(peer_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (WIFEXITED(status)) peer_ = -1;
}

// Esc ends a transfer at once, whatever the protocol, the direction and the
// phase, and what the remote sends afterwards shows on the terminal. The far
// end is a shell script: its program (or none: a peer that never answers),
// then, once the test says so, a line of text.
struct EscCase {
  const char* name;
  int menuEntry;        // Setup / Protocol: 0 XMODEM, 1 XMODEM 1K, 2 YMODEM, 4 ZMODEM, 5 Kermit
  bool upload;
  const char* program;  // run on the far end; "true": nothing answers
  const char* progress; // shown once the data flow (empty: the handshake is what is cut)
  // Whether the far program ends on our cancel at once, so that the remote's
  // text comes: rb, and gkermit either way on a loaded machine, now and then
  // miss it and wait out their own time-outs.
  bool peerEndsAtOnce = true;
};

void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class EscEndsTransfers : public TransferUiE2E, public ::testing::WithParamInterface<EscCase> {};

TEST_P(EscEndsTransfers, AtOnceAndTheRemoteIsSeenAfterwards) {
  const EscCase& c = GetParam();
  if (!e2e::HaveProgram("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  // Big files of zeros cost no disk: sparse.
  for (const fs::path& p : {root_ / "peer" / "BIG.BIN", Files() / "BIG.BIN"}) {
    { std::ofstream(p, std::ios::binary).put('x'); }
    fs::resize_file(p, 1ull << 30);
  }
  StartMordax();
  ChooseDefaultProtocol(c.menuEntry);
  std::string script = std::string("stty raw -echo; ") + c.program +
                       "; while [ ! -e go ]; do sleep 0.05; done; printf 'REMOTE-AFTER-ABORT\\r\\n'; sleep 30";
  Peer("sh -c \"" + script + "\"");
  s_.SendKeys({c.upload ? "PPage" : "NPage"});
  if (c.upload) {
    ASSERT_TRUE(s_.WaitForText("Enter file to upload:", 10000)) << s_.Capture();
    s_.SendText("BIG.BIN");
    s_.SendKeys({"Enter"});
  } else if (c.menuEntry <= 1) {
    ASSERT_TRUE(s_.WaitForText("Enter name for file:", 10000)) << s_.Capture();
    s_.SendKeys({"C-u"});
    s_.SendText("RECV.BIN");
    s_.SendKeys({"Enter"});
  }
  ASSERT_TRUE(s_.WaitForText(c.upload ? "Protocol Upload" : "Protocol Download", 10000)) << s_.Capture();
  if (*c.progress) {
    ASSERT_TRUE(s_.WaitForText(c.progress, 20000)) << s_.Capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well into the data
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // deep in the handshake
  }
  std::string failed = c.upload ? "Upload failed" : "Download failed";
  ASSERT_EQ(s_.Capture().find(failed), std::string::npos) << s_.Capture();
  auto pressed = std::chrono::steady_clock::now();
  s_.SendKeys({"Escape"});
  ASSERT_TRUE(s_.WaitForText(failed, 15000)) << s_.Capture();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  std::printf("%s: Esc to the end: %.2f s\n", c.name, seconds);
  // Half a second, with what tmux takes to deliver the key and show the screen.
  EXPECT_LT(seconds, 1.2) << c.name;
  if (!c.upload) s_.SendKeys({"Enter"});  // a failed download's message waits for a key
  if (!c.peerEndsAtOnce) return;
  std::ofstream(root_ / "peer" / "go") << "go";
  // A peer that missed the cancel on a loaded machine ends after its own time-outs: what it says then still shows.
  EXPECT_TRUE(s_.WaitForText("REMOTE-AFTER-ABORT", 60000)) << s_.Capture();
}

INSTANTIATE_TEST_SUITE_P(
    ProtocolsDirectionsPhases, EscEndsTransfers,
    ::testing::Values(EscCase{"zmodem_download_data", 4, false, "sz BIG.BIN", "BIG.BIN"},
                      EscCase{"zmodem_upload_data", 4, true, "rz", "BIG.BIN"},
                      EscCase{"zmodem_download_handshake", 4, false, "true", ""},
                      EscCase{"zmodem_upload_handshake", 4, true, "true", ""},
                      EscCase{"xmodem1k_upload_handshake", 1, true, "true", ""},
                      EscCase{"xmodem1k_upload_data", 1, true, "rx -c RECV.BIN", "BIG.BIN"},
                      EscCase{"xmodem_download_handshake", 0, false, "true", ""},
                      EscCase{"xmodem_download_data", 0, false, "sx BIG.BIN", "Bytes"},
                      EscCase{"ymodem_upload_data", 2, true, "rb", "BIG.BIN", false},
                      EscCase{"ymodem_download_data", 2, false, "sb BIG.BIN", "BIG.BIN"},
                      EscCase{"ymodem_download_handshake", 2, false, "true", ""},
                      EscCase{"kermit_upload_data", 5, true, "gkermit -r", "BIG.BIN", false},
                      EscCase{"kermit_download_data", 5, false, "gkermit -s BIG.BIN", "BIG.BIN", false},
                      EscCase{"kermit_upload_handshake", 5, true, "true", ""},
                      EscCase{"kermit_download_handshake", 5, false, "true", ""}),
    [](const ::testing::TestParamInfo<EscCase>& info) { return std::string(info.param.name); });

}  // namespace
