// Alt-C: the split-screen chat mode over the terminal.
#pragma once

// Turns chat mode on (line feeds and local echo on, the two chat windows
// open) or off (the settings from before put back, the windows closed).
void ToggleChat();
// Installs the terminal's chat hooks; called once at start-up.
void InstallChatHooks();
