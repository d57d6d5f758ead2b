// The file operations of the protocols on top of the platform's DOS-style
// files, with failures given as the I/O result numbers of the status table
// (2 file not found, 3 path not found, 5 access denied, 101 disk full, ...).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mordax/comm/status.h"
#include "mordax/xfer/protocol.h"
#include "platform/dosfs.h"

// Whole reads and writes at an offset; 0 or the I/O result.
uint16_t ReadFileAt(plat::dos::File& f, int64_t offset, uint8_t* data, int count, int& got);
uint16_t WriteFileAt(plat::dos::File& f, int64_t offset, const uint8_t* data, int count);
// The length, packed DOS time, modification time and mode of an open file.
void OpenFileFacts(plat::dos::File& f, int64_t& size, uint32_t& packed, int64_t& unixTime, uint32_t& mode);

// The path with its last component (the file name) in upper case; directories as given.
std::string UpperCaseName(std::string_view path);

struct Protocol::SearchState {
  plat::dos::Search search;
};
