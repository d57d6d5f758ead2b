#include "platform/dosfs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/support/temp_dir.h"

namespace dos = plat::dos;

namespace {

class DosFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::SetDriveRoot('D', tmp_.path());
    Touch("README.TXT", "hello");
    Touch("Mixed.Zip", "zip!");
    Touch("abc.txt", "x");
    Touch("a1c.txt", "yy");
    Touch("NOEXT", "");
    Touch(".hidden", "h");
    ASSERT_EQ(::mkdir((tmp_.path() + "/SubDir").c_str(), 0755), 0);
    Touch("SubDir/Inner.Dat", "inner");
  }
  void TearDown() override { dos::SetDriveRoot('D', ""); }
  void Touch(const std::string& rel, const std::string& data) {
    ASSERT_EQ(dos::WriteWholeFile(tmp_.path() + "/" + rel, data), dos::kOk) << rel;
  }
  std::vector<std::string> Names(const std::string& pattern, uint8_t mask = 0) {
    std::vector<std::string> out;
    for (auto& f : dos::ListDir(pattern, mask)) out.push_back(f.name);
    return out;
  }
  plat::test::TempDir tmp_;
};

TEST(DosPathTest, ToNativeTranslatesDosForms) {
  dos::SetDriveRoot('E', "/srv/e");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"F:\\MORDAX\\MORDAX.DAT", "/MORDAX/MORDAX.DAT"},  // an unmapped drive is the root
      {"f:\\", "/"},
      {"E:\\DL\\FILE.ZIP", "/srv/e/DL/FILE.ZIP"},
      {"e:", "/srv/e"},
      {"E:/x//y/", "/srv/e/x/y"},
      {"DL\\SUB\\A.TXT", "DL/SUB/A.TXT"},
      {"/usr/share/dict", "/usr/share/dict"},  // native paths as they are
      {"relative/name", "relative/name"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::ToNative(c.in), c.out) << c.in;
  dos::SetDriveRoot('E', "");
}

// C: is where the user's own files are, as on a PC: the home directory unless
// DOS_DRIVE_C says otherwise.
TEST(DosPathTest, UnsetDriveCIsTheHomeDirectory) {
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  std::optional<std::string> drive_c = saved("DOS_DRIVE_C"), home = saved("HOME");
  ::unsetenv("DOS_DRIVE_C");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(dos::DriveRoot('C'), "/home/someone");
  EXPECT_EQ(dos::ToNative("C:\\MORDAX\\FILES"), "/home/someone/MORDAX/FILES");
  EXPECT_EQ(dos::DriveRoot('D'), "/");  // the other drives stay the root
  ::setenv("DOS_DRIVE_C", "", 1);
  EXPECT_EQ(dos::DriveRoot('c'), "/home/someone");
  ::setenv("DOS_DRIVE_C", "/srv/c", 1);
  EXPECT_EQ(dos::ToNative("C:\\MORDAX\\FILES"), "/srv/c/MORDAX/FILES");
  // Without HOME, the account's own home directory.
  ::unsetenv("DOS_DRIVE_C");
  ::unsetenv("HOME");
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(dos::DriveRoot('C'), pw->pw_dir);
  if (home) ::setenv("HOME", home->c_str(), 1);
  if (drive_c) ::setenv("DOS_DRIVE_C", drive_c->c_str(), 1);
}

TEST(DosPathTest, DriveRootFromEnvironment) {
  ::setenv("DOS_DRIVE_Q", "/opt/qdrive", 1);
  EXPECT_EQ(dos::DriveRoot('q'), "/opt/qdrive");
  EXPECT_EQ(dos::ToNative("Q:\\A"), "/opt/qdrive/A");
  ::setenv("DOS_DRIVE_Q", "", 1);
  EXPECT_EQ(dos::DriveRoot('Q'), "/");
  ::unsetenv("DOS_DRIVE_Q");
}

TEST(DosPathTest, FileNamePartAndSafeFileName) {
  EXPECT_EQ(dos::FileNamePart("C:\\A\\B.TXT"), "B.TXT");
  EXPECT_EQ(dos::FileNamePart("C:B.TXT"), "B.TXT");
  EXPECT_EQ(dos::FileNamePart("/x/y/z"), "z");
  EXPECT_EQ(dos::FileNamePart("plain"), "plain");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"../../etc/passwd", "passwd"}, {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"C:\\WINDOWS\\WIN.INI", "WIN.INI"}, {"/etc/shadow", "shadow"},
      {"..", ""}, {".", ""}, {"dir/", ""}, {"", ""}, {"FILE.ZIP", "FILE.ZIP"},
      {"dir/C:name", "name"}, {"C:..", ""}, {"bad\x01name", ""}, {"del\x7f", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::SafeFileName(c.in), c.out) << c.in;
}

