// ZMODEM against Debian's lrzsz over a real pseudo-terminal: sz sending to
// MORDAX and MORDAX sending to rz, with lrzsz's options for CRC-16, escaped
// control characters, windows, longer subpackets, limited receive buffers,
// crash recovery and files the receiver already has. MORDAX's protocol object
// drives COM1 on a pty of its own; every lrzsz process is bounded by a time-out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mordax/comm/status.h"
#include "mordax/comm/timer.h"
#include "mordax/xfer/support/line_harness.h"
#include "mordax/xfer/zmodem_protocol.h"
#include "support/fault_relay.h"
#include "support/xymodem_peer.h"

namespace {

using namespace xfertest;

constexpr int kPeerTimeoutMs = 90000;

struct NamedFile {
  std::string name;
  std::string data;
};

std::string AllBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
  return s;
}

// The batch: empty, one byte, all 256 byte values, and a large random file.
std::vector<NamedFile> Batch(size_t big = 2 * 1024 * 1024) {
  return {{"empty.dat", ""}, {"one.dat", "\x18"}, {"bytes.dat", AllBytes()}, {"large.dat", PatternData(big, 61)}};
}

void Date(const std::string& path, time_t t) {
  utimbuf u{t, t};
  ::utime(path.c_str(), &u);
}

time_t MTime(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// MORDAX receives what sz sends (sz's files are relative to src).
struct FromSz {
  StatusCode status = 0xFFFF;
  int peer = -2;
};
FromSz ReceiveFromSz(const std::vector<std::string>& options, const std::vector<NamedFile>& files,
                     const TempDir& src, const TempDir& dst) {
  std::vector<std::string> argv = {"sz"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const NamedFile& f : files) {
    src.Write(f.name, f.data);
    Date(src.File(f.name), 1500000000);
    argv.push_back(f.name);
  }
  FromSz r;
  {
    TestLine line(-1);  // COM1 on a pty of its own, as MORDAX_COM1=pty gives it
    if (!line.port) return r;
    xfertest::PtyPeer sz(argv, src.path, line.ptySlave);
    auto p = CreateTransferZmodem(*line.port);  // as the download command makes it
    p->receiveDir = dst.path;
    p->ReceiveFiles();
    r.status = StatusBase(LastStatus);
    r.peer = sz.Wait(kPeerTimeoutMs);
  }
  if (r.status != 0 || r.peer != 0) std::fprintf(stderr, "sz said:\n%s\n", src.Read("peer.log").c_str());
  return r;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

void ExpectReceived(const std::vector<NamedFile>& files, const TempDir& dst, bool times = true) {
  for (const NamedFile& f : files) {
    std::string name = Upper(f.name);
    ASSERT_TRUE(dst.Exists(name)) << name;
    EXPECT_TRUE(dst.Read(name) == f.data) << name << " differs";
    if (times) {
      EXPECT_EQ(MTime(dst.File(name)), 1500000000) << name;
    }
  }
}

TEST(ZmodemInterop, SzSendsBatchToMordax) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"CRC-32", {}},
      {"CRC-16 (-o)", {"-o"}},
      {"every control character escaped (-e)", {"-e"}},
      {"windowed (-w 4096)", {"-w", "4096"}},
      {"8K subpackets offered (-8)", {"-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    auto files = Batch();
    FromSz r = ReceiveFromSz(c.options, files, src, dst);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.peer, 0);
    ExpectReceived(files, dst);
  }
}

// sz run from a shell, as a user types it: when sz is done the shell prints
// its prompt and reads what comes next. Nothing of MORDAX's may reach it, and
// the prompt is left for the terminal to show.
TEST(ZmodemInterop, SzAtAShellLeavesTheShellNothingFromMordax) {
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir src, dst;
    std::string data = PatternData(300000, 70 + run);
    src.Write("shell.dat", data);
    std::string shown;
    StatusCode status;
    int peer;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      xfertest::PtyPeer shell({"sh", "-c",
                               "stty sane; sz shell.dat; stty raw -echo; printf 'PROMPT$ ';"
                               " timeout 1 cat > after.bin; printf 'SHELL-DONE'"},
                              src.path, line.ptySlave);
      auto p = CreateTransferZmodem(*line.port);
      p->receiveDir = dst.path;
      p->ReceiveFiles();
      status = StatusBase(LastStatus);
      // The terminal's part: what the line brings after the transfer.
      TickTimer quiet;
      NewTimer(quiet, 182);
      while (shown.find("SHELL-DONE") == std::string::npos && !TimerExpired(quiet)) {
        uint8_t c = 0;
        line.port->GetCharTimeout(c, 2);
        if (LastStatus == 0) shown += static_cast<char>(c);
      }
      peer = shell.Wait(kPeerTimeoutMs);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(peer, 0);
    EXPECT_TRUE(dst.Read("SHELL.DAT") == data);
    EXPECT_EQ(src.Read("after.bin"), "") << "the shell was typed at";
    EXPECT_NE(shown.find("PROMPT$ "), std::string::npos) << "the prompt was swallowed: " << shown;
  }
}

