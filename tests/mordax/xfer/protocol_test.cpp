// The engine base: the file window for reading and writing, the existing-file
// policies, the batch search, estimates and the status bracketing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "mordax/comm/status.h"
#include "mordax/xfer/ascii.h"
#include "mordax/xfer/xmodem.h"
#include "support/line_harness.h"

namespace {

using namespace xfertest;

struct Base : ::testing::Test {
  FdPair fds;
  TempDir dir;
  std::unique_ptr<TestLine> line;
  std::unique_ptr<XmodemProtocol> p;
  void SetUp() override {
    line = std::make_unique<TestLine>(fds.a);
    ASSERT_TRUE(line->port);
    p = std::make_unique<XmodemProtocol>(*line->port, false, false);
  }
  // Reads the whole file through ReadBlock in blocks of n; gives the counts and the bytes.
  std::vector<int> ReadAll(int n, std::string& bytes) {
    std::vector<int> counts;
    std::vector<uint8_t> buf(n);
    p->OpenForRead();
    EXPECT_EQ(LastStatus, 0);
    p->requestOffset = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      int count = n;
      bool last = p->ReadBlock(buf.data(), count);
      counts.push_back(count);
      bytes.append(reinterpret_cast<char*>(buf.data()), n);
      p->requestOffset += count;
      if (last) break;
    }
    p->CloseRead();
    return counts;
  }
};

TEST_F(Base, ReadBlockAtTheEndOfTheData) {
  struct Case {
    size_t size;
    int block;
    std::vector<int> counts;
  } cases[] = {
      {0, 128, {0}},               // an empty file: at once, nothing to send
      {256, 128, {128, 128}},      // a multiple: no extra padded block
      {300, 128, {128, 128, 44}},  // a short last block
      {8192, 1024, {}},            // the window's own size
      {20000, 1024, {}},           // across several windows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data = PatternData(c.size, 51);
    dir.Write("R.BIN", data);
    p->currentPath = dir.File("R.BIN");
    std::string bytes;
    std::vector<int> counts = ReadAll(c.block, bytes);
    if (!c.counts.empty()) {
      EXPECT_EQ(counts, c.counts);
    }
    // Whole blocks, then the rest; at most a final count of 0 when the data ended on a window's edge.
    if (!counts.empty() && counts.back() == 0 && counts.size() > 1) counts.pop_back();
    EXPECT_EQ(counts.size(), std::max<size_t>(1, (c.size + c.block - 1) / c.block));
    int64_t sum = 0;
    for (int n : counts) sum += n;
    EXPECT_EQ(sum, static_cast<int64_t>(c.size));
    EXPECT_EQ(bytes.substr(0, data.size()), data);
    // Whatever the last block holds past the data is padding.
    EXPECT_EQ(bytes.substr(data.size()).find_first_not_of('\x1A'), std::string::npos);
  }
}

TEST_F(Base, ReadBlockGoesBackWhenTheRemoteAsks) {
  std::string data = PatternData(30000, 52);
  dir.Write("B.BIN", data);
  p->currentPath = dir.File("B.BIN");
  p->OpenForRead();
  uint8_t buf[1024];
  for (int32_t off : {0, 1024, 20480, 1024, 29000, 5000}) {
    p->requestOffset = off;
    int count = 1024;
    bool last = p->ReadBlock(buf, count);
    EXPECT_EQ(last, off + 1024 >= 30000) << off;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), data.substr(off, count)) << off;
  }
  p->CloseRead();
}

TEST_F(Base, WriteBlockKeepsEveryByteOnceAfterARewind) {
  std::string data = PatternData(40000, 53);
  p->currentPath = dir.File("W.BIN");
  p->existingFilePolicy = kExistingOverwrite;
  p->OpenForWrite();
  ASSERT_EQ(LastStatus, 0);
  auto put = [&](int32_t off, int n) {
    p->requestOffset = off;
    EXPECT_FALSE(p->WriteBlock(reinterpret_cast<const uint8_t*>(data.data()) + off, n));
    p->requestOffset = off + n;
  };
  for (int32_t off = 0; off < 20000; off += 1000) put(off, 1000);
  for (int32_t off = 17000; off < 20000; off += 1000) put(off, 1000);  // back inside the window
  for (int32_t off = 3000; off < 40000; off += 1000) put(off, 1000);   // back before it
  p->CloseWrite();
  EXPECT_EQ(p->fileSize, 40000);
  EXPECT_EQ(dir.Read("W.BIN"), data);
}

