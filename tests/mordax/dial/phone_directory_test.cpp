#include "mordax/dial/phone_directory.h"

#include "mordax/ui/support.h"
#include "platform/keyboard.h"
#include "support/dial_fixture.h"

namespace key = plat::key;

namespace {

std::string Entry(const std::string& name, const std::string& number = "555-1234",
                  const std::string& script = "") {
  return LineFromForm({name, number, "2400", "8", "N", "1", script});
}

std::string FileOf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::vector<std::string> LinesOf(const std::string& data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(data.substr(start) + "<no CR LF>");
      break;
    }
    out.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

class PhoneDirectoryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PhoneChoice = 1;
  }
  void WriteEntries(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) lines.push_back(Entry("BBS " + std::to_string(i)));
    WriteFile(kPhoneFileName, FileOf(lines));
  }
};

TEST_F(PhoneDirectoryTest, LineHasFixedColumns) {
  std::string line = LineFromForm({"Tessvaldrine BBS", "1-555-0100", "14400", "7", "e", "2", "LOGIN"});
  ASSERT_EQ(line.size(), 74u);
  EXPECT_EQ(LineField(line, 1, 30), PadRight("Tessvaldrine BBS", 30));
  EXPECT_EQ(line[30], ' ');
  EXPECT_EQ(LineField(line, 32, 19), PadRight("1-555-0100", 19));
  EXPECT_EQ(LineField(line, 52, 6), "14400 ");
  EXPECT_EQ(LineField(line, 59, 3), "7E2");  // parity upper-cased
  EXPECT_EQ(LineField(line, 63, 12), "LOGIN       ");
  PhoneEntryForm back = FormFromLine(line);
  EXPECT_EQ(back.parity, "E");
  EXPECT_EQ(back.script, "LOGIN       ");
  // A short line gives empty fields past its end.
  EXPECT_EQ(FormFromLine("Short").number, "");
}

// The emulation letter sits after the designed columns and only when chosen.
TEST_F(PhoneDirectoryTest, EmulationChoiceFollowsTheFixedColumns) {
  PhoneEntryForm f{"Linux box", "ssh:me@host", "115200", "8", "N", "1", "", "v"};
  std::string line = LineFromForm(f);
  ASSERT_EQ(line.size(), 76u);
  EXPECT_EQ(line.substr(0, 74), LineFromForm({"Linux box", "ssh:me@host", "115200", "8", "N", "1", ""}));
  EXPECT_EQ(line.substr(74), " V");
  EXPECT_EQ(FormFromLine(line).emulation, "V");
  EXPECT_EQ(FormFromLine(line).script, PadRight("", 12));
  EXPECT_EQ(FormFromLine(line.substr(0, 74)).emulation, "");
  struct Case {
    std::string text;
    bool ok;
    std::string after;
  } cases[] = {{"a", true, "A"}, {"V", true, "V"}, {" ", true, " "}, {"", true, ""}, {"x", false, "X"}};
  for (Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(CheckEmulationField(text), c.ok) << c.text;
    EXPECT_EQ(text, c.after);
  }
}

TEST_F(PhoneDirectoryTest, SixtyLinesReadFiftyAndSaveFifty) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 60; ++i) lines.push_back(Entry("BBS " + std::to_string(i)));
  WriteFile(kPhoneFileName, FileOf(lines));
  PhoneDirectory dir;
  LoadPhoneDirectory(dir);
  EXPECT_EQ(dir[0], lines[0]);
  EXPECT_EQ(dir[49], lines[49]);
  ASSERT_TRUE(SavePhoneDirectory(dir));
  std::vector<std::string> saved = LinesOf(ReadFile(kPhoneFileName));
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved[49], lines[49]);
}

TEST_F(PhoneDirectoryTest, ShortFileCountsMissingLinesEmptyAndSavesFifty) {
  WriteFile(kPhoneFileName, Entry("One") + "\r\n" + Entry("Two"));  // no line end at the end
  PhoneDirectory dir;
  LoadPhoneDirectory(dir);
  EXPECT_EQ(dir[1], Entry("Two"));
  EXPECT_EQ(dir[2], "");
  ASSERT_TRUE(SavePhoneDirectory(dir));
  std::vector<std::string> saved = LinesOf(ReadFile(kPhoneFileName));
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved[0], Entry("One"));
  EXPECT_EQ(saved[2], "");
}

