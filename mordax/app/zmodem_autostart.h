// The automatic start of ZMODEM downloads: the terminal loop hands every
// character it has received and shown to a ZmodemAutoStart; when the remote
// side sends the start of a ZRQINIT header (what only a ZMODEM sender sends,
// right after its "rz" line) while the default protocol is ZMODEM, the
// download starts, exactly as PgDn would start it. The echo of "rz" typed at
// a remote shell starts nothing: that rz waits for an upload.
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
  // completed the header's start and the download was started (and has ended).
  bool operator()(uint8_t c);

 private:
  void Restart(uint8_t c, bool afterCr);

  ScreenWriter writeScreen_;
  Starter startDownload_;
  int pads_ = 0;     // "*" seen in a row
  int matched_ = 0;  // characters after them (ZDLE, "B", "0", "0") seen in a row
  bool lastWasCr_ = false;
  bool atLineStart_ = false;  // the pads began right after a carriage return
};