// A Kermit long packet decodes to more than the 8 KB window holds.
TEST_F(Base, WriteBlockTakesBlocksLongerThanTheWindow) {
  std::string data = PatternData(3 * 9020 + 100, 54);
  p->currentPath = dir.File("L.BIN");
  p->existingFilePolicy = kExistingOverwrite;
  p->OpenForWrite();
  ASSERT_EQ(LastStatus, 0);
  int32_t off = 0;
  for (int n : {100, 9020, 9020, 9020}) {
    p->requestOffset = off;
    EXPECT_FALSE(p->WriteBlock(reinterpret_cast<const uint8_t*>(data.data()) + off, n));
    off += n;
  }
  p->requestOffset = off;
  p->CloseWrite();
  EXPECT_EQ(dir.Read("L.BIN"), data);
}

TEST_F(Base, ExistingFilePolicies) {
  struct Case {
    uint8_t policy;
    StatusCode status;
    const char* written;
  } cases[] = {{kExistingFail, 9911, nullptr}, {kExistingRename, 9910, "$ATA.TXT"}, {kExistingOverwrite, 0, "DATA.TXT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    TempDir d;
    d.Write("DATA.TXT", "old");
    p->currentPath = d.File("DATA.TXT");
    p->SetExistingFilePolicy(c.policy);
    std::vector<StatusCode> shown;
    p->SetStatusHook([&](Protocol&, bool, bool) { shown.push_back(StatusBase(LastStatus)); });
    p->OpenForWrite();
    // A rename passes through 9910 on its way to a new file; a refusal stays at 9911.
    if (c.policy == kExistingRename) {
      EXPECT_EQ(shown, std::vector<StatusCode>{9910});
      EXPECT_EQ(LastStatus, 0);
    } else {
      EXPECT_EQ(StatusBase(LastStatus), c.status);
    }
    if (c.written) {
      p->requestOffset = 0;
      p->WriteBlock(reinterpret_cast<const uint8_t*>("new"), 3);
      p->requestOffset = 3;
      p->CloseWrite();
      EXPECT_EQ(d.Read(c.written), "new");
      if (c.policy == kExistingRename) {
        EXPECT_EQ(d.Read("DATA.TXT"), "old");
      }
    } else {
      EXPECT_FALSE(p->fileIsOpen);
      EXPECT_EQ(d.Read("DATA.TXT"), "old");
    }
  }
}

TEST_F(Base, WriteWithoutAnOpenFileFails) {
  EXPECT_TRUE(p->WriteBlock(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(StatusBase(LastStatus), 103);
}

TEST_F(Base, FindNextMatchWalksTheMaskCaseBlind) {
  dir.Write("a.zip", "1");
  dir.Write("B.ZIP", "2");
  dir.Write("c.txt", "3");
  p->SetSendMask(dir.File("*.ZIP"));
  p->findFirstPending = true;
  std::string name;
  std::vector<std::string> found;
  while (p->NextFile(name)) found.push_back(name);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{dir.File("B.ZIP"), dir.File("a.zip")}));
  EXPECT_EQ(StatusBase(LastStatus), 9906);

  struct Case {
    std::string mask;
    StatusCode status;
  } cases[] = {{"", 9916}, {dir.File("nodir/*.*"), 9905}, {dir.File("*.none"), 9906}};
  for (const Case& c : cases) {
    p->SetSendMask(c.mask);
    p->findFirstPending = true;
    EXPECT_FALSE(p->NextFile(name)) << c.mask;
    EXPECT_EQ(StatusBase(LastStatus), c.status) << c.mask;
    EXPECT_TRUE(name.empty());
  }
}

TEST_F(Base, ForACallerOnlyRegularFilesAreFoundAndOpened) {
  dir.Write("A.ZIP", "1");
  dir.Write("outside.dat", "secret");
  ASSERT_EQ(::symlink(dir.File("outside.dat").c_str(), dir.File("B.ZIP").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("outside.dat").c_str(), dir.File("ONLY.ZIP").c_str()), 0);
  p->regularFilesOnly = true;
  p->SetSendMask(dir.File("*.ZIP"));
  std::string name;
  std::vector<std::string> found;
  while (p->NextFile(name)) found.push_back(name);
  EXPECT_EQ(found, (std::vector<std::string>{dir.File("A.ZIP")}));
  p->SetSendMask(dir.File("ONLY.ZIP"));
  p->findFirstPending = true;
  EXPECT_FALSE(p->NextFile(name));
  EXPECT_EQ(StatusBase(LastStatus), 9906);
  // Named directly, a link is not opened either.
  p->currentPath = dir.File("B.ZIP");
  p->OpenForRead();
  EXPECT_EQ(StatusBase(LastStatus), 5);
  EXPECT_FALSE(p->fileIsOpen);
}

TEST_F(Base, EstimatesAndSettings) {
  p->lineCps = 240;  // 2400 bps
  p->blockSize = 128;
  p->blockOverhead = 5;
  p->turnaroundMs = 1000;
  // lost 240, efficiency 128*100/373 = 34 %, effective 81 cps
  EXPECT_EQ(p->EstimateSeconds(8100), 100);
  EXPECT_EQ(p->EstimateSeconds(0), 0);
  p->lineCps = 0;
  EXPECT_EQ(p->EstimateSeconds(8100), 0);
  p->SetStartWait(50, 7);
  p->SetStartWait(0, 0);
  EXPECT_EQ(p->startWaitTicks, 50);
  EXPECT_EQ(p->startRetries, 7);
  p->SetLineSpeed(9600);
  EXPECT_EQ(p->lineCps, 960);
  p->receiveDir = "/tmp/in";
  p->SetReceivePath("X.TXT");
  EXPECT_EQ(p->currentPath, "/tmp/in/X.TXT");
  EXPECT_EQ(p->FileNameOnly(), "X.TXT");
}

TEST_F(Base, StatusBracketsNestAndTheDisplayNeverChangesAResult) {
  int starts = 0, ends = 0;
  p->SetStatusHook([&](Protocol&, bool s, bool e) {
    starts += s;
    ends += e;
    LastStatus = 1234;  // a hook that tramples the status must not change a result
  });
  LastStatus = 77;
  p->BeginTransferStatus();
  p->ShowFirstStatus();
  p->ShowLastStatus();
  p->ShowLastStatus();  // one too many: must not close the transfer's window early
  p->ShowLastStatus();
  EXPECT_EQ(ends, 0);
  p->ShowFirstStatus();  // a bracket left open by a failure path
  p->EndTransferStatus();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(p->statusDepth, 0);
  EXPECT_EQ(LastStatus, 77);
}

TEST_F(Base, FileCrc32OfTheWholeFileOrItsStart) {
  struct Crc32Check : AsciiProtocol {
    using AsciiProtocol::AsciiProtocol;
    void UpdateCheck(uint8_t c) override { checkAccumulator = UpdateCrc32(c, checkAccumulator); }
  } z(*line->port);
  dir.Write("C.TXT", "123456789abc");
  EXPECT_EQ(~z.FileCrc32(dir.File("C.TXT"), 9), 0xCBF43926u);
  EXPECT_NE(z.FileCrc32(dir.File("C.TXT"), 0), z.FileCrc32(dir.File("C.TXT"), 9));
  z.FileCrc32(dir.File("NONE.TXT"), 0);
  EXPECT_EQ(LastStatus, 10002);  // reported through the port, outside a transfer: class 1
}

}  // namespace
