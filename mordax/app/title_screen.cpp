#include "mordax/app/title_screen.h"

#include "mordax/app/packed_image.h"
#include "mordax/ui/text_window.h"
#include "platform/machine.h"

namespace {

using namespace packed;

// Colour codes of the image format.
constexpr uint8_t kFgCyan = 11, kFgYellow = 14, kFgWhite = 15, kFgGrey = 7, kBgBlack = 16,
                  kBgBlue = 17;
constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
                  kHoriz = 0xCD, kVert = 0xBA, kShade = 0xB1;

// A double frame of 40 columns (20 to 59) on rows 8 to 14 with the name and
// a line of what the program does, and a shaded shadow under it.
#define INDENT kBgBlack, kBlanks, 19
#define EDGE kBgBlue, kFgYellow, kVert
#define SHADOW kBgBlack, kFgGrey, kShade
#define BLANK_LINE INDENT, EDGE, kBlanks, 37, kVert, SHADOW, kNextRow
constexpr uint8_t kImage[] = {
    kNextRow, kNextRow, kNextRow, kNextRow, kNextRow, kNextRow, kNextRow, kNextRow,
    INDENT, kBgBlue, kFgYellow, kTopLeft, kRepeat, 37, kHoriz, kTopRight, kNextRow,
    BLANK_LINE,
    INDENT, EDGE, kBlanks, 10, kFgWhite,
    'T', 'e', 's', 's', 'v', 'a', 'l', 'd', 'r', 'i', 'n', 'e', ' ', 'L', 'i', 'n', 'k',
    kBlanks, 9, kFgYellow, kVert, SHADOW, kNextRow,
    BLANK_LINE,
    INDENT, EDGE, kBlanks, 1, kFgCyan,
    'T', 'e', 'r', 'm', 'i', 'n', 'a', 'l', ' ', 0xFA, ' ', 'M', 'o', 'd', 'e', 'm', ' ', 0xFA, ' ',
    'F', 'i', 'l', 'e', ' ', 't', 'r', 'a', 'n', 's', 'f', 'e', 'r', ' ',
    kBlink, kFgYellow, 0xFE, kBlink,  // a blinking square after the line
    kBlanks, 1, kVert, SHADOW, kNextRow,
    INDENT, EDGE, kBlanks, 37, kVert, SHADOW, kNextRow,
    INDENT, kBgBlue, kFgYellow, kBottomLeft, kRepeat, 37, kHoriz, kBottomRight, SHADOW, kNextRow,
    kBgBlack, kBlanks, 20, kFgGrey, kRepeat, 39, kShade,
};
#undef BLANK_LINE
#undef SHADOW
#undef EDGE
#undef INDENT

}  // namespace

std::span<const uint8_t> TitleImage() { return kImage; }

void ShowTitleScreen(bool draw_logo, const std::function<void()>& while_shown) {
  constexpr uint64_t kTitleMs = 2000;
  TextAttr = kTerminalColor;
  FullScreenWindow();
  ClrScr();
  HiddenCursor();
  if (draw_logo) DecodePackedImage(TitleImage());
  FastWrite("Ver 2.00", 22, 60, kTerminalColor);
  const uint64_t shown = plat::M().clock->NowMs();
  if (while_shown) while_shown();
  const uint64_t stood = plat::M().clock->NowMs() - shown;
  if (stood < kTitleMs) plat::DelayMs(static_cast<unsigned>(kTitleMs - stood));
  NormalCursor();
}
