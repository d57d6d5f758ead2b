#include "mordax/term/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mordax/ui/message_line.h"
#include "mordax/ui/prompts.h"
#include "mordax/ui/text_window.h"
#include "platform/dosfs.h"
#include "platform/machine.h"

std::unique_ptr<CaptureFile> Capture;
std::string GrabFileName = "SCREEN.CAP";

namespace {

int IoResult(int err) { return plat::dos::ErrorFromErrno(err); }

bool WriteAll(int fd, const uint8_t* data, size_t n, int& status) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      status = IoResult(errno);
      return false;
    }
    if (w == 0) {
      status = 101;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

CaptureFile::CaptureFile(uint16_t size) : size_(size), buffer_(new uint8_t[size]) {}

CaptureFile::~CaptureFile() {
  if (open_) Close();
  Watch(false);
}

void CaptureFile::Watch(bool on) {
  plat::EventPump* pump = plat::HasMachine() ? &plat::M().pump : nullptr;
  if (pump_ && (!on || pump_ != pump)) {
    if (pump_ == pump) pump_->Remove(this);
    pump_ = nullptr;
  }
  if (on && !pump_ && pump) {
    pump->Add(this);
    pump_ = pump;
  }
}

void CaptureFile::Service() {
  if (count_ > 0 && NextDeadlineMs() == 0) Flush();
}

int CaptureFile::NextDeadlineMs() {
  if (count_ == 0 || !plat::HasMachine()) return -1;
  uint64_t now = plat::M().clock->NowMs();
  uint64_t due = first_waiting_ms_ + kFlushDelayMs;
  return due > now ? static_cast<int>(due - now) : 0;
}

bool CaptureFile::Open(std::string_view name, bool append) {
  name_ = std::string(name.substr(0, 79));
  std::string path = plat::dos::Resolve(name_);
  count_ = 0;
  int flags = append ? (O_WRONLY | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  status_ = fd_ < 0 ? IoResult(errno) : 0;
  open_ = status_ == 0;
  Watch(open_);
  return open_;
}

void CaptureFile::Put(uint8_t c) {
  if (count_ == 0 && plat::HasMachine()) first_waiting_ms_ = plat::M().clock->NowMs();
  buffer_[count_++] = c;
  if (count_ >= size_) Flush();
}

void CaptureFile::Flush() {
  if (count_ == 0) return;
  int status = 0;
  if (fd_ >= 0) WriteAll(fd_, buffer_.get(), count_, status);
  status_ = status;
  count_ = 0;
}

void CaptureFile::Close() {
  Flush();
  int status = status_;
  if (fd_ >= 0 && ::close(fd_) != 0 && status == 0) status = IoResult(errno);
  fd_ = -1;
  status_ = status;
  open_ = false;
  Watch(false);
}

void ToggleCapture() {
  if (!Capture) return;
  if (Capture->open()) {
    if (!AskYesNo("Close the capture file? ", 'Y')) return;
    Capture->Close();
    if (Capture->status() == 0) {
      FlashMessage(Capture->name() + " closed", 1000);
    } else {
      ShowMessage("Error " + std::to_string(Capture->status()) + " closing " + Capture->name(), true, true);
      DrawStatusLine();
    }
    return;
  }
  std::string name = "CAPTURE.FIL";
  if (!PromptLine("Enter capture file name: ", 50, name)) return;
  bool append = false;
  if (plat::dos::Exists(name)) {
    append = AskYesNo(name + " exists, append? ", 'Y');
    if (!append && !AskYesNo("Overwrite it? ", 'N')) return;
  }
  if (Capture->Open(name, append)) {
    FlashMessage("File capture now enabled to " + name, 1000);
  } else {
    ShowMessage("Error " + std::to_string(Capture->status()) + " opening " + name, true, true);
    DrawStatusLine();
  }
}

void GrabScreen() {
  std::string name = GrabFileName;
  if (!PromptLine("Capture Screen to : ", 60, name)) return;
  GrabFileName = name;
  std::string path = plat::dos::Resolve(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  if (ok) {
    const plat::TextScreen& screen = plat::M().screen;
    int status = 0;
    for (int row = 0; row < plat::kScreenRows && ok; ++row) {
      std::string line = screen.RowText(row) + "\r\n";
      ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(line.data()), line.size(), status);
    }
    if (::close(fd) != 0) ok = false;
  }
  if (!ok) FlashMessage("Error grabbing screen to " + name, 1500);
}