TEST(ZmodemInterop, SzResumesAPartlyReceivedFile) {
  // What is there already is kept and the rest is appended: the part that was
  // there differs from the sender's on purpose, to show it was not sent again.
  TempDir src, dst;
  std::string data = PatternData(300000, 62);
  std::string there = PatternData(123456, 63);
  dst.Write("PART.DAT", there);
  FromSz r = ReceiveFromSz({"-r"}, {{"part.dat", data}}, src, dst);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.peer, 0);
  EXPECT_TRUE(dst.Read("PART.DAT") == there + data.substr(there.size()));
}

TEST(ZmodemInterop, SzToAFileMordaxAlreadyHas) {
  // The download commands' settings: the receiver's own option 4 (overwrite),
  // whatever sz asks for; crash recovery only when sz asks for it (-r), so a
  // shorter, older file of the name is replaced whole.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string existing;
  };
  std::string data = PatternData(50000, 64);
  const Case cases[] = {
      {"same size, sz plain", {}, PatternData(50000, 65)},
      {"shorter, sz plain", {}, PatternData(11, 65)},
      {"shorter, sz -b (binary)", {"-b"}, PatternData(20000, 65)},
      {"longer, sz -p (protect)", {"-p"}, PatternData(60000, 65)},
      {"same size, sz -n (newer)", {"-n"}, PatternData(50000, 65)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    dst.Write("HAVE.DAT", c.existing);
    FromSz r = ReceiveFromSz(c.options, {{"have.dat", data}}, src, dst);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.peer, 0);
    EXPECT_TRUE(dst.Read("HAVE.DAT") == data);
  }
}

// MORDAX sends to rz (rz receives into dst).
struct ToRz {
  StatusCode status = 0xFFFF;
  int peer = -2;
};
ToRz SendToRz(const std::vector<std::string>& options, const std::vector<NamedFile>& files, const TempDir& src,
              const TempDir& dst, const std::string& mask = "*.DAT") {
  for (const NamedFile& f : files) {
    src.Write(Upper(f.name), f.data);
    Date(src.File(Upper(f.name)), 1500000000);
  }
  std::vector<std::string> argv = {"rz"};
  argv.insert(argv.end(), options.begin(), options.end());
  ToRz r;
  {
    TestLine line(-1);
    if (!line.port) return r;
    xfertest::PtyPeer rz(argv, dst.path, line.ptySlave);
    auto p = CreateTransferZmodem(*line.port);  // as the upload command makes it
    p->SetSendMask(src.File(mask));
    p->SendFiles();
    r.status = StatusBase(LastStatus);
    r.peer = rz.Wait(kPeerTimeoutMs);
  }
  if (r.status != 0 || r.peer != 0) std::fprintf(stderr, "rz said:\n%s\n", dst.Read("peer.log").c_str());
  return r;
}

TEST(ZmodemInterop, MordaxSendsBatchToRz) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"plain", {}},
      {"rz asks for every control character escaped (-e)", {"-e"}},
      {"limited receive buffer (-w 2048)", {"-w", "2048"}},
      {"limited receive buffer (-w 8192)", {"-w", "8192"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    auto files = Batch();
    ToRz r = SendToRz(c.options, files, src, dst);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.peer, 0);
    for (const NamedFile& f : files) {
      ASSERT_TRUE(dst.Exists(f.name)) << f.name;
      EXPECT_TRUE(dst.Read(f.name) == f.data) << f.name << " differs";
      EXPECT_EQ(MTime(dst.File(f.name)), 1500000000) << f.name;
    }
  }
}

