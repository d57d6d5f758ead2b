// Where received files land, against the real senders (sx, sb, sz from lrzsz,
// G-Kermit) over a pseudo-terminal, with the receivers the download command
// makes: a receive directory of any length holds the file, and a link that
// stands in the receive directory under the incoming name is never written
// through, whether it leads to a file outside or nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mordax/comm/status.h"
#include "mordax/xfer/protocol.h"
#include "mordax/xfer/transfer.h"
#include "mordax/xfer/support/line_harness.h"
#include "support/xymodem_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace xfertest;

constexpr int kPeerTimeoutMs = 60000;
// A refused file leaves the sender waiting for its own time-out: it is not waited out.
constexpr int kRefusedPeerMs = 3000;
const std::string kName = "NOTE.TXT";

struct Sender {
  const char* label;
  char digit;  // the download command's protocol
  std::vector<std::string> argv;
};

void PrintTo(const Sender& s, std::ostream* os) { *os << s.label; }

std::vector<Sender> Senders() {
  return {
      {"xmodem_sx", '1', {"sx", "-b", kName}},
      {"ymodem_sb", '3', {"sb", "-b", kName}},
      {"zmodem_sz", '5', {"sz", kName}},
      {"kermit_gkermit", '6', {"gkermit", "-i", "-s", kName}},
  };
}

bool HaveProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ReadPath(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  StatusCode status = 0xFFFF;
  int peer = -2;
};

// The sender sends kName from src; MORDAX receives into dir as the download command does.
Outcome Receive(const Sender& s, const std::string& src, const std::string& dir, int peerMs) {
  Outcome r;
  TestLine line(-1);
  if (!line.port) return r;
  PtyPeer peer(s.argv, src, line.ptySlave);
  std::unique_ptr<Protocol> p = CreateProtocol(*line.port, false, s.digit);
  p->SetStatusHook({});
  p->receiveDir = dir;
  // XMODEM names no file: the user names it.
  if (!p->supportsBatch) p->SetReceivePath(kName);
  p->SetExistingFilePolicy(kExistingOverwrite);
  p->ReceiveFiles();
  r.status = StatusBase(LastStatus);
  r.peer = peer.Wait(peerMs);
  return r;
}

class ReceivedFiles : public ::testing::TestWithParam<Sender> {
 protected:
  void SetUp() override {
    if (!HaveProgram(GetParam().argv[0])) GTEST_SKIP() << GetParam().argv[0] << " is not installed";
    src_.Write(kName, data_);
    outside_ = fs::path(top_.path) / "outside";
    fs::create_directory(outside_);
  }
  std::string data_ = PatternData(5000, 91);
  TempDir src_, top_;
  fs::path outside_;
};

TEST_P(ReceivedFiles, LandInAReceiveDirectoryOfAnyLength) {
  // Longer than any 79-character path: cut there, the name would fall into a parent.
  fs::path deep = fs::path(top_.path) / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  Outcome r = Receive(GetParam(), src_.path, deep.string(), kPeerTimeoutMs);
  EXPECT_EQ(r.status, 0) << src_.Read("peer.log");
  std::string got = ReadPath(deep / kName);
  // XMODEM pads the last block; the others end where the data ends.
  EXPECT_TRUE(got.substr(0, data_.size()) == data_) << got.size() << " bytes";
  std::vector<std::string> beside;
  for (const auto& e : fs::recursive_directory_iterator(top_.path))
    if (e.is_regular_file() && e.path() != deep / kName) beside.push_back(e.path().string());
  EXPECT_TRUE(beside.empty()) << beside.front();
}

TEST_P(ReceivedFiles, NeverGoThroughALinkToAFileOutside) {
  fs::path dir = fs::path(top_.path) / "in";
  fs::create_directory(dir);
  // Shorter than what comes, so that ZMODEM's crash recovery would append to it.
  const std::string kept = "the file outside stays as it is";
  std::ofstream(outside_ / "TARGET.TXT", std::ios::binary) << kept;
  fs::create_symlink(outside_ / "TARGET.TXT", dir / kName);
  Outcome r = Receive(GetParam(), src_.path, dir.string(), kRefusedPeerMs);
  EXPECT_NE(r.status, 0) << "a refused file is no success";
  EXPECT_TRUE(ReadPath(outside_ / "TARGET.TXT") == kept) << "the file outside was written";
  EXPECT_TRUE(fs::is_symlink(dir / kName));
}

TEST_P(ReceivedFiles, NeverCreateTheTargetOfALinkThatLeadsNowhere) {
  fs::path dir = fs::path(top_.path) / "in";
  fs::create_directory(dir);
  fs::create_symlink(outside_ / "NEW.TXT", dir / kName);
  Outcome r = Receive(GetParam(), src_.path, dir.string(), kRefusedPeerMs);
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(outside_ / "NEW.TXT"));
  EXPECT_TRUE(fs::is_symlink(dir / kName));
}

INSTANTIATE_TEST_SUITE_P(Senders, ReceivedFiles, ::testing::ValuesIn(Senders()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
