// Kermit against the real C-Kermit and G-Kermit over a pseudo-terminal, both
// directions, every check type a peer can be set to, and through a relay that
// damages the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/serial/lines.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/port.h"
#include "mordax/comm/status.h"
#include "mordax/comm/uart.h"
#include "mordax/xfer/kermit.h"
#include "platform/machine.h"
#include "support/fault_relay.h"
#include "support/xymodem_peer.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // name -> contents

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

Files FullBatch() {
  std::string all;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string runs = std::string(100, ' ') + std::string(300, '\0') + "abc" + std::string(94, 'x') +
                     std::string(95, 'y') + std::string(200, '~') + std::string(150, '#') + std::string(7, 'z');
  return {
      {"EMPTY.TXT", ""},
      {"TEXT.TXT", "Tessvaldrine Link\r\nline two\r\n\tindented # with ~ prefixes\r\n"},
      {"ALLBYTES.BIN", all},
      {"RUNS.DAT", runs},
      {"RANDOM.BIN", Random(1 << 20, 7)},
  };
}

Files SmallBatch() {
  Files all = FullBatch();
  all.erase("RANDOM.BIN");
  all["SMALLRND.BIN"] = Random(20000, 11);
  return all;
}

// The files of dir, by upper-case name (peers may change the case of names).
Files ReadDir(const std::string& dir) {
  Files out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (name == "peer.log") continue;  // the peer's own messages
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    out[name] = ReadWholeFile(e.path().string());
  }
  return out;
}

void WriteFiles(const std::string& dir, const Files& files) {
  for (const auto& [name, data] : files) WriteWholeFile(dir + "/" + name, data);
}

void ExpectSameFiles(const Files& want, const Files& got) {
  ASSERT_EQ(want.size(), got.size());
  for (const auto& [name, data] : want) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name << " missing";
    EXPECT_EQ(data.size(), it->second.size()) << name;
    EXPECT_TRUE(data == it->second) << name << " differs";
  }
}

class KermitPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mine_ = MakeTempDir("kermit-mordax");
    theirs_ = MakeTempDir("kermit-peer");
    ASSERT_FALSE(mine_.empty());
    ASSERT_FALSE(theirs_.empty());
    SoftUart& uart = hw_.InstallUart(0x3F8, 4);
    auto line = std::make_unique<PtyLine>(0);
    line_ = line.get();
    uart.UseLine(std::move(line));
    port_ = AppPort::InitAppPort(0, 115200, ParityNone, 8, 1, AppPort::kAppInSize, AppPort::kAppOutSize, 0, false,
                                 DefaultPortOptions);
    ASSERT_TRUE(port_) << StatusText(LastStatus);
    old_dir_ = fs::current_path().string();
  }

  void TearDown() override {
    peer_.reset();
    relay_.Stop();
    port_.reset();
    if (!old_dir_.empty()) fs::current_path(old_dir_);
    std::error_code ec;
    fs::remove_all(mine_, ec);
    fs::remove_all(theirs_, ec);
  }

  // The peer's end of the line: the pty itself, or the far side of the relay.
  std::string PeerSlave() { return relay_active_ ? relay_.far_slave() : line_->slave_path(); }

  void UseFaultyLine(double rate, uint32_t seed) {
    ASSERT_TRUE(relay_.Start(line_->slave_path(), rate, seed));
    relay_active_ = true;
  }

  void StartPeer(const std::vector<std::string>& argv) {
    peer_ = std::make_unique<xfertest::PtyPeer>(argv, theirs_, PeerSlave());
  }

  // With timeSeconds, the Send-Init asks for that time-out instead of 5 s
  // (a damaged line then costs less waiting).
  uint16_t SendAll(int timeSeconds = 0) {
    fs::current_path(mine_);  // as the upload command does: masks are relative to the transfer directory
    std::unique_ptr<KermitProtocol> k = Make(timeSeconds);
    k->SetSendMask("*.*");
    k->SendFiles();
    return LastStatus;
  }

  uint16_t ReceiveAll(int timeSeconds = 0) {
    std::unique_ptr<KermitProtocol> k = Make(timeSeconds);
    k->receiveDir = mine_;
    k->ReceiveFiles();
    return LastStatus;
  }

  // The designed exchange unless extensions_: then what kermitOffer offers.
  std::unique_ptr<KermitProtocol> Make(int timeSeconds) {
    if (timeSeconds == 0) return std::make_unique<KermitProtocol>(*port_);
    KermitParams params = extensions_ ? KermitParamsFor(kermitOffer) : kermitDefaults;
    params[kParTime] = static_cast<uint8_t>(timeSeconds);
    return std::make_unique<KermitProtocol>(*port_, params, ProtocolDefaultOptions);
  }

  // The peer's exit code, or -1 when it had to be killed.
  int PeerExit(int timeoutMs = 20000) { return peer_ ? peer_->Wait(timeoutMs) : -1; }

  plat::Machine machine_{std::make_unique<plat::RealClock>()};
  PcHardware hw_{true};
  PtyLine* line_ = nullptr;
  std::unique_ptr<AppPort> port_;
  std::unique_ptr<xfertest::PtyPeer> peer_;
  FaultyRelay relay_;
  bool relay_active_ = false;
  bool extensions_ = false;
  std::string mine_, theirs_, old_dir_;
};

