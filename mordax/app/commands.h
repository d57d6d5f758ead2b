// Where the commands of the other subsystems are hung on the terminal's hot
// keys and hooks (SetHotKeyCommand, Terminal(), TransferRunningHook,
// CloseCaptureHook). Called once at start-up, before the TerminalLoop.
#pragma once

void InstallTerminalCommands();
