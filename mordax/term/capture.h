// The capture file (everything received, kept in a 1024-byte buffer and
// written in blocks, and whatever waits in it once it is a second old) and
// the screen grab (the text screen appended to a file).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/idle.h"

class CaptureFile : public plat::IdleSource {
 public:
  // The longest a received byte waits in the buffer: a quiet session's file
  // is on disk a moment after the text came, not a block later.
  static constexpr uint64_t kFlushDelayMs = 1000;

  explicit CaptureFile(uint16_t size = 1024);
  ~CaptureFile() override;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // append: an existing file is written on at its end; otherwise the file is
  // created or emptied. True when open; status tells why not.
  bool Open(std::string_view name, bool append);
  void Put(uint8_t c);
  void Flush();
  void Close();

  bool open() const { return open_; }
  int status() const { return status_; }
  const std::string& name() const { return name_; }
  uint16_t count() const { return count_; }

  // The event pump flushes what has waited long enough, wherever the program waits.
  void Service() override;
  int NextDeadlineMs() override;

 private:
  void Watch(bool on);

  int fd_ = -1;
  uint16_t count_ = 0;
  uint16_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  int status_ = 0;
  std::string name_;
  bool open_ = false;
  uint64_t first_waiting_ms_ = 0;  // when the oldest byte in the buffer came
  plat::EventPump* pump_ = nullptr;  // the pump this file is a source of
};

// The run's capture file, created at start-up (none before).
extern std::unique_ptr<CaptureFile> Capture;

// The menu's "Capture": closes an open capture file, or asks for a name and opens one.
void ToggleCapture();
// Alt-G: appends every row of the screen, full width, to a file the user names.
void GrabScreen();
// The name the grab prompt offers: what the user typed last, at first "SCREEN.CAP".
extern std::string GrabFileName;
