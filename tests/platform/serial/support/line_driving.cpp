#include "support/line_driving.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace line_driving {

std::string ReadUntil(LineBackend& line, const std::string& text, int ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end && got.find(text) == std::string::npos) {
    std::vector<pollfd> fds;
    line.CollectFds(fds, false);
    int wait = line.NextDeadlineMs();
    ::poll(fds.data(), fds.size(), wait < 0 || wait > 20 ? 20 : wait);
    line.Service();
    uint8_t buf[4096];
    for (size_t n; (n = line.Read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
  }
  return got;
}

void Type(LineBackend& line, const std::string& text) {
  size_t done = 0;
  for (int i = 0; i < 500 && done < text.size(); ++i) {
    done += line.Write(reinterpret_cast<const uint8_t*>(text.data()) + done, text.size() - done);
    if (done < text.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    line.Service();
  }
}

}  // namespace line_driving
