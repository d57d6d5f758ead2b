// Selecting text in the VT emulation's TerminalWindow with the mouse: a drag
// with the left button marks the text (shown inverted), and its release
// copies it to the system clipboard through the user's terminal (OSC 52,
// where the terminal allows it). A click without a drag selects nothing.
// Under the ANSI-BBS emulation the left button keeps its designed use.
#pragma once

// A mouse report (xterm's code, at a 1-based screen cell); true when the
// selection took it.
bool SelectionMouse(int code, bool release, int col, int row);
bool Selecting();
// Ends a selection without copying (the host's output is coming).
void CancelSelection();