// The status window's block size is the packet length in use: G-Kermit's
// 9000-character packets coming in; going out, the length our packets have
// grown to, never the 80 of the designed exchange once long ones are agreed.
TEST_F(KermitPeerTest, StatusShowsThePacketLengthInUse) {
  if (!HaveProgram("gkermit")) GTEST_SKIP() << "gkermit is not installed";
  struct OfferScope {
    KermitOffer saved = kermitOffer;
    ~OfferScope() { kermitOffer = saved; }
  } scope;
  kermitOffer = {kKermitLongestPacket, 1, false};
  extensions_ = true;
  for (bool mordaxSends : {true, false}) {
    SCOPED_TRACE(mordaxSends ? "sending" : "receiving");
    Files batch = {{"LONG.BIN", Random(400000, 5)}};
    for (const std::string& dir : {mine_, theirs_}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    WriteFiles(mordaxSends ? mine_ : theirs_, batch);
    StartPeer(mordaxSends ? std::vector<std::string>{"gkermit", "-i", "-e", "9000", "-r"}
                          : std::vector<std::string>{"gkermit", "-i", "-e", "9000", "-s", "LONG.BIN"});
    fs::current_path(mine_);
    std::unique_ptr<KermitProtocol> k = Make(5);
    std::vector<uint16_t> shown;
    k->SetStatusHook([&](Protocol& p, bool, bool) {
      if (p.bytesDone > 0 && (shown.empty() || shown.back() != p.blockSize)) shown.push_back(p.blockSize);
    });
    if (mordaxSends) {
      k->SetSendMask("*.*");
      k->SendFiles();
    } else {
      k->receiveDir = mine_;
      k->ReceiveFiles();
    }
    EXPECT_EQ(LastStatus, 0) << StatusText(LastStatus);
    PeerExit();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.front(), 94) << "a long packet's length from the first data on";
    if (mordaxSends) {
      // Our packets start short on a line not yet proven and grow: each length is shown.
      EXPECT_LT(shown.front(), 9000);
      EXPECT_GT(shown.size(), 1u);
    }
    // A packet ends where the next encoded character would not fit: a few short of the length at most.
    uint16_t longest = *std::max_element(shown.begin(), shown.end());
    EXPECT_LE(longest, 9000);
    EXPECT_GE(longest, 8990);
    ExpectSameFiles(batch, ReadDir(mordaxSends ? theirs_ : mine_));
  }
}

struct PeerCase;
void PrintTo(const PeerCase& p, std::ostream* os);

struct PeerCase {
  const char* label;
  const char* program;
  std::vector<std::string> send_argv;     // peer sends every file of its directory
  std::vector<std::string> receive_argv;  // peer receives into its directory
};

void PrintTo(const PeerCase& p, std::ostream* os) { *os << p.label; }

std::vector<PeerCase> Peers() {
  return {
      {"gkermit", "gkermit", {"gkermit", "-i", "-s", "*"}, {"gkermit", "-i", "-r"}},
      {"ckermit", "kermit",
       {"kermit", "-Y", "-q", "-B", "-C", "set delay 0,set transfer mode manual,set file type binary,msend *,exit"},
       {"kermit", "-Y", "-q", "-B", "-C", "set file type binary,set file collision overwrite,receive,exit"}},
  };
}

// What MORDAX offers: the design's exchange (the default), long packets with
// windows, and streaming on top for a line said to be reliable.
struct OfferCase {
  const char* label;
  KermitOffer offer;
};

