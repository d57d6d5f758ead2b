#include "platform/exec.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "platform/dosfs.h"
#include "platform/exit_steps.h"

extern char** environ;

namespace plat {

namespace {

struct TerminalHandover {
  std::function<void()> suspend, resume;
};
TerminalHandover& Handover() {
  static auto* h = new TerminalHandover;  // still there for exit steps
  return *h;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FindInDir(const std::string& dir, std::string_view name, NameMatch match) {
  std::string exact = dos::JoinPath(dir, name);
  if (IsExecutableFile(exact)) return exact;
  if (match == NameMatch::kExact) return {};
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  const std::string candidates[] = {std::string(name), std::string(name) + ".sh", std::string(name) + ".bat"};
  int best = 3;
  while (dirent* e = readdir(d)) {
    for (int i = 0; i < best; ++i)
      if (dos::SameNameCaseBlind(e->d_name, candidates[i])) {
        std::string path = dos::JoinPath(dir, e->d_name);
        if (IsExecutableFile(path)) {
          found = path;
          best = i;
        }
        break;
      }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string CommandInterpreter() {
  for (const char* var : {"COMSPEC", "SHELL"}) {
    const char* v = std::getenv(var);
    if (v && *v) return dos::Resolve(v);
  }
  return "/bin/sh";
}

std::vector<std::string> InterpreterArgv(std::string_view params) {
  std::vector<std::string> argv{CommandInterpreter()};
  size_t start = params.find_first_not_of(' ');
  if (start == std::string_view::npos) return argv;
  params = params.substr(start);
  if (params.size() >= 2 && params[0] == '/' && (params[1] == 'C' || params[1] == 'c') &&
      (params.size() == 2 || params[2] == ' ')) {
    params = params.substr(2);
    size_t cmd = params.find_first_not_of(' ');
    params = cmd == std::string_view::npos ? std::string_view{} : params.substr(cmd);
  }
  if (params.empty()) return argv;
  argv.push_back("-c");
  argv.emplace_back(params);
  return argv;
}

std::string FindProgram(std::string_view name, const std::vector<std::string>& extra_dirs, NameMatch match) {
  if (name.empty()) return {};
  if (name.find_first_of("/\\") != std::string_view::npos) {
    std::string path = dos::Resolve(name);
    return IsExecutableFile(path) ? path : std::string{};
  }
  std::vector<std::string> dirs = extra_dirs;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    dirs.emplace_back(dir.empty() ? "." : dir);  // an empty PATH entry is the current directory
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  for (const std::string& dir : dirs) {
    std::string found = FindInDir(dir, name, match);
    if (!found.empty()) return found;
  }
  return {};
}

ExecResult RunProgram(const std::vector<std::string>& argv, const ExecOptions& options) {
  ExecResult result;
  if (argv.empty() || argv[0].empty()) {
    result.dos_error = dos::kFileNotFound;
    return result;
  }
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    program = FindProgram(program);
    if (program.empty()) {
      result.dos_error = dos::kFileNotFound;
      return result;
    }
  }
  if (!options.dir.empty() && !dos::IsDirectory(options.dir)) {
    result.dos_error = dos::kPathNotFound;
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH, SIGALRM, SIGSEGV, SIGBUS,
                SIGFPE, SIGILL, SIGABRT})
    sigaddset(&defaults, s);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dos::Resolve(options.dir).c_str());

  bool hand = options.hand_terminal && Handover().suspend && Handover().resume;
  if (hand) Handover().suspend();
  // Ctrl-C in the child reaches us too (same process group); it is the child's.
  IgnoreInterrupts(true);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  if (err == 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    result.started = true;
    if (r == pid) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    result.dos_error = err == ENOENT ? dos::kFileNotFound : dos::ErrorFromErrno(err);
  }
  IgnoreInterrupts(false);
  if (hand) Handover().resume();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return result;
}

ExecResult RunCommandLine(std::string_view command_line, const ExecOptions& options) {
  std::vector<std::string> argv{CommandInterpreter()};
  if (command_line.find_first_not_of(' ') != std::string_view::npos) {
    argv.push_back("-c");
    argv.emplace_back(command_line);
  }
  return RunProgram(argv, options);
}

std::string OwnProgramDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash == 0 ? 1 : slash);
}

void SetTerminalHandover(std::function<void()> suspend, std::function<void()> resume) {
  Handover().suspend = std::move(suspend);
  Handover().resume = std::move(resume);
}

}  // namespace plat
