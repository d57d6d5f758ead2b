// Names that a sender puts into a file header are outside input. This turns
// one into a plain file name that can only land inside the receive directory.
#pragma once
#include <string>
#include <string_view>

// The last component of the sender's name: everything up to the last "/",
// "\" or ":" (directories, drive letters) is dropped, control characters and
// DEL are removed, and an empty result, "." or ".." becomes "NONAME". At most
// 79 characters are kept, the extension first when it has to be shortened.
std::string PlainReceivedName(std::string_view senderName);