TEST_F(PhoneDirectoryTest, MissingFileIsANoticeInTheListNeverAnEntry) {
  const std::string notice = "  " + std::filesystem::current_path().string() + "/MORDAX.PHO was not found.  ";
  PhoneDirectory dir;
  EXPECT_FALSE(LoadPhoneDirectory(dir));
  EXPECT_EQ(dir[0], "");
  EXPECT_EQ(PhoneDirectoryNotFoundNotice(), notice);

  // Shown in slot 1, but Enter on it dials nothing.
  keys_.Then([&] { EXPECT_TRUE(ScreenHas("MORDAX.PHO was not found.")); }, {key::Enter});
  EXPECT_EQ(PickPhoneEntry(), "");

  // An entry saved in slot 2 leaves slot 1 empty in the file, and the notice goes.
  keys_.Keys({key::Down, key::F9}).Type("Anchor BBS").Keys({key::CtrlEnter})
      .Then([&] { EXPECT_FALSE(ScreenHas("was not found")); }, {key::Esc});
  EXPECT_EQ(PickPhoneEntry(), "");
  std::vector<std::string> saved = LinesOf(ReadFile(kPhoneFileName));
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved[0], "");
  EXPECT_EQ(FormFromLine(saved[1]).name, PadRight("Anchor BBS", 30));

  // Slot 1 modified while there is no file starts from an empty form.
  std::filesystem::remove(kPhoneFileName);
  PhoneChoice = 1;
  keys_.Keys({key::F9}).Type("First").Keys({key::CtrlEnter, key::Esc});
  EXPECT_EQ(PickPhoneEntry(), "");
  EXPECT_EQ(FormFromLine(LinesOf(ReadFile(kPhoneFileName))[0]).name, PadRight("First", 30));
}

TEST_F(PhoneDirectoryTest, FailedSaveBeeps) {
  std::filesystem::create_directory(kPhoneFileName);  // cannot be written as a file
  PhoneDirectory dir;
  m_.sound.ClearPlayed();
  EXPECT_FALSE(SavePhoneDirectory(dir));
  EXPECT_FALSE(m_.sound.Played().empty());
}