TEST(DosWildcardTest, MatchesDosPatternsCaseBlind) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README.TXT", true},   {"*.*", "NOEXT", true},       {"*.*", ".hidden", true},
      {"*", "anything.at.all", true}, {"*.ZIP", "mixed.zip", true}, {"*.ZIP", "mixed.zipx", false},
      {"A?C.TXT", "abc.txt", true},  {"A?C.TXT", "AC.TXT", false}, {"A?C.TXT", "abbc.txt", false},
      {"READ*.*", "README", true},   {"READ*.*", "READ.ME", true}, {"*.", "NOEXT", true},
      {"*.", "README.TXT", false},   {"NOEXT.", "noext", true},    {"abc.txt", "ABC.TXT", true},
      {"abc.txt", "abd.txt", false}, {"*X*", "box.c", true},       {"?", "ab", false},
      {"*.T?T", "file.txt", true},   {"*.T?T", "file.tt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  EXPECT_TRUE(dos::HasWildcards("A*.TXT"));
  EXPECT_TRUE(dos::HasWildcards("A?.TXT"));
  EXPECT_FALSE(dos::HasWildcards("A.TXT"));
}

TEST(DosDateTest, PacksAndUnpacksLocalTime) {
  tm lt{};
  lt.tm_year = 1994 - 1900;
  lt.tm_mon = 6;  // July
  lt.tm_mday = 15;
  lt.tm_hour = 13;
  lt.tm_min = 45;
  lt.tm_sec = 31;
  lt.tm_isdst = -1;
  time_t t = mktime(&lt);
  uint32_t packed = dos::PackDateTime(t);
  EXPECT_EQ(packed >> 16, ((1994u - 1980u) << 9) | (7u << 5) | 15u);
  EXPECT_EQ(packed & 0xFFFF, (13u << 11) | (45u << 5) | 15u);  // seconds halved
  EXPECT_EQ(dos::UnpackDateTime(packed), t - 1);               // to the even second

  // Before 1980 there is nothing to pack: 1980-01-01 00:00.
  EXPECT_EQ(dos::PackDateTime(0), 0x00210000u);
  // Invalid fields are refused.
  EXPECT_EQ(dos::UnpackDateTime(0), static_cast<time_t>(-1));                            // day 0, month 0
  EXPECT_EQ(dos::UnpackDateTime((0x21u << 16) | (24u << 11)), static_cast<time_t>(-1));  // hour 24
  EXPECT_EQ(dos::UnpackDateTime((0x21u << 16) | 30u), static_cast<time_t>(-1));          // 60 seconds
}

TEST_F(DosFsTest, CaseBlindLookupPerComponent) {
  EXPECT_EQ(dos::Resolve("D:\\subdir\\INNER.DAT"), tmp_.path() + "/SubDir/Inner.Dat");
  EXPECT_EQ(dos::Resolve("d:\\readme.txt"), tmp_.path() + "/README.TXT");
  EXPECT_EQ(dos::Resolve(tmp_.path() + "/MIXED.ZIP"), tmp_.path() + "/Mixed.Zip");
  // Not there in any case: kept as written (the directory part still resolved).
  EXPECT_EQ(dos::Resolve("D:\\SUBDIR\\NEW.TXT"), tmp_.path() + "/SubDir/NEW.TXT");
  EXPECT_EQ(dos::Resolve("D:\\NODIR\\X.TXT"), tmp_.path() + "/NODIR/X.TXT");
  std::string data;
  EXPECT_EQ(dos::ReadWholeFile("D:\\SUBDIR\\inner.dat", data), dos::kOk);
  EXPECT_EQ(data, "inner");
}

TEST_F(DosFsTest, AmbiguousCaseBlindNameIsNotGuessed) {
  std::ofstream(tmp_.path() + "/twin.txt") << "1";
  std::ofstream(tmp_.path() + "/TWIN.TXT") << "2";
  EXPECT_EQ(dos::Resolve("D:\\Twin.Txt"), tmp_.path() + "/Twin.Txt");
  std::string data;
  EXPECT_EQ(dos::ReadWholeFile("D:\\twin.txt", data), dos::kOk);  // as written still works
  EXPECT_EQ(data, "1");
}

