// The Alert: falling tones that call the user back to the screen after an
// automatic redial or a transfer, cut short by a key or a mouse button.
#pragma once

// Plays up to 9 cycles of four 33 ms tones (2999, 2399, 1799, 1199 Hz),
// stopping before a cycle when a key or a mouse button is waiting. The
// caller decides whether the alert is wanted (AlertEnabled).
void PlayAlert();
