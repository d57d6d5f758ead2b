// The automatic start of ZMODEM downloads: the terminal loop hands every
// character it has received and shown to a ZmodemAutoStart; when the remote
// side sends "rz" and a carriage return (what a ZMODEM sender sends to start
// a receiver) while the default protocol is ZMODEM, the echoed "rz" is erased
// and the download starts, exactly as PgDn would start it.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

class ZmodemAutoStart {
 public:
  using ScreenWriter = std::function<void(std::string_view text)>;
  using Starter = std::function<void()>;

  // writeScreen: the terminal's own output (where the erasing text goes).
  // startDownload: by default DownloadCommand('5').
  explicit ZmodemAutoStart(ScreenWriter writeScreen, Starter startDownload = {});

  // One received character, after ReceiveChar has shown it. True when it
  // completed "rz" CR and the download was started (and has ended).
  bool operator()(uint8_t c);

 private:
  ScreenWriter writeScreen_;
  Starter startDownload_;
  int matched_ = 0;  // characters of "rz\r" seen in a row
};
