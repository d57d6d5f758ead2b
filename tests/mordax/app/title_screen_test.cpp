#include "mordax/app/title_screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "mordax/app/packed_image.h"
#include "platform/machine.h"

namespace {

using namespace packed;

TEST(PackedImage, EveryCode) {
  plat::Machine m;
  m.screen.Clear(0x07);
  std::vector<uint8_t> image = {
      14, 17, 'A',          // yellow on blue
      kBlanks, 2,           // three blanks
      kRepeat, 1, 0xCD,     // two double lines
      kBlink, 'B', kBlink,  // blinking B
      20, 'C',              // background red keeps the yellow foreground
      kNextRow, 3, 'D',     // next row, foreground cyan
      kNextRow, kNextRow, 16, 7, 'E',
  };
  DecodePackedImage(image);
  EXPECT_EQ(m.screen.Get(0, 0), (plat::Cell{'A', 0x1E}));
  EXPECT_EQ(m.screen.Get(0, 1), (plat::Cell{' ', 0x1E}));
  EXPECT_EQ(m.screen.Get(0, 3), (plat::Cell{' ', 0x1E}));
  EXPECT_EQ(m.screen.Get(0, 4), (plat::Cell{0xCD, 0x1E}));
  EXPECT_EQ(m.screen.Get(0, 5), (plat::Cell{0xCD, 0x1E}));
  EXPECT_EQ(m.screen.Get(0, 6), (plat::Cell{'B', 0x9E}));
  EXPECT_EQ(m.screen.Get(0, 7), (plat::Cell{'C', 0x4E}));
  EXPECT_EQ(m.screen.Get(0, 8), (plat::Cell{' ', 0x07})) << "untouched";
  EXPECT_EQ(m.screen.Get(1, 0), (plat::Cell{'D', 0x43}));
  EXPECT_EQ(m.screen.Get(3, 0), (plat::Cell{'E', 0x07}));
}

TEST(PackedImage, StartsWithAttributeZeroAndWrapsAlongTheRows) {
  plat::Machine m;
  std::vector<uint8_t> image = {kRepeat, 84, 'x'};  // 85 cells: past the end of row 1
  DecodePackedImage(image);
  EXPECT_EQ(m.screen.Get(0, 0), (plat::Cell{'x', 0x00}));
  EXPECT_EQ(m.screen.Get(1, 4), (plat::Cell{'x', 0x00}));
  EXPECT_EQ(m.screen.Get(1, 5).ch, ' ');
}

TEST(PackedImage, MalformedImagesStayInsideTheScreen) {
  plat::Machine m;
  std::vector<uint8_t> rows(30, kNextRow);
  rows.push_back('Z');
  DecodePackedImage(rows);  // beyond row 25: dropped
  for (int r = 0; r < 25; ++r) EXPECT_EQ(m.screen.RowText(r).find('Z'), std::string::npos);
  std::vector<uint8_t> big;
  for (int i = 0; i < 10; ++i) big.insert(big.end(), {kRepeat, 255, '#'});
  DecodePackedImage(big);  // 2560 cells: the last 560 are dropped
  EXPECT_EQ(m.screen.Get(24, 79).ch, '#');
  DecodePackedImage(std::vector<uint8_t>{kRepeat, 5});  // cut short
  DecodePackedImage(std::vector<uint8_t>{kBlanks});
}

TEST(TitleScreen, LogoVersionAndWait) {
  plat::Machine m;
  m.screen.Clear(0x4F);
  ShowTitleScreen(true);
  EXPECT_EQ(m.screen.RowText(21).substr(59, 8), "Ver 2.00");
  EXPECT_EQ(m.screen.Get(21, 59).attr, 0x07);
  EXPECT_GE(m.clock->NowMs(), 2000u);
  EXPECT_TRUE(m.screen.CursorVisible());
  bool found = false;
  for (int r = 0; r < 25; ++r) {
    size_t at = m.screen.RowText(r).find("Tessvaldrine Link");
    if (at != std::string::npos) {
      found = true;
      EXPECT_EQ(m.screen.Get(r, static_cast<int>(at)).attr, 0x1F);
      // Framed: a double vertical line on both sides.
      std::string row = m.screen.RowText(r);
      EXPECT_EQ(static_cast<uint8_t>(row[20]), 0xBA);
      EXPECT_EQ(static_cast<uint8_t>(row[59]), 0xBA);
    }
  }
  EXPECT_TRUE(found);
  // Every row inside the frame is exactly as wide as the frame.
  for (int r = 9; r <= 13; ++r) {
    EXPECT_EQ(m.screen.Get(r, 20).ch, 0xBA) << r;
    EXPECT_EQ(m.screen.Get(r, 59).ch, 0xBA) << r;
    EXPECT_EQ(m.screen.Get(r, 60).ch, 0xB1) << r;
  }
  EXPECT_EQ(m.screen.Get(0, 0).attr, 0x07) << "cleared in the terminal colour";
}

TEST(TitleScreen, WithoutTheLogoUnderAMultitasker) {
  plat::Machine m;
  ShowTitleScreen(false);
  for (int r = 0; r < 25; ++r)
    if (r != 21) {
      EXPECT_EQ(m.screen.RowText(r), std::string(80, ' ')) << r;
    }
  EXPECT_EQ(m.screen.RowText(21).substr(59, 8), "Ver 2.00");
}

}  // namespace
