#include <gtest/gtest.h>

#include "peltro/framework/app.h"
#include "peltro/framework/dialogs.h"
#include "support/driver.h"

namespace peltro {
namespace {

using namespace testing;
namespace key = plat::key;

constexpr uint16_t cmSave = 80, cmOpen = 100, cmOther = 101;

// A window that records the commands it receives and may refuse to close.
class TestWindow : public Window {
 public:
  TestWindow(const Rect& r, std::string t) : Window(r, std::move(t), wnNoNumber) { options |= ofTileable; }
  void HandleEvent(Event& e) override {
    Window::HandleEvent(e);
    if (e.what == evCommand && (e.command == cmSave || e.command == cmOpen || e.command == cmOther)) {
      received.push_back(e.command);
      e.Clear();
    }
  }
  bool Valid(uint16_t c) override { return c == cmValid || mayClose; }
  void Draw() override {
    ++draws;
    Window::Draw();
  }
  std::vector<uint16_t> received;
  bool mayClose = true;
  static inline int draws = 0;  // by every test window
};

struct FrameworkTest : ::testing::Test {
  plat::Machine m;
  Application* app = nullptr;
  void SetUp() override {
    auto* mb = new MenuBar(Rect(0, 0, 80, 1),
                           {{"~F~ile", {{"~O~pen...", "F3", key::F3, cmOpen}, {"~S~ave", "F2", 0, cmSave}, {},
                                        {"E~x~it", "Alt-X", key::Esc, cmQuit}}},
                            {"~W~indows", {{"~Z~oom", "F5", key::F5, cmZoom}, {"~N~ext", "F6", key::F6, cmNext}}}});
    auto* sl = new StatusLine(Rect(0, 24, 80, 25),
                              {{"~F2~ Save", key::F2, cmSave}, {"~Alt-X~ Exit", key::AltX, cmQuit}, {"", key::F10, cmMenu}});
    app = new Application(mb, sl);
  }
  void TearDown() override { delete app; }
  TestWindow* AddWindow(const std::string& title) {
    auto* w = new TestWindow(app->desktop->GetExtent(), title);
    app->desktop->Insert(w);
    return w;
  }
};

TEST_F(FrameworkTest, ScreenShowsMenuBarDesktopAndStatusLine) {
  EXPECT_EQ(Row(0).substr(0, 20), "  File  Windows     ");
  EXPECT_EQ(m.screen.Get(0, 2).attr, 0x74);  // hot letter
  EXPECT_EQ(Row(24).substr(0, 20), " F2 Save  Alt-X Exit");
  EXPECT_EQ(m.screen.Get(5, 5).ch, 176);     // desktop pattern
}

TEST_F(FrameworkTest, MenuItemsKeysAndStatusItemsDeliverEnabledCommandsOnly) {
  auto* w = AddWindow("One");
  Script s(*app);
  Keys({key::AltF, key::Enter});  // File / Open
  s.Then([&] {
    EXPECT_EQ(w->received, std::vector<uint16_t>{cmOpen});
    Keys({key::F3, key::F2});  // menu-bound key, status-bound key
  });
  s.Then([&] {
    EXPECT_EQ(w->received, (std::vector<uint16_t>{cmOpen, cmOpen, cmSave}));
    app->DisableCommand(cmSave);
    app->DisableCommand(cmOpen);
    Keys({key::F2, key::F3, key::AltF, 's', key::Esc});  // Save is greyed: its hot letter does nothing
  });
  s.Then([&] {
    EXPECT_EQ(w->received.size(), 3u);
    EXPECT_EQ(m.screen.Get(24, 1).attr, 0x78);  // greyed in the status line
    Keys({key::AltF});
  });
  s.Then([&] {
    int r = RowOf("Save");
    ASSERT_GT(r, 0);
    EXPECT_EQ(m.screen.Get(r, static_cast<int>(Row(r).find("Save"))).attr, 0x78);
    Keys({key::Esc, key::AltX});
  });
  app->Run();
  EXPECT_EQ(app->endState, cmQuit);
  EXPECT_FALSE(app->Aborted());
}

TEST_F(FrameworkTest, MenusAndStatusLineByMouseAndKeyboard) {
  m.mouse.SetPresent(true);
  auto* w = AddWindow("One");
  Script s(*app);
  s.Then([&] {
    m.mouse.Report(4, 1, plat::kMouseLeft);  // "File" on the bar
    m.mouse.Report(4, 1, 0);
  });
  s.Then([&] {
    EXPECT_TRUE(ScreenHas("Open..."));
    int r = RowOf("Open...");
    m.mouse.Report(6, r + 1, plat::kMouseLeft);  // press and release on the item
    m.mouse.Report(6, r + 1, 0);
  });
  s.Then([&] {
    EXPECT_EQ(w->received, std::vector<uint16_t>{cmOpen});
    EXPECT_FALSE(ScreenHas("Open..."));  // the box is gone
    m.mouse.Report(4, 25, plat::kMouseLeft);  // "F2 Save" on the status line
    m.mouse.Report(4, 25, 0);
  });
  s.Then([&] {
    EXPECT_EQ(w->received, (std::vector<uint16_t>{cmOpen, cmSave}));
    Keys({key::F10, key::Right, key::Down, key::Down, key::Enter});  // F10: the bar; Windows / Zoom
  });
  s.Then([&] { EXPECT_FALSE(ScreenHas("Zoom")); });
  app->Run();
  EXPECT_TRUE(s.Done());
}

TEST_F(FrameworkTest, QuitWaitsForEveryWindowToAgree) {
  auto* w = AddWindow("Stubborn");
  w->mayClose = false;
  Script s(*app);
  Keys({key::Esc});  // Exit's bound key
  s.Then([&] {
    EXPECT_EQ(app->endState, 0);  // refused: still running
    w->mayClose = true;
    Keys({key::Esc});
  });
  app->Run();
  EXPECT_EQ(app->endState, cmQuit);
  EXPECT_FALSE(app->Aborted());
}

TEST_F(FrameworkTest, WindowsNextPrevZoomCloseAndArrange) {
  auto* a = AddWindow("A");
  auto* b = AddWindow("B");
  EXPECT_EQ(app->desktop->current, b);
  EXPECT_TRUE(app->CommandEnabled(cmClose));
  Script s(*app);
  Keys({key::F6});
  s.Then([&] {
    EXPECT_EQ(app->desktop->current, a);
    EXPECT_EQ(m.screen.Get(1, 0).ch, 201);  // active frame: double line
    app->desktop->Tile(app->desktop->GetExtent());
    EXPECT_EQ(a->GetBounds(), Rect(0, 0, 40, 23));
    EXPECT_EQ(b->GetBounds(), Rect(40, 0, 80, 23));
    EXPECT_EQ(m.screen.Get(1, 40).ch, 218);  // passive frame: single line
    app->desktop->Cascade(app->desktop->GetExtent());
    EXPECT_EQ(b->GetBounds(), Rect(0, 0, 80, 23));  // back window
    EXPECT_EQ(a->GetBounds(), Rect(1, 1, 80, 23));  // front window
    Keys({key::F5});
  });
  s.Then([&] {
    EXPECT_EQ(a->GetBounds(), Rect(0, 0, 80, 23));
    Keys({key::F5});
  });
  s.Then([&] {
    EXPECT_EQ(a->GetBounds(), Rect(1, 1, 80, 23));
    a->mayClose = false;
    app->PutEvent(Event::Command(cmClose));
  });
  s.Then([&] {
    EXPECT_EQ(app->desktop->Children().size(), 2u);  // refused
    a->mayClose = true;
    app->PutEvent(Event::Command(cmClose));
  });
  s.Then([&] {
    ASSERT_EQ(app->desktop->Children().size(), 1u);
    EXPECT_EQ(app->desktop->current, b);
  });
  app->Run();
}

// Every turn of the event loop puts the cursor back; where nothing moved the
// screen is unchanged, so the terminal has nothing to draw and stays idle.
TEST_F(FrameworkTest, AnIdleTurnLeavesTheScreenUnchanged) {
  TestWindow* w = AddWindow("A");
  auto* field = new View(Rect(1, 1, 10, 5));  // a focused view showing its cursor
  field->options |= ofSelectable;
  field->state |= sfCursorVis;
  w->Insert(field);
  field->SetCursor(2, 1);
  app->ResetFocusCursor();
  Point at = field->MakeGlobal({2, 1});
  ASSERT_EQ(m.screen.CursorRow(), at.y);
  ASSERT_EQ(m.screen.CursorCol(), at.x);
  uint64_t v = m.screen.Version();
  app->ResetFocusCursor();
  app->ResetFocusCursor();
  EXPECT_EQ(m.screen.Version(), v);
}

// Arranging many windows draws each once, not once for every window moved.
TEST_F(FrameworkTest, TileAndCascadeDrawEachWindowOnce) {
  constexpr int kWindows = 60;
  std::vector<TestWindow*> wins;
  for (int i = 0; i < kWindows; ++i) wins.push_back(AddWindow("W" + std::to_string(i)));
  Desktop* d = app->desktop;
  for (bool tile : {true, false}) {
    SCOPED_TRACE(tile ? "tile" : "cascade");
    TestWindow::draws = 0;
    if (tile)
      d->Tile(d->GetExtent());
    else
      d->Cascade(d->GetExtent());
    EXPECT_GE(TestWindow::draws, kWindows);  // all of them show
    EXPECT_LE(TestWindow::draws, 2 * kWindows);
  }
  // Tiled, every window has its own place.
  app->desktop->Tile(app->desktop->GetExtent());
  for (int i = 0; i < kWindows; ++i)
    for (int k = i + 1; k < kWindows; ++k)
      EXPECT_TRUE(wins[i]->GetBounds().Intersect(wins[k]->GetBounds()).Empty()) << i << " and " << k;
}

TEST_F(FrameworkTest, KeyboardMoveAndResize) {
  auto* w = new TestWindow(Rect(10, 5, 40, 15), "W");
  app->desktop->Insert(w);
  Script s(*app);
  app->PutEvent(Event::Command(cmResize));
  Keys({key::Right, key::Right, key::Down});
  Keys({0x4D36, 0x5032}, plat::kShiftLeft);  // Shift-Right, Shift-Down: size
  Keys({key::Enter});
  s.Then([&] {
    EXPECT_EQ(w->GetBounds(), Rect(12, 6, 43, 17));
    app->PutEvent(Event::Command(cmResize));
    Keys({key::Left, key::Esc});  // Esc puts it back
  });
  s.Then([&] { EXPECT_EQ(w->GetBounds(), Rect(12, 6, 43, 17)); });
  app->Run();
}

TEST_F(FrameworkTest, MouseDragsTitleAndCornerAndClosesByIcon) {
  m.mouse.SetPresent(true);
  auto* w = new TestWindow(Rect(10, 5, 40, 15), "W");
  app->desktop->Insert(w);
  Script s(*app);
  // Screen row = desktop row + 1; mouse positions are 1-based.
  s.Then([&] {
    m.mouse.Report(21, 7, plat::kMouseLeft);  // title row
    m.mouse.Report(26, 9, plat::kMouseLeft);
    m.mouse.Report(26, 9, 0);
  });
  s.Then([&] {
    EXPECT_EQ(w->GetBounds(), Rect(15, 7, 45, 17));
    m.mouse.Report(45, 18, plat::kMouseLeft);  // lower-right corner
    m.mouse.Report(50, 20, plat::kMouseLeft);
    m.mouse.Report(50, 20, 0);
  });
  s.Then([&] {
    EXPECT_EQ(w->GetBounds(), Rect(15, 7, 50, 19));
    m.mouse.Report(19, 9, plat::kMouseLeft);  // close icon at x+3
    m.mouse.Report(19, 9, 0);
  });
  s.Then([&] { EXPECT_TRUE(app->desktop->Children().empty()); });
  app->Run();
}

TEST_F(FrameworkTest, FrontWindowCoversTheOneBehind) {
  auto* back = new TestWindow(Rect(0, 0, 30, 10), "Back");
  app->desktop->Insert(back);
  auto* front = new TestWindow(Rect(5, 2, 25, 8), "Front");
  app->desktop->Insert(front);
  back->DrawView();  // redrawing the back window must not paint over the front one
  EXPECT_EQ(m.screen.Get(3, 5).ch, 201);
  EXPECT_NE(Row(3).find(" Front "), std::string::npos);
  back->Select();
  EXPECT_EQ(m.screen.Get(3, 5).ch, ' ');  // now the back window is in front
}

struct Record {
  std::string text;
  uint16_t flags;
};

Dialog* MakeFindLikeDialog(InputLine** inputOut) {
  auto* d = new Dialog(Rect(0, 0, 38, 12), "Find");
  d->options |= ofCentered;
  auto* in = new InputLine(Rect(3, 3, 32, 4), 80);
  d->Insert(in);
  d->Insert(new Label(Rect(2, 2, 15, 3), "~T~ext to find", in));
  d->Insert(new History(Rect(32, 3, 35, 4), in, 10));
  d->Insert(new CheckBoxes(Rect(3, 5, 35, 7), {"~C~ase sensitive", "~W~hole words only"}));
  d->Insert(new Button(Rect(14, 9, 24, 11), "O~K~", cmOK, true));
  d->Insert(new Button(Rect(26, 9, 36, 11), "Cancel", cmCancel, false));
  if (inputOut) *inputOut = in;
  return d;
}

TEST_F(FrameworkTest, DialogLoadsDataAndGivesItBackOnlyAfterOk) {
  InputLine* in = nullptr;
  Dialog* d = MakeFindLikeDialog(&in);
  d->SetDataRecord({std::string("old"), uint16_t{0x0104}});
  Script s(*app);
  s.Then([&] {
    EXPECT_TRUE(ScreenHas(" Find "));
    EXPECT_TRUE(ScreenHas("old"));
    EXPECT_EQ(app->desktop->current, d);
    EXPECT_EQ(d->current, in);  // the first control has the focus
    Type("new");                // replaces the selected old text
    Keys({key::AltW, key::Enter});
  });
  uint16_t r = app->ExecView(d);
  EXPECT_EQ(r, cmOK);
  DataRecord rec = d->GetDataRecord();
  EXPECT_EQ(std::get<std::string>(rec[0]), "new");
  EXPECT_EQ(std::get<uint16_t>(rec[1]), 0x0106);  // bit 1 set, the others passed through
  EXPECT_EQ(HistoryList(10).back(), "new");
  delete d;
}

TEST_F(FrameworkTest, HistoryListPicksAnEarlierEntryAndEscCancels) {
  HistoryAdd(10, "first");
  HistoryAdd(10, "second");
  InputLine* in = nullptr;
  Dialog* d = MakeFindLikeDialog(&in);
  Script s(*app);
  Keys({key::Down});  // opens the history: newest first
  s.Then([&] {
    EXPECT_TRUE(ScreenHas("second"));
    Keys({key::Down, key::Enter});
  });
  s.Then([&] {
    EXPECT_EQ(in->data, "first");
    Keys({key::Esc});
  });
  EXPECT_EQ(app->ExecView(d), cmCancel);
  delete d;
}

TEST_F(FrameworkTest, MessageBoxFormatsTitlesAndReturnsTheButton) {
  struct Case {
    uint16_t options;
    uint16_t key;
    const char* title;
    uint16_t result;
  } cases[] = {
      {mfError | mfOKButton, key::Enter, " Error ", cmOK},
      {mfInformation | mfYesNoCancel, 'n', " Warning ", cmNo},
      {mfInformation | mfYesNoCancel, key::Enter, " Warning ", cmYes},
      {mfInformation | mfYesNoCancel, key::Esc, " Warning ", cmCancel},
  };
  for (const Case& c : cases) {
    plat::Machine local;
    auto a = std::make_unique<Application>(nullptr, new StatusLine(Rect(0, 24, 80, 25), std::vector<StatusItem>{}));
    Script s(*a);
    s.Then([&] {
      EXPECT_TRUE(ScreenHas(c.title));
      EXPECT_TRUE(ScreenHas("C:/NOTES.TXT has been modified."));
      EXPECT_TRUE(ScreenHas("Save?"));
      Keys({c.key});
    });
    EXPECT_EQ(MessageBox("%s has been modified. Save?", "C:/NOTES.TXT", c.options), c.result);
  }
}

TEST_F(FrameworkTest, MessageBoxInAGivenRectangle) {
  Script s(*app);
  s.Then([&] {
    EXPECT_EQ(RowOf(" Warning "), 15);  // desktop row 14 is screen row 15
    Keys({'y'});
  });
  EXPECT_EQ(MessageBoxRect(Rect(20, 14, 60, 21), "Replace this occurence?", "", mfInformation | mfYesNoCancel),
            cmYes);
}

TEST_F(FrameworkTest, CriticalErrorPromptOnTheStatusLine) {
  Script s(*app);
  s.Then([&] {
    EXPECT_NE(Row(24).find("Disk is not ready in drive A"), std::string::npos);
    EXPECT_NE(Row(24).find("Enter Retry  Esc Cancel"), std::string::npos);
    Keys({key::Enter});
  });
  EXPECT_TRUE(app->SystemError(2, 'A'));
  EXPECT_EQ(Row(24).substr(0, 8), " F2 Save");
  Script s2(*app);
  s2.Then([&] { Keys({key::Esc}); });
  EXPECT_FALSE(app->SystemError(0, 'C'));
  EXPECT_EQ(Application::SystemErrorText(9, 'C'), "Printer out of paper");
}

TEST_F(FrameworkTest, InvalidViewIsDiscarded) {
  auto* w = new TestWindow(Rect(0, 0, 20, 10), "W");
  EXPECT_EQ(app->ValidView(w), w);
  delete w;
  struct Bad : View {
    Bad() : View(Rect(0, 0, 1, 1)) {}
    bool Valid(uint16_t) override { return false; }
  };
  EXPECT_EQ(app->ValidView(new Bad), nullptr);
}

}  // namespace
}  // namespace peltro