std::vector<OfferCase> Offers() {
  return {{"designed", {0, 0, false}},
          {"long_windows", {kKermitLongestPacket, 31, false}},
          {"streaming", {kKermitLongestPacket, 31, true}}};
}

class KermitEachPeer : public KermitPeerTest, public ::testing::WithParamInterface<std::tuple<PeerCase, OfferCase>> {
 protected:
  void SetUp() override {
    KermitPeerTest::SetUp();
    saved_ = kermitOffer;
    kermitOffer = std::get<1>(GetParam()).offer;
  }
  void TearDown() override {
    kermitOffer = saved_;
    KermitPeerTest::TearDown();
  }
  KermitOffer saved_;
};

TEST_P(KermitEachPeer, MordaxSendsABatchByteExact) {
  const PeerCase& p = std::get<0>(GetParam());
  if (!HaveProgram(p.program)) GTEST_SKIP() << p.program << " is not installed";
  Files batch = FullBatch();
  WriteFiles(mine_, batch);
  StartPeer(p.receive_argv);
  EXPECT_EQ(0, SendAll()) << StatusText(LastStatus);
  EXPECT_EQ(0, PeerExit());
  ExpectSameFiles(batch, ReadDir(theirs_));
}

TEST_P(KermitEachPeer, MordaxReceivesABatchByteExact) {
  const PeerCase& p = std::get<0>(GetParam());
  if (!HaveProgram(p.program)) GTEST_SKIP() << p.program << " is not installed";
  Files batch = FullBatch();
  WriteFiles(theirs_, batch);
  // Nothing expands a wildcard here (and the peer's log shares its directory),
  // so the peer is given the batch's names.
  std::vector<std::string> argv = p.send_argv;
  std::string names;
  for (const auto& [name, data] : batch) names += " " + name;
  if (argv.back() == "*") {
    argv.pop_back();
    for (const auto& [name, data] : batch) argv.push_back(name);
  } else {
    size_t star = argv.back().find(" *");
    if (star != std::string::npos) argv.back().replace(star, 2, names);
  }
  StartPeer(argv);
  EXPECT_EQ(0, ReceiveAll()) << StatusText(LastStatus);
  EXPECT_EQ(0, PeerExit());
  ExpectSameFiles(batch, ReadDir(mine_));
}

