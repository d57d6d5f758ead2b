// Archives made here by Info-ZIP zip, in the ways users make them: every
// member must come out byte for byte as `unzip -p` writes it, under the name
// `unzip -Z1` lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include "mordax/comm/status.h"
#include "mordax/util/zip_reader.h"
#include "platform/dosfs.h"
#include "support/zip_test_support.h"

namespace {

struct ZipCase {
  const char* name;
  const char* command;  // run in the folder of the files; makes A.ZIP in $OUT
};
void PrintTo(const ZipCase& c, std::ostream* os) { *os << c.name << ": " << c.command; }

// Text that compresses, bytes that do not (Deflate stores those blocks), long
// runs (the longest matches), a file of one byte and an empty one.
void MakeFiles(const ScratchDir& dir) {
  std::string text;
  for (int i = 0; text.size() < 150000; ++i)
    text += "line " + std::to_string(i) + " of the text, word" + std::to_string(i * 7919 % 1000) + "\n";
  WriteFileBytes(dir / "text.txt", ToBytes(text));
  Bytes noise;
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) noise.push_back(uint8_t((x = x * 1103515245 + 12345) >> 23));
  WriteFileBytes(dir / "noise.bin", noise);
  Bytes runs;
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), size_t(1000 + i * 250), uint8_t('a' + i % 26));
  WriteFileBytes(dir / "runs.bin", runs);
  WriteFileBytes(dir / "one.txt", ToBytes("1"));
  WriteFileBytes(dir / "empty.txt", {});
}

class InfoZip : public ::testing::TestWithParam<ZipCase> {
 protected:
  void SetUp() override {
    saved_ = plat::dos::CurrentDir();
    MakeFiles(src_);
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }

  // Makes the archive as the case says; its path.
  std::string Make(const char* command) {
    std::string archive = archives_ / "A.ZIP";
    std::string cmd = "cd " + ShellWord(src_.path()) + " && OUT=" + ShellWord(archives_.path()) +
                      " && { " + command + "; } 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return archive;
  }
  // Unpacks into the output folder, made current as the directory utility makes it.
  uint16_t Unpack(const std::string& archive) {
    EXPECT_EQ(::chdir(out_.path().c_str()), 0);
    log_.clear();
    uint16_t st = UnzipArchive(archive, [this](std::string_view s) { log_ += s; });
    EXPECT_EQ(::chdir(saved_.c_str()), 0);
    return st;
  }

  ScratchDir src_, archives_, out_;
  std::string saved_, log_;
};

TEST_P(InfoZip, EveryMemberComesOutAsUnzipHasIt) {
  std::string archive = Make(GetParam().command);
  std::vector<std::string> names = UnzipNames(archive);
  ASSERT_FALSE(names.empty()) << "zip made no archive";
  EXPECT_EQ(Unpack(archive), 0) << log_;
  EXPECT_EQ(log_.find("rror"), std::string::npos) << log_;
  std::vector<std::string> leaves;
  for (const std::string& member : names) {
    if (member.back() == '/') continue;  // a folder's own record
    SCOPED_TRACE(member);
    std::string leaf = std::string(plat::dos::FileNamePart(member));
    leaves.push_back(leaf);
    Bytes ours = ReadFileBytes(out_ / leaf);
    Bytes theirs = UnzipOpinion(archive, member);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
  }
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(out_.Files(), leaves);
}

#define FILES " text.txt noise.bin runs.bin one.txt empty.txt"
const ZipCase kCases[] = {
    {"Stored", "zip -q -0 \"$OUT/A.ZIP\"" FILES},
    {"Fastest", "zip -q -1 \"$OUT/A.ZIP\"" FILES},
    {"Default", "zip -q \"$OUT/A.ZIP\"" FILES},
    {"Best", "zip -q -9 \"$OUT/A.ZIP\"" FILES},
    // Written to a pipe, zip cannot go back to the local headers: every member
    // has a data descriptor (flag bit 3) after its data.
    {"StreamedOut", "zip -q - " FILES " | cat > \"$OUT/A.ZIP\""},
    {"StreamedInAndOut", "cat text.txt | zip -q - - | cat > \"$OUT/A.ZIP\""},
    {"StreamedStored", "zip -q -0 - " FILES " | cat > \"$OUT/A.ZIP\""},
    // ZIP64 end record, locator and extra fields, small as the members are.
    {"Zip64", "zip -q -fz \"$OUT/A.ZIP\"" FILES},
    // Folders (their own records are passed over, their members come out flat).
    {"Recursed", "mkdir -p sub/deeper && cp one.txt sub/deeper/inner.txt && zip -q -r \"$OUT/A.ZIP\" sub text.txt"},
    // Names made on this system: UTF-8, as Info-ZIP stores them, without the flag.
    {"Utf8Names", "cp one.txt 'caf\xC3\xA9 \xE2\x82\xAC.txt' && cp text.txt '\xC3\x9C" "bung.txt' && "
                  "zip -q \"$OUT/A.ZIP\" 'caf\xC3\xA9 \xE2\x82\xAC.txt' '\xC3\x9C" "bung.txt'"},
};
#undef FILES

INSTANTIATE_TEST_SUITE_P(Ways, InfoZip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
