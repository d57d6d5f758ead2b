// The terminal's own features hung on its hot keys and hooks: the capture
// file, the screen grab, chat mode, host mode and the alert tones.
#pragma once

// Creates the capture file object and installs the hot keys and hooks.
void InstallTerminalFeatures();