// The file header carries the file's mode, as sz's does: rz gives the file
// the sender's permissions instead of 0600.
TEST(ZmodemInterop, RzKeepsTheModeOfTheFileSent) {
  for (mode_t mode : {0644, 0755, 0640}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    TempDir src, dst;
    src.Write("MODE.DAT", "mode");
    ASSERT_EQ(::chmod(src.File("MODE.DAT").c_str(), mode), 0);
    mode_t mask = ::umask(0);
    ToRz r = SendToRz({}, {}, src, dst, "MODE.DAT");
    ::umask(mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.peer, 0);
    struct stat st{};
    ASSERT_EQ(::stat(dst.File("mode.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(ZmodemInterop, MordaxToAFileRzAlreadyHas) {
  // The upload commands send option 4 (overwrite) and leave crash recovery to
  // the receiver: rz overwrites, or with -p keeps its file (MORDAX is told to
  // skip it and the batch goes on), or with -r continues its partial copy
  // from the last whole kilobyte it holds.
  std::string data = PatternData(300000, 66);
  std::string longer = PatternData(400000, 67);
  std::string partial = data.substr(0, 100000);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string existing;
    std::string expected;
  };
  const Case cases[] = {
      {"a longer file, overwritten", {}, longer, data},
      {"the same size, overwritten (-y)", {"-y"}, PatternData(300000, 68), data},
      {"protected (-p)", {"-p"}, longer, longer},
      {"a partial copy continued (-r)", {"-r"}, partial, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    dst.Write("have.dat", c.existing);
    ToRz r = SendToRz(c.options, {{"have.dat", data}, {"next.dat", "next"}}, src, dst);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.peer, 0);
    EXPECT_TRUE(dst.Read("have.dat") == c.expected);
    EXPECT_EQ(dst.Read("next.dat"), "next");
  }
}

TEST(ZmodemInterop, RzResumesWhereItsCopyEnds) {
  // The proof that -r continues rather than sends again: rz's first part
  // differs from MORDAX's file and survives up to the kilobyte rz resumes at.
  TempDir src, dst;
  std::string data = PatternData(300000, 66);
  std::string there = PatternData(100000, 69);
  dst.Write("part.dat", there);
  ToRz r = SendToRz({"-r"}, {{"part.dat", data}}, src, dst);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.peer, 0);
  size_t from = there.size() / 1024 * 1024;
  EXPECT_TRUE(dst.Read("part.dat") == there.substr(0, from) + data.substr(from));
}

TEST(ZmodemInterop, DamagedLineEndsExactOrWithAFailureCode) {
  // One byte in a thousand dropped, changed or doubled between sz and
  // MORDAX, both ways: MORDAX ends within its time-outs, and a transfer it
  // reports as complete is exact. (MORDAX -> rz is not run here: rz recovers
  // from damage only through its own ten-second waits, too slow for a test.)
  int completed = 0;
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir src, dst;
    std::string data = PatternData(60000, seed);
    src.Write("damaged.dat", data);
    StatusCode status;
    int peer;
    {
      TestLine line(-1);
      ASSERT_TRUE(line.port);
      FaultyRelay relay;
      ASSERT_TRUE(relay.Start(line.ptySlave, 0.001, seed));
      auto p = CreateTransferZmodem(*line.port);
      static_cast<ZmodemProtocol*>(p.get())->charWaitTicks = 36;  // two seconds for a lost header
      xfertest::PtyPeer sz({"sz", "damaged.dat"}, src.path, relay.far_slave());
      p->receiveDir = dst.path;
      p->ReceiveFiles();
      status = StatusBase(LastStatus);
      peer = sz.Wait(status == 0 ? 20000 : 3000);
      relay.Stop();
    }
    if (status == 0) {
      // sz's own end is not ours to judge: damage in the closing ZFIN
      // exchange leaves it to its long waits, after the file is complete.
      EXPECT_TRUE(dst.Read("DAMAGED.DAT") == data) << "complete, but differs";
      if (peer != 0) std::fprintf(stderr, "seed %u: sz ended with %d after a complete file\n", seed, peer);
      ++completed;
    } else {
      std::fprintf(stderr, "seed %u ended with %s\n", seed, StatusText(status).c_str());
    }
  }
  EXPECT_GE(completed, 1);
}

}  // namespace