INSTANTIATE_TEST_SUITE_P(Peers, KermitEachPeer, ::testing::Combine(::testing::ValuesIn(Peers()), ::testing::ValuesIn(Offers())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

// The sender chooses the check; MORDAX echoes it and checks every packet with it.
class KermitCheckTypes : public KermitPeerTest, public ::testing::WithParamInterface<int> {};

TEST_P(KermitCheckTypes, ReceivesWithTheCheckTheSenderChose) {
  if (!HaveProgram("kermit")) GTEST_SKIP() << "kermit is not installed";
  Files batch = SmallBatch();
  WriteFiles(theirs_, batch);
  std::string names;
  for (const auto& [name, data] : batch) names += " " + name;
  std::string cmd = "set delay 0,set block-check " + std::to_string(GetParam()) +
                    ",set transfer mode manual,set file type binary,msend" + names + ",exit";
  StartPeer({"kermit", "-Y", "-q", "-B", "-C", cmd});
  EXPECT_EQ(0, ReceiveAll()) << StatusText(LastStatus);
  EXPECT_EQ(0, PeerExit());
  ExpectSameFiles(batch, ReadDir(mine_));
}

INSTANTIATE_TEST_SUITE_P(Checks, KermitCheckTypes, ::testing::Values(1, 2, 3));

// Through a damaged line (1e-3 of the bytes dropped, changed or doubled) a
// transfer ends byte-exact or with a failure code, never with a wrong file
// reported complete; and errors spread over a long file do not add up to the
// end of the session, since each packet has its own tries.
struct DamageCase {
  const char* label;
  const char* program;
  bool mordaxSends;
  std::vector<std::string> argv;  // the peer's side, on NOISY.BIN
  // Runs that must end byte-exact. G-Kermit now and then stops reading for
  // good after a lost end of line, as it does against itself
  // (bench/kermit_noise_bench.sh), so of its runs one is enough.
  int mustCross;
};
void PrintTo(const DamageCase& d, std::ostream* os) { *os << d.label; }

class KermitDamagedLine : public KermitPeerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(KermitDamagedLine, EndsByteExactOrWithAFailureCode) {
  const DamageCase& d = GetParam();
  if (!HaveProgram(d.program)) GTEST_SKIP() << d.program << " is not installed";
  const int runs = 2;
  int good = 0;
  for (uint32_t seed = 1; seed <= static_cast<uint32_t>(runs); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Files batch = {{"NOISY.BIN", Random(20000, seed)}};
    for (const std::string& dir : {mine_, theirs_}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    WriteFiles(d.mordaxSends ? mine_ : theirs_, batch);
    relay_.Stop();
    relay_active_ = false;
    UseFaultyLine(1e-3, seed * 7919);
    StartPeer(d.argv);
    uint16_t result = d.mordaxSends ? SendAll(2) : ReceiveAll(2);
    int status = PeerExit(result == 0 ? 20000 : 3000);  // a peer left waiting is not waited for long
    if (result == 0) {
      Files got = ReadDir(d.mordaxSends ? theirs_ : mine_);
      ExpectSameFiles(batch, got);
      if (got == batch) ++good;
    } else {
      std::printf("%s seed %u: %s (peer %d)\n", d.label, seed, StatusText(result).c_str(), status);
      EXPECT_NE(0, result % 10000) << "a failure must carry its code";
    }
  }
  EXPECT_GE(good, d.mustCross) << "at a 1e-3 error rate a 20 KB file crosses";
}

std::vector<DamageCase> DamageCases() {
  const std::string ckRecv = "set file type binary,set file collision overwrite,receive,exit";
  const std::string ckSend = "set delay 0,set transfer mode manual,set file type binary,send NOISY.BIN,exit";
  return {
      {"ToGKermit", "gkermit", true, {"gkermit", "-i", "-r"}, 1},
      {"FromGKermit", "gkermit", false, {"gkermit", "-i", "-S", "-s", "NOISY.BIN"}, 1},
      {"ToCKermit", "kermit", true, {"kermit", "-Y", "-q", "-B", "-C", ckRecv}, 2},
      {"FromCKermit", "kermit", false, {"kermit", "-Y", "-q", "-B", "-C", ckSend}, 2},
  };
}

INSTANTIATE_TEST_SUITE_P(Relay, KermitDamagedLine, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Long packets and windows through the damaged line, at 1e-3 and at 1e-2
// (where most long packets are hit): byte-exact or a failure code, within a
// bounded time, never a wrong file reported complete.
class KermitDamagedLineExtended : public KermitPeerTest,
                                  public ::testing::WithParamInterface<std::tuple<DamageCase, double>> {};

TEST_P(KermitDamagedLineExtended, EndsByteExactOrWithAFailureCodeInBoundedTime) {
  const DamageCase& d = std::get<0>(GetParam());
  const double rate = std::get<1>(GetParam());
  if (!HaveProgram(d.program)) GTEST_SKIP() << d.program << " is not installed";
  extensions_ = true;
  struct OfferScope {
    KermitOffer saved = kermitOffer;
    ~OfferScope() { kermitOffer = saved; }
  } scope;
  kermitOffer = {kKermitLongestPacket, kKermitLargestWindow, false};
  // At 1e-2 packets stay short and most are sent more than once: a smaller
  // file keeps the run to a minute or two on a loaded machine.
  Files batch = {{"NOISY.BIN", Random(rate > 5e-3 ? 8000 : 20000, 3)}};
  WriteFiles(d.mordaxSends ? mine_ : theirs_, batch);
  UseFaultyLine(rate, 4242);
  StartPeer(d.argv);
  auto start = std::chrono::steady_clock::now();
  uint16_t result = d.mordaxSends ? SendAll(2) : ReceiveAll(2);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = PeerExit(result == 0 ? 20000 : 3000);
  std::printf("%s at %g: %s in %.1f s (peer %d)\n", d.label, rate, StatusText(result).c_str(), seconds, status);
  EXPECT_LT(seconds, 300.0) << "a bound against retrying without end, not a speed";
  if (result == 0)
    ExpectSameFiles(batch, ReadDir(d.mordaxSends ? theirs_ : mine_));
  else
    EXPECT_NE(0, result % 10000) << "a failure must carry its code";
}

INSTANTIATE_TEST_SUITE_P(Relay, KermitDamagedLineExtended,
                         ::testing::Combine(::testing::ValuesIn(DamageCases()), ::testing::Values(1e-3, 1e-2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) > 5e-3 ? "_1e2" : "_1e3");
                         });

}  // namespace