TEST_F(PhoneDirectoryTest, FieldChecks) {
  struct Case {
    bool (*check)(std::string&);
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {CheckBaudField, "14400 ", true, "14400 "}, {CheckBaudField, " 300", true, " 300"},
      {CheckBaudField, "115200", true, "115200"}, {CheckBaudField, "2401", false, "2401"},
      {CheckBaudField, "", false, ""},            {CheckDataBitsField, "7", true, "7"},
      {CheckDataBitsField, "6", false, "6"},      {CheckParityField, "e", true, "E"},
      {CheckParityField, "S", true, "S"},         {CheckParityField, "x", false, "X"},
      {CheckStopBitsField, "2", true, "2"},       {CheckStopBitsField, "3", false, "3"},
      {CheckStopBitsField, " ", false, " "},
  };
  for (Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(c.check(text), c.ok) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST_F(PhoneDirectoryTest, PickListShowsTitleHintAndFortyFiveEntries) {
  WriteEntries(50);
  keys_.Then(
      [&] {
        EXPECT_NE(Row(5).find(" Phone Number Selection "), std::string::npos);
        EXPECT_NE(Row(21).find(" Esc=Exit  F7=Edit Script  F8=Delete  F9=Modify "), std::string::npos);
        EXPECT_NE(Row(6).find("BBS 1 "), std::string::npos);
      },
      {key::End});
  keys_.Then([&] { EXPECT_TRUE(ScreenHas("BBS 45 ")); EXPECT_FALSE(ScreenHas("BBS 46")); }, {key::Enter});
  EXPECT_EQ(PickPhoneEntry(), Entry("BBS 45"));
  EXPECT_EQ(PhoneChoice, 45);
  EXPECT_EQ(keys_.Starved(), 0);
  // The list opens on the remembered choice.
  keys_.Keys({key::Up, key::Enter});
  EXPECT_EQ(PickPhoneEntry(), Entry("BBS 44"));
}

TEST_F(PhoneDirectoryTest, EscAndEmptySlotGiveEmptyText) {
  WriteEntries(2);
  keys_.Keys({key::Esc});
  EXPECT_EQ(PickPhoneEntry(), "");
  keys_.Keys({key::Down, key::Down, key::Enter});
  EXPECT_EQ(PickPhoneEntry(), "");
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(PhoneDirectoryTest, TypedCharacterMovesToNextEntryStartingWithIt) {
  WriteFile(kPhoneFileName, FileOf({Entry("Alpha"), Entry("Bravo"), Entry("Charlie"), Entry("Bingo")}));
  keys_.Keys({'b', 'B', key::Enter});
  EXPECT_EQ(PickPhoneEntry(), Entry("Bingo"));
}

TEST_F(PhoneDirectoryTest, DeleteThirdOfFiveShiftsAndSaves) {
  WriteEntries(5);
  keys_.Keys({key::Down, key::Down, key::F8})
      .Then([&] { EXPECT_TRUE(ScreenHas(" Are you sure you want to delete this entry? (y/n)")); }, {'y'})
      .Keys({key::Esc});
  EXPECT_EQ(PickPhoneEntry(), "");
  std::vector<std::string> saved = LinesOf(ReadFile(kPhoneFileName));
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved[0], Entry("BBS 1"));
  EXPECT_EQ(saved[1], Entry("BBS 2"));
  EXPECT_EQ(saved[2], Entry("BBS 4"));
  EXPECT_EQ(saved[3], Entry("BBS 5"));
  EXPECT_EQ(saved[4], "");
}

TEST_F(PhoneDirectoryTest, AnsweringNoKeepsEntryAndFile) {
  WriteEntries(5);
  std::string before = ReadFile(kPhoneFileName);
  keys_.Keys({key::Down, key::F8, 'n', key::Enter});
  EXPECT_EQ(PickPhoneEntry(), Entry("BBS 2"));
  EXPECT_EQ(ReadFile(kPhoneFileName), before);  // not even rewritten with 50 lines
}

TEST_F(PhoneDirectoryTest, ModifyWithCtrlEnterOrF10SavesTheForm) {
  for (uint16_t save : {key::CtrlEnter, key::F10}) {
  PhoneChoice = 1;
  WriteEntries(1);
  keys_.Keys({key::F9})
      .Then([&] {
        EXPECT_TRUE(ScreenHas(" Fill in the following information "));
        EXPECT_TRUE(ScreenHas(" Press F10 or CTRL-Enter to save changes "));
        EXPECT_NE(Row(9).find("BBS Name:"), std::string::npos);
        EXPECT_NE(Row(15).find("Autologon Script:"), std::string::npos);
      },
            {'Z'})
      // Down to parity: type a lower-case letter; then the script name.
      .Keys({key::Down, key::Down, key::Down, key::Down, 'o', key::Down, key::Down})
      .Type("LOGIN")
      .Keys({save, key::Enter});
  std::string chosen = PickPhoneEntry();
  PhoneEntryForm f = FormFromLine(chosen);
  EXPECT_EQ(f.name, PadRight("ZBS 1", 30));
  EXPECT_EQ(f.parity, "O");
  EXPECT_EQ(f.script, PadRight("LOGIN", 12));
  EXPECT_EQ(LinesOf(ReadFile(kPhoneFileName))[0], chosen);
  }
}

TEST_F(PhoneDirectoryTest, BadFieldKeepsCursorUntilMended) {
  WriteEntries(1);
  m_.sound.ClearPlayed();
  // Baud: overwrite "2400" with "2401"; Down is refused, so the next typing
  // still lands in the baud field.
  keys_.Keys({key::F9, key::Down, key::Down, '2', '4', '0', '1', key::Down, key::Backspace, '0', key::CtrlEnter,
              key::Enter});
  PhoneEntryForm f = FormFromLine(PickPhoneEntry());
  EXPECT_EQ(f.baud, "2400  ");
  EXPECT_FALSE(m_.sound.Played().empty());
}

TEST_F(PhoneDirectoryTest, EscAfterModifyKeepsFileButShowsChangeUntilReload) {
  WriteEntries(1);
  std::string before = ReadFile(kPhoneFileName);
  keys_.Keys({key::F9, 'Q', key::Esc})
      .Then([&] { EXPECT_NE(Row(6).find("QBS 1"), std::string::npos); }, {key::Esc});
  EXPECT_EQ(PickPhoneEntry(), "");
  EXPECT_EQ(ReadFile(kPhoneFileName), before);
  keys_.Then([&] { EXPECT_NE(Row(6).find("BBS 1"), std::string::npos); }, {key::Enter});
  EXPECT_EQ(PickPhoneEntry(), Entry("BBS 1"));
  EXPECT_EQ(keys_.Starved(), 0);
}

TEST_F(PhoneDirectoryTest, F7EditsTheScriptWithDefaultExtension) {
  WriteFile(kPhoneFileName, FileOf({Entry("Board", "555", "LOGON")}));
  WriteFile("LOGON.SCR", "WAITFOR login:\r\n");
  keys_.Keys({key::F7})
      .Then([&] { EXPECT_NE(Row(5).find("WAITFOR login:"), std::string::npos); }, {key::CtrlEnd, key::Enter})
      .Type("SENDTXT guest")
      .Keys({key::Esc})
      .Then([&] { EXPECT_NE(Row(1).find("Tessvaldrine Link"), std::string::npos); }, {key::Esc});
  EXPECT_EQ(PickPhoneEntry(), "");
  EXPECT_EQ(ReadFile("LOGON.SCR"), "WAITFOR login:\r\nSENDTXT guest\r\n");
}

TEST_F(PhoneDirectoryTest, ScriptEditorAbortKeepsTheFile) {
  WriteFile("LOGON.SCR", "old\r\n");
  keys_.Type("new").Keys({0x1615});
  EditScript("LOGON       ");
  EXPECT_EQ(ReadFile("LOGON.SCR"), "old\r\n");
  EXPECT_EQ(keys_.Starved(), 0);
}

}  // namespace
