#include "mordax/app/zmodem_autostart.h"

#include <utility>

#include "mordax/config/config.h"
#include "mordax/xfer/transfer.h"

namespace {
constexpr char kStartString[] = "rz\r";
constexpr char kZmodemDigit = '5';
}  // namespace

ZmodemAutoStart::ZmodemAutoStart(ScreenWriter writeScreen, Starter startDownload)
    : writeScreen_(std::move(writeScreen)), startDownload_(std::move(startDownload)) {
  if (!startDownload_) startDownload_ = [] { DownloadCommand(kZmodemDigit); };
}

bool ZmodemAutoStart::operator()(uint8_t c) {
  if (DefaultProtocol != kZmodemDigit) {
    matched_ = 0;
    return false;
  }
  if (c == static_cast<uint8_t>(kStartString[matched_])) {
    ++matched_;
  } else {
    matched_ = c == 'r' ? 1 : 0;
    return false;
  }
  if (matched_ < 3) return false;
  matched_ = 0;
  // The r and z were shown as they came; take them off the screen again.
  if (writeScreen_) writeScreen_("\b\b  \b\b");
  startDownload_();
  return true;
}
