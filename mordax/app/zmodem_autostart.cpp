#include "mordax/app/zmodem_autostart.h"

#include <string>
#include <utility>

#include "mordax/config/config.h"
#include "mordax/xfer/transfer.h"

namespace {
// A ZRQINIT hex header begins "**", ZDLE, "B", then its type 00. Nothing a
// shell echoes looks like it; "rz" and CR in front of it do not count, since
// they are also the echo of a user starting rz over there.
constexpr uint8_t kZpad = '*', kZdle = 0x18;
constexpr char kAfterPads[] = {static_cast<char>(kZdle), 'B', '0', '0'};
constexpr int kAfterPadsLength = sizeof kAfterPads;
constexpr char kZmodemDigit = '5';
}  // namespace

ZmodemAutoStart::ZmodemAutoStart(ScreenWriter writeScreen, Starter startDownload)
    : writeScreen_(std::move(writeScreen)), startDownload_(std::move(startDownload)) {
  if (!startDownload_) startDownload_ = [] { DownloadCommand(kZmodemDigit); };
}

void ZmodemAutoStart::Restart(uint8_t c, bool afterCr) {
  matched_ = 0;
  if (c != kZpad) {
    pads_ = 0;
    return;
  }
  if (pads_ == 0) atLineStart_ = afterCr;
  ++pads_;
}

bool ZmodemAutoStart::operator()(uint8_t c) {
  bool afterCr = lastWasCr_;
  lastWasCr_ = c == '\r';
  if (DefaultProtocol != kZmodemDigit) {
    matched_ = pads_ = 0;
    return false;
  }
  if (pads_ == 0 || c != static_cast<uint8_t>(kAfterPads[matched_])) {
    Restart(c, afterCr);
    return false;
  }
  if (++matched_ < kAfterPadsLength) return false;
  // The header's start was shown as it came; on a line of its own it (with
  // the "rz" a sender puts in front) is blanked again.
  if (writeScreen_ && atLineStart_)
    writeScreen_("\r" + std::string(static_cast<size_t>(pads_ + kAfterPadsLength), ' ') + "\r");
  matched_ = pads_ = 0;
  startDownload_();
  return true;
}
