// Autologon scripts: text files of line commands (WAITFOR, SENDTXT, SENDKEY,
// DELAY, DOSHELL) run on the port right after a connection from the phone
// directory. Any other line is a comment.
#pragma once
#include <string>
#include <string_view>

class ComPort;

// The longest DELAY carried out, in seconds; larger values wait this long.
constexpr int32_t kMaxScriptDelay = 3600;
constexpr int32_t kWaitForTicks = 364;  // about 20 seconds

// The script file a directory entry's script field names: trailing blanks
// off, "SCR" added when there is no extension, at most 12 characters.
std::string ScriptFileName(std::string_view field);
// Runs one line of a script on the port.
void RunScriptLine(ComPort& port, std::string_view line);
// Runs the named script on the port; a missing file is skipped in silence.
void RunScriptFile(ComPort& port, std::string_view field);
// The script of the last dialed entry on the application's port.
void RunScript();
