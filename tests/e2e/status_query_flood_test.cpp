// The real mordax binary on a raw TCP line to a host that asks where the
// cursor is and what the terminal is, over and over, and never reads the
// answers: the keyboard stays quick and the text keeps coming, under either
// emulation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string kMordax = TV_BINARY_DIR "/bin/mordax";

// Listens on a free port; once MORDAX connects, sends queries until told its
// last words, then sends those and keeps the connection, reading nothing.
class AskingHost {
 public:
  AskingHost() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~AskingHost() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  // The text to end the queries with.
  void Say(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    last_words_ = text;
  }
  size_t sent() const { return sent_; }

 private:
  void Run() {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd < 0) return;
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string asks;
    for (int i = 0; i < 200; ++i) asks += "\x1b[6n\x1b[c";
    while (!stop_) {
      std::string out = asks;
      bool last = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!last_words_.empty()) {
          out += last_words_;
          last = true;
        }
      }
      size_t at = 0;
      while (!stop_ && at < out.size()) {
        ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
          at += static_cast<size_t>(n);
          sent_ += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
          stop_ = true;
        } else {
          pollfd p{fd, POLLOUT, 0};
          poll(&p, 1, 50);
        }
      }
      if (last) break;
    }
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(fd);
  }
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string last_words_;
  std::atomic<size_t> sent_{0};
};

class StatusQueryFloodE2E : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { dir_ = e2e::MakeTestDir("mordax_query_flood"); }
  void TearDown() override { e2e::RemoveTestDir(dir_.string()); }
  fs::path dir_;
};

TEST_P(StatusQueryFloodE2E, KeysAndTextKeepComingWhileTheAnswersGoUnread) {
  std::ofstream(dir_ / "MORDAX.TRM") << "EMULATION=" << GetParam() << "\r\n";
  AskingHost asking;
  e2e::TmuxSession s;
  e2e::SessionOptions o;
  o.dir = dir_.string();
  o.env.push_back({"MORDAX_COM1", "tcp:127.0.0.1:" + std::to_string(asking.port())});
  ASSERT_TRUE(s.Start({kMordax}, o)) << s.last_error();
  ASSERT_TRUE(s.WaitForText("Phone number list.", 30000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"Escape"}));
  ASSERT_TRUE(s.WaitForText("F10=Menu", 30000)) << s.Capture();
  // Long enough for the unread answers to fill every buffer on the way back.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_GT(asking.sent(), 100000u) << "the host's queries were not read";

  // Each answer that found no room used to hold the terminal for a second.
  asking.Say("\r\nSTILL-DRAWN\r\n");
  EXPECT_TRUE(s.WaitForText("STILL-DRAWN", 10000)) << s.Capture();
  ASSERT_TRUE(s.SendKeys({"F10"}));
  EXPECT_TRUE(s.WaitForText("DialList", 8000)) << s.Capture();  // it took 13 s
}

INSTANTIATE_TEST_SUITE_P(Emulations, StatusQueryFloodE2E, ::testing::Values("VT100", "ANSI-BBS"));

}  // namespace
