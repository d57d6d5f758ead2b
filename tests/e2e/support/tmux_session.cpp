#include "tmux_session.h"


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {

namespace {

constexpr int kTmuxCommandTimeoutMs = 10000;

std::atomic<int> g_counter{0};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Our environment without TMUX (a test run inside tmux must not reach the user's server).
std::vector<std::string> TmuxEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_PANE=", 10) != 0) env.emplace_back(*e);
  return env;
}

}  // namespace

TmuxSession::TmuxSession() {
  socket_ = "tvtest-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  config_ = "/tmp/" + socket_ + ".conf";
  status_file_ = "/tmp/" + socket_ + ".status";
}

TmuxSession::~TmuxSession() {
  Kill();
  std::remove(config_.c_str());
  std::remove(status_file_.c_str());
}

int TmuxSession::Tmux(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = TmuxEnvironment();
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = 0;
  auto argp = Pointers(argv);
  auto envp = Pointers(env);
  int err = posix_spawnp(&pid, "tmux", &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string captured, errors;
  if (err == 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTmuxCommandTimeoutMs);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) {
        kill(pid, SIGKILL);
        errors += "tmux command timed out";
        break;
      }
      if (poll(fds, 2, left) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          fds[i].fd = -1;
          --open_fds;
        } else {
          (i == 0 ? captured : errors).append(buf, static_cast<size_t>(n));
        }
      }
    }
  } else {
    errors = std::string("cannot run tmux: ") + std::strerror(err);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = -1;
  if (err == 0) {
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  if (out) *out = captured;
  last_error_ = errors;
  return status;
}

bool TmuxSession::Start(const std::vector<std::string>& argv, const SessionOptions& options) {
  if (running_ || argv.empty()) return false;
  {
    std::ofstream conf(config_);
    conf << "set -g remain-on-exit on\n"
            "set -g status off\n"
            "set -g default-terminal \""
         << options.term
         << "\"\n"
            "set -g history-limit 200\n"
            "set -g escape-time 0\n";
  }
  std::vector<std::string> args = {"new-session", "-d", "-s", "main", "-x", std::to_string(options.cols),
                                   "-y", std::to_string(options.rows)};
  if (!options.dir.empty()) {
    args.push_back("-c");
    args.push_back(options.dir);
  }
  for (const auto& [name, value] : options.env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // A program that keeps its files in the user's configuration directory
  // keeps them in the test's folder, never in the home of whoever runs it.
  bool xdg_given = false;
  for (const auto& entry : options.env) xdg_given = xdg_given || entry.first == "XDG_CONFIG_HOME";
  if (!xdg_given && !options.dir.empty()) {
    args.push_back("-e");
    args.push_back("XDG_CONFIG_HOME=" + options.dir + "/.config");
  }
  // tmux sometimes loses the exit status of a pane (it marks the pane dead
  // on the end of its output and misses the child's status), so a small
  // shell runs the program and writes its status to a file. The program and
  // its arguments reach it as positional parameters, never as shell text.
  std::remove(status_file_.c_str());
  args.push_back("/bin/sh");
  args.push_back("-c");
  args.push_back("\"$@\"; printf '%s' \"$?\" > \"$0\"");
  args.push_back(status_file_);
  args.insert(args.end(), argv.begin(), argv.end());
  if (Tmux(args) != 0) return false;
  running_ = true;
  return true;
}

void TmuxSession::KeepEscapeAlone() {
  if (!escape_last_) return;
  escape_last_ = false;
  std::this_thread::sleep_until(escape_sent_ + std::chrono::milliseconds(300));
}

bool TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  KeepEscapeAlone();
  std::vector<std::string> args = {"send-keys", "-t", "main"};
  args.insert(args.end(), keys.begin(), keys.end());
  bool ok = Tmux(args) == 0;
  if (!keys.empty() && keys.back() == "Escape") {
    escape_last_ = true;
    escape_sent_ = std::chrono::steady_clock::now();
  }
  return ok;
}

bool TmuxSession::SendText(std::string_view text) {
  KeepEscapeAlone();
  return Tmux({"send-keys", "-t", "main", "-l", std::string(text)}) == 0;
}

bool TmuxSession::Paste(std::string_view text) {
  KeepEscapeAlone();
  std::string file = "/tmp/" + socket_ + ".paste";
  {
    std::ofstream f(file, std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) return false;
  }
  bool ok = Tmux({"load-buffer", "-b", "test-paste", file}) == 0 &&
            Tmux({"paste-buffer", "-p", "-d", "-b", "test-paste", "-t", "main"}) == 0;
  std::remove(file.c_str());
  return ok;
}

bool TmuxSession::Resize(int cols, int rows) {
  return Tmux({"resize-window", "-t", "main", "-x", std::to_string(cols), "-y", std::to_string(rows)}) == 0;
}

std::string TmuxSession::Capture(bool escapes) {
  std::string out;
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "main"};
  if (escapes) args.push_back("-e");
  Tmux(args, &out);
  return out;
}

std::vector<std::string> TmuxSession::Lines() {
  std::vector<std::string> lines;
  std::string all = Capture();
  size_t start = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    lines.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool TmuxSession::WaitForText(std::string_view text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (Capture().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string TmuxSession::Format(std::string_view format) {
  std::string out;
  Tmux({"display-message", "-p", "-t", "main", std::string(format)}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool TmuxSession::Dead() { return Format("#{pane_dead}") == "1"; }

std::optional<int> TmuxSession::WaitForExit(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in(status_file_);
    std::string text;
    if (in >> text) {
      try {
        return std::stoi(text);
      } catch (...) {
      }
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TmuxSession::Kill() {
  if (!running_) return;
  running_ = false;
  std::string socket_path = Format("#{socket_path}");
  Tmux({"kill-server"});
  if (!socket_path.empty() && socket_path.find(socket_) != std::string::npos) std::remove(socket_path.c_str());
}

namespace {
pid_t FindDescendant(pid_t pid, const std::string& name) {
  std::string p = std::to_string(pid);
  std::ifstream children("/proc/" + p + "/task/" + p + "/children");
  pid_t child = 0;
  while (children >> child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string command;
    comm >> command;
    if (command == name) return child;
    if (pid_t below = FindDescendant(child, name)) return below;
  }
  return 0;
}
}  // namespace

pid_t TmuxSession::FindProgram(const std::string& name) {
  std::string pane = Format("#{pane_pid}");
  if (pane.empty() || pane.find_first_not_of("0123456789") != std::string::npos) return 0;
  return FindDescendant(static_cast<pid_t>(std::stol(pane)), name);
}

std::string MakeTestDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       (prefix + "_" + std::to_string(::getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  return dir.string();
}

std::string CommandOutput(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HaveProgram(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void RemoveTestDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int tries = 0; tries < 40; ++tries) {
    fs::remove_all(dir, ec);
    if (!fs::exists(dir, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace e2e
