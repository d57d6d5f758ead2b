// Generated streams of the edits full-screen programs make, and what a second
// independent emulator (libvterm) and MORDAX's VtEmulator make of them, for
// the differential test against tmux and libvterm.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/vt_reference.h"

namespace vtref {

// A seeded stream of edits on the 80x24 screen: text runs that wrap at the
// right edge, cursor moves, insert/delete of characters and lines, erases,
// scrolling regions, index and reverse index, scroll up/down, tabs, saved
// cursors and the alternate screen (entered and left in turn, as programs
// do). It starts from a cleared screen.
std::string EditStream(uint32_t seed, int edits);

// The 24 rows (trailing blanks cut) and the cursor after the bytes.
ReferenceScreen PlayToLibvterm(const std::string& bytes);
ReferenceScreen PlayToVtEmulator(const std::string& bytes);

}  // namespace vtref
