#include "mordax/config/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dosfs.h"

namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mordax_cfg_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  fs::path dir_;
};

Config Sample() {
  Config c;
  c.PortIndex = 2;
  c.BaudRate = 115200;
  c.Parity = 2;
  c.DataBits = 7;
  c.StopBits = 2;
  c.DialMode = 2;
  c.SoftwareFlow = 1;
  c.HardwareFlow = 10;
  c.PortOptions = 0x1234;
  c.TransferDir = "D:\\DOWN";
  c.DefaultProtocol = '6';
  c.ModemInit = "ATZ^M~AT&F";
  c.MouseCR = 1;
  return c;
}

TEST(ConfigRecord, DefaultsAreTheDocumentedOnes) {
  Config c = DefaultConfig();
  EXPECT_EQ(c.Signature, 194);
  EXPECT_EQ(c.PortIndex, 0);
  EXPECT_EQ(c.BaudRate, 2400);
  EXPECT_EQ(c.Parity, 0);
  EXPECT_EQ(c.DataBits, 8);
  EXPECT_EQ(c.StopBits, 1);
  EXPECT_EQ(c.DialMode, 1);
  EXPECT_EQ(c.SoftwareFlow, 0);
  EXPECT_EQ(c.HardwareFlow, 0);
  EXPECT_EQ(c.PortOptions, DefaultPortOptions);
  EXPECT_EQ(c.TransferDir, "C:\\MORDAX\\FILES");
  EXPECT_EQ(c.DefaultProtocol, '5');
  EXPECT_EQ(c.ModemInit, "");
  EXPECT_EQ(c.MouseCR, 0);
}

TEST(ConfigRecord, LayoutIsByteForByte) {
  ConfigBytes b = EncodeConfig(Sample());
  EXPECT_EQ(b[0], 0xC2);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[3], 0x00);  // 115200 = 0x0001C200, little-endian
  EXPECT_EQ(b[4], 0xC2);
  EXPECT_EQ(b[5], 0x01);
  EXPECT_EQ(b[6], 0x00);
  EXPECT_EQ(b[7], 2);
  EXPECT_EQ(b[8], 7);
  EXPECT_EQ(b[9], 2);
  EXPECT_EQ(b[10], 2);
  EXPECT_EQ(b[11], 1);
  EXPECT_EQ(b[12], 10);
  EXPECT_EQ(b[13], 0);
  EXPECT_EQ(b[14], 0x34);
  EXPECT_EQ(b[15], 0x12);
  EXPECT_EQ(b[16], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[17]), 7), "D:\\DOWN");
  EXPECT_EQ(b[272], '6');
  EXPECT_EQ(b[273], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[274]), 10), "ATZ^M~AT&F");
  EXPECT_EQ(b[529], 1);
}

TEST(ConfigRecord, LongStringsAreCutTo255) {
  Config c;
  c.TransferDir = std::string(300, 'x');
  Config back;
  ASSERT_TRUE(DecodeConfig(EncodeConfig(c), back));
  EXPECT_EQ(back.TransferDir, std::string(255, 'x'));
  EXPECT_EQ(back.DefaultProtocol, '5');  // the next field is untouched
}

TEST(ConfigRecord, BytesBehindAStringAreIgnored) {
  ConfigBytes b = EncodeConfig(Sample());
  b[16 + 1 + 7] = 'Z';  // behind the end of TransferDir
  Config back;
  ASSERT_TRUE(DecodeConfig(b, back));
  EXPECT_EQ(back.TransferDir, "D:\\DOWN");
}

TEST_F(ConfigFileTest, RoundTrip) {
  std::string path = Path("SETUP.DAT");
  ASSERT_EQ(WriteConfigFile(path, Sample()), ConfigWriteResult::Ok);
  EXPECT_EQ(fs::file_size(path), kConfigSize);
  Config back;
  ASSERT_TRUE(ReadConfigFile(path, back));
  ConfigBytes a = EncodeConfig(Sample()), b = EncodeConfig(back);
  EXPECT_EQ(a, b);
  EXPECT_EQ(back.ModemInit, "ATZ^M~AT&F");
  EXPECT_EQ(back.BaudRate, 115200);
}

TEST_F(ConfigFileTest, RejectsShortMissingAndBadSignature) {
  ConfigBytes good = EncodeConfig(Sample());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> bad_sig(good.begin(), good.end());
  bad_sig[0] = 0xC3;
  std::vector<uint8_t> swapped(good.begin(), good.end());
  swapped[0] = 0x00;
  swapped[1] = 0xC2;
  std::vector<Case> cases = {
      {"529 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"empty", {}},
      {"signature C3 00", bad_sig},
      {"signature 00 C2", swapped},
  };
  for (const Case& c : cases) {
    std::string path = Path("BAD.DAT");
    WriteBytes(path, c.bytes);
    Config out = DefaultConfig();
    out.BaudRate = 1234;
    EXPECT_FALSE(ReadConfigFile(path, out)) << c.what;
    EXPECT_EQ(out.BaudRate, 1234) << c.what << ": a rejected file changes nothing";
  }
  Config out;
  EXPECT_FALSE(ReadConfigFile(Path("NONE.DAT"), out));
  EXPECT_FALSE(ReadConfigFile(dir_.string(), out)) << "a directory is not a setup file";
}

TEST_F(ConfigFileTest, LongerFileIsAcceptedOnItsFirst530Bytes) {
  ConfigBytes good = EncodeConfig(Sample());
  std::vector<uint8_t> bytes(good.begin(), good.end());
  bytes.insert(bytes.end(), 100, 0xEE);
  WriteBytes(Path("LONG.DAT"), bytes);
  Config out;
  ASSERT_TRUE(ReadConfigFile(Path("LONG.DAT"), out));
  EXPECT_EQ(out.MouseCR, 1);
}

TEST_F(ConfigFileTest, WriteFailuresAreReported) {
  EXPECT_EQ(WriteConfigFile(Path("nodir/X.DAT"), Sample()), ConfigWriteResult::OpenFailed);
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(WriteConfigFile("/dev/full", Sample()), ConfigWriteResult::WriteFailed);
  }
}

// The default C:\MORDAX\FILES on a fresh account: made, folders above it too;
// found again (in any case of its letters) on the next start.
TEST_F(ConfigFileTest, TransferDirectoryIsMadeWhenMissing) {
  plat::dos::SetDriveRoot('C', dir_.string());
  EXPECT_EQ(EnsureTransferDir(DefaultConfig().TransferDir), TransferDirState::Created);
  EXPECT_TRUE(fs::is_directory(dir_ / "MORDAX" / "FILES"));
  EXPECT_EQ(EnsureTransferDir("c:\\mordax\\files"), TransferDirState::Exists);
  EXPECT_EQ(EnsureTransferDir((dir_ / "a" / "b" / "c").string()), TransferDirState::Created);
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
  // A file in the way, or no name at all.
  WriteBytes(Path("PLAIN"), {1});
  EXPECT_EQ(EnsureTransferDir(Path("PLAIN") + "/SUB"), TransferDirState::Failed);
  EXPECT_EQ(EnsureTransferDir(Path("PLAIN")), TransferDirState::Failed);
  EXPECT_EQ(EnsureTransferDir(""), TransferDirState::Failed);
  plat::dos::SetDriveRoot('C', "");
}

}  // namespace