TEST_F(DosFsTest, OpenErrorsAreDosNumbers) {
  dos::File f;
  EXPECT_EQ(f.Open("D:\\MISSING.TXT"), dos::kFileNotFound);
  EXPECT_EQ(f.Open("D:\\NODIR\\MISSING.TXT"), dos::kPathNotFound);
  EXPECT_EQ(f.Open("D:\\SUBDIR"), dos::kAccessDenied);  // a directory is not a file
  EXPECT_EQ(f.CreateNew("D:\\readme.txt"), dos::kFileExists);
  EXPECT_EQ(f.Create("D:\\NODIR\\X"), dos::kPathNotFound);
  EXPECT_FALSE(f.IsOpen());
  if (::geteuid() != 0) {
    ASSERT_EQ(dos::SetAttr("D:\\README.TXT", dos::kAttrReadOnly), dos::kOk);
    EXPECT_EQ(f.Open("D:\\README.TXT", dos::File::kWrite), dos::kAccessDenied);
  }
}

TEST_F(DosFsTest, CreateReusesCaseBlindNameAndReadWriteSeek) {
  dos::File f;
  ASSERT_EQ(f.Create("D:\\readme.TXT"), dos::kOk);
  EXPECT_EQ(f.path(), tmp_.path() + "/README.TXT");  // no second file in another case
  ASSERT_EQ(f.Write("0123456789", 10), dos::kOk);
  uint64_t pos = 0, size = 0;
  ASSERT_EQ(f.Seek(3, SEEK_SET, &pos), dos::kOk);
  EXPECT_EQ(pos, 3u);
  char buf[4] = {};
  size_t got = 0;
  ASSERT_EQ(f.Read(buf, 4, got), dos::kOk);
  EXPECT_EQ(std::string(buf, got), "3456");
  ASSERT_EQ(f.Size(size), dos::kOk);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(f.Truncate(5), dos::kOk);
  ASSERT_EQ(f.Size(size), dos::kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(f.Seek(-100, SEEK_SET), dos::kInvalidParameter);
  EXPECT_EQ(f.Close(), dos::kOk);
  char one;
  EXPECT_EQ(f.Read(&one, 1, got), dos::kInvalidHandle);
  EXPECT_EQ(dos::ListDir("D:\\README.*").size(), 1u);
}

TEST_F(DosFsTest, SearchMatchesWildcardsAndAttributes) {
  EXPECT_EQ(Names("D:\\*.*"), (std::vector<std::string>{"a1c.txt", "abc.txt", "Mixed.Zip", "NOEXT", "README.TXT"}));
  EXPECT_EQ(Names("D:\\*.ZIP"), (std::vector<std::string>{"Mixed.Zip"}));
  EXPECT_EQ(Names("D:\\A?C.TXT"), (std::vector<std::string>{"a1c.txt", "abc.txt"}));
  EXPECT_EQ(Names("D:\\*."), (std::vector<std::string>{"NOEXT"}));
  // Hidden and directory entries only when asked for; "." and ".." come with directories.
  EXPECT_EQ(Names("D:\\*.*", dos::kAttrHidden),
            (std::vector<std::string>{".hidden", "a1c.txt", "abc.txt", "Mixed.Zip", "NOEXT", "README.TXT"}));
  EXPECT_EQ(Names("D:\\S*", dos::kAttrDirectory), (std::vector<std::string>{"SubDir"}));
  EXPECT_EQ(Names("D:\\SUBDIR\\*.*", dos::kAttrDirectory), (std::vector<std::string>{".", "..", "Inner.Dat"}));
  EXPECT_EQ(Names("D:\\SUBDIR\\"), (std::vector<std::string>{"Inner.Dat"}));
  // The search directory itself is looked up case-blind.
  EXPECT_EQ(Names("d:\\subdir\\*.dat"), (std::vector<std::string>{"Inner.Dat"}));
}

TEST_F(DosFsTest, SearchReportsSizeAttributesAndDate) {
  ASSERT_EQ(dos::SetDateTime("D:\\README.TXT", 0x1CEF6B2Au), dos::kOk);  // 1994-07-15 13:25:20
  dos::Search s;
  ASSERT_EQ(s.First("D:\\readme.txt", dos::kAnyFile), dos::kOk);
  EXPECT_EQ(s.Found().name, "README.TXT");
  EXPECT_EQ(s.Found().size, 5u);
  EXPECT_EQ(s.Found().attr, dos::kAttrArchive);
  EXPECT_EQ(s.Found().datetime, 0x1CEF6B2Au);
  EXPECT_EQ(s.Next(), dos::kNoMoreFiles);

  ASSERT_EQ(s.First("D:\\*.*", dos::kAnyFile), dos::kOk);
  uint8_t hidden = 0, dir = 0;
  do {
    if (s.Found().name == ".hidden") hidden = s.Found().attr;
    if (s.Found().name == "SubDir") dir = s.Found().attr;
  } while (s.Next() == dos::kOk);
  EXPECT_EQ(hidden, dos::kAttrHidden | dos::kAttrArchive);
  EXPECT_EQ(dir, dos::kAttrDirectory);

  EXPECT_EQ(s.First("D:\\*.XYZ"), dos::kFileNotFound);
  EXPECT_EQ(s.First("D:\\NODIR\\*.*"), dos::kPathNotFound);
}

TEST_F(DosFsTest, ReadOnlyAttributeIsTheWritePermission) {
  uint8_t attr = 0;
  ASSERT_EQ(dos::SetAttr("D:\\abc.txt", dos::kAttrReadOnly | dos::kAttrArchive), dos::kOk);
  ASSERT_EQ(dos::GetAttr("D:\\ABC.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrReadOnly | dos::kAttrArchive);
  struct stat st{};
  ASSERT_EQ(::stat((tmp_.path() + "/abc.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(dos::SetAttr("D:\\ABC.TXT", 0), dos::kOk);
  ASSERT_EQ(dos::GetAttr("D:\\abc.txt", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrArchive);
  EXPECT_EQ(dos::GetAttr("D:\\NONE", attr), dos::kFileNotFound);
}

TEST_F(DosFsTest, DeleteRenameAndDirectories) {
  EXPECT_EQ(dos::Delete("D:\\ABC.TXT"), dos::kOk);
  EXPECT_FALSE(dos::Exists("D:\\abc.txt"));
  EXPECT_EQ(dos::Delete("D:\\ABC.TXT"), dos::kFileNotFound);
  EXPECT_EQ(dos::Delete("D:\\SUBDIR"), dos::kAccessDenied);

  EXPECT_EQ(dos::Rename("D:\\a1c.txt", "D:\\README.TXT"), dos::kAccessDenied);  // never over another file
  EXPECT_EQ(dos::Rename("D:\\a1c.txt", "D:\\subdir\\MOVED.TXT"), dos::kOk);
  EXPECT_TRUE(dos::Exists(tmp_.path() + "/SubDir/MOVED.TXT"));
  EXPECT_EQ(dos::Rename("D:\\mixed.zip", "D:\\MIXED.ZIP"), dos::kOk);  // a change of case only
  EXPECT_EQ(Names("D:\\*.ZIP"), (std::vector<std::string>{"MIXED.ZIP"}));
  EXPECT_EQ(dos::Rename("D:\\GONE", "D:\\X"), dos::kFileNotFound);

  EXPECT_EQ(dos::MakeDir("D:\\NEWDIR"), dos::kOk);
  EXPECT_TRUE(dos::IsDirectory("D:\\newdir"));
  EXPECT_EQ(dos::MakeDir("D:\\NEWDIR"), dos::kAccessDenied);
  EXPECT_EQ(dos::RemoveDir("D:\\SUBDIR"), dos::kAccessDenied);  // not empty
  EXPECT_EQ(dos::RemoveDir("D:\\newdir"), dos::kOk);
  EXPECT_EQ(dos::RemoveDir("D:\\newdir"), dos::kPathNotFound);
}

TEST_F(DosFsTest, CurrentDirectoryAndDrive) {
  std::string before = dos::CurrentDir();
  ASSERT_EQ(dos::ChangeDir("D:\\SUBDIR"), dos::kOk);
  EXPECT_EQ(dos::CurrentDir(), tmp_.path() + "/SubDir");
  EXPECT_EQ(dos::CurrentDrive(), 'D');
  // "D:NAME" on the current drive is relative to the current directory.
  EXPECT_EQ(dos::Resolve("D:inner.dat"), "Inner.Dat");
  EXPECT_TRUE(dos::Exists("inner.dat"));
  EXPECT_EQ(dos::ChangeDir("D:\\NOWHERE"), dos::kPathNotFound);
  ASSERT_EQ(dos::ChangeDir(before), dos::kOk);
  EXPECT_EQ(dos::CurrentDir(), before);
}

TEST_F(DosFsTest, FreeSpaceComesFromTheFileSystem) {
  uint64_t free_bytes = 0;
  ASSERT_EQ(dos::FreeSpace("D:\\", free_bytes), dos::kOk);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_EQ(dos::FreeSpace("D:\\NODIR\\SUB", free_bytes), dos::kPathNotFound);
}

}  // namespace

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What stands under the name decides whether a file from outside may be
// opened there; the target of a link is never touched.
TEST_F(DosFsTest, FilesFromOutsideAreOpenedOnlyAsRegularFilesOfTheirOwn) {
  const std::string d = tmp_.path() + "/";
  Touch("TARGET.TXT", "outside");
  ASSERT_EQ(::symlink((d + "TARGET.TXT").c_str(), (d + "LINK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink((d + "NEW.TXT").c_str(), (d + "DANGLING.TXT").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "PIPE").c_str(), 0644), 0);
  Touch("TWICE.TXT", "two names");
  ASSERT_EQ(::link((d + "TWICE.TXT").c_str(), (d + "OTHER.TXT").c_str()), 0);
  struct Case {
    const char* name;
    int create, write, read;
  } cases[] = {
      {"README.TXT", dos::kOk, dos::kOk, dos::kOk},
      {"readme.txt", dos::kOk, dos::kOk, dos::kOk},  // found case-blind, still its own file
      {"ABSENT.TXT", dos::kOk, dos::kFileNotFound, dos::kFileNotFound},
      {"LINK.TXT", dos::kAccessDenied, dos::kAccessDenied, dos::kAccessDenied},
      {"link.txt", dos::kAccessDenied, dos::kAccessDenied, dos::kAccessDenied},
      {"DANGLING.TXT", dos::kAccessDenied, dos::kAccessDenied, dos::kAccessDenied},
      {"PIPE", dos::kAccessDenied, dos::kAccessDenied, dos::kAccessDenied},
      {"SubDir", dos::kAccessDenied, dos::kAccessDenied, dos::kAccessDenied},
      {"TWICE.TXT", dos::kAccessDenied, dos::kAccessDenied, dos::kOk},  // read, never written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::File f;
    EXPECT_EQ(f.OpenNoLink(d + c.name, dos::File::kRead), c.read);
    EXPECT_EQ(f.OpenNoLink(d + c.name, dos::File::kReadWrite), c.write);
    EXPECT_EQ(f.CreateNoLink(d + c.name), c.create);
    if (c.create == dos::kOk) EXPECT_EQ(f.Write("new", 3), dos::kOk);
  }
  EXPECT_EQ(Contents(d + "README.TXT"), "new");
  EXPECT_EQ(Contents(d + "ABSENT.TXT"), "new");
  EXPECT_EQ(Contents(d + "TARGET.TXT"), "outside");
  EXPECT_EQ(Contents(d + "TWICE.TXT"), "two names");
  EXPECT_FALSE(dos::Exists(d + "NEW.TXT"));
  EXPECT_TRUE(dos::NameTaken(d + "DANGLING.TXT"));
  EXPECT_FALSE(dos::Exists(d + "DANGLING.TXT"));
  EXPECT_FALSE(dos::NameTaken(d + "NOTHERE.TXT"));
}

TEST_F(DosFsTest, SearchAndStatTellRegularFilesFromLinks) {
  const std::string d = tmp_.path() + "/";
  ASSERT_EQ(::symlink((d + "README.TXT").c_str(), (d + "LINK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink((d + "GONE.TXT").c_str(), (d + "DEAD.TXT").c_str()), 0);
  std::vector<std::string> regular, other;
  for (const dos::FileInfo& f : dos::ListDir(d + "*.TXT")) (f.regular ? regular : other).push_back(f.name);
  EXPECT_EQ(regular, (std::vector<std::string>{"a1c.txt", "abc.txt", "README.TXT"}));
  EXPECT_EQ(other, (std::vector<std::string>{"LINK.TXT"}));  // one that leads nowhere is no file
  dos::FileInfo info;
  ASSERT_EQ(dos::Stat(d + "LINK.TXT", info), dos::kOk);
  EXPECT_FALSE(info.regular);
  EXPECT_EQ(info.size, 5u);  // what it leads to
  ASSERT_EQ(dos::Stat(d + "README.TXT", info), dos::kOk);
  EXPECT_TRUE(info.regular);
}

TEST_F(DosFsTest, TimesAreSetOnTheFileNeverThroughALink) {
  const std::string d = tmp_.path() + "/";
  ASSERT_EQ(::symlink((d + "README.TXT").c_str(), (d + "LINK.TXT").c_str()), 0);
  struct stat before{};
  ASSERT_EQ(::stat((d + "README.TXT").c_str(), &before), 0);
  dos::SetModTime(d + "LINK.TXT", 1000000000);
  struct stat after{};
  ASSERT_EQ(::stat((d + "README.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  dos::File f;
  ASSERT_EQ(f.OpenNoLink(d + "README.TXT", dos::File::kReadWrite), dos::kOk);
  ASSERT_EQ(f.SetModTime(1000000000), dos::kOk);
  ASSERT_EQ(::stat((d + "README.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, 1000000000);
}

}  // namespace
