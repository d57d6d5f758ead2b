#include "support/sshd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/tmux_session.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

const char* const kSshd = "/usr/sbin/sshd";

uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Listening(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

bool KeyGen(const std::string& file) {
  return std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

SshdServer::~SshdServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) RemoveTestDir(dir_);
}

bool SshdServer::Start(std::string& why) {
  if (::access(kSshd, X_OK) != 0) {
    why = "skip: no OpenSSH server (scripts/setup.sh installs openssh-server)";
    return false;
  }
  dir_ = MakeTestDir("sshd");
  home_ = dir_ + "/home";
  fs::create_directories(home_ + "/.ssh");
  if (passwd* pw = ::getpwuid(::getuid())) user_ = pw->pw_name;
  if (!KeyGen(dir_ + "/host_key") || !KeyGen(dir_ + "/user_key")) {
    why = "ssh-keygen failed";
    return false;
  }
  fs::copy_file(dir_ + "/user_key.pub", dir_ + "/authorized_keys");
  if (user_key_) {
    fs::copy_file(dir_ + "/user_key", home_ + "/.ssh/id_ed25519");
    fs::copy_file(dir_ + "/user_key.pub", home_ + "/.ssh/id_ed25519.pub");
  }
  if (::getuid() == 0) fs::create_directories("/run/sshd");  // the server's privilege-separation directory
  port_ = FreeLoopbackPort();
  {
    std::ofstream conf(dir_ + "/sshd_config");
    conf << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_ << "/host_key"
         << "\nAuthorizedKeysFile " << dir_ << "/authorized_keys\nPidFile " << dir_ << "/sshd.pid"
         << "\nStrictModes no\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
            "PermitRootLogin yes\nPrintMotd no\nPrintLastLog no\nAcceptEnv none\n";
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string conf = dir_ + "/sshd_config", log = dir_ + "/sshd.log";
    ::execl(kSshd, kSshd, "-D", "-e", "-f", conf.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (Listening(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = (::getuid() != 0 ? "skip: sshd would not start for this user: " : "sshd did not start: ") + Log();
  return false;
}

std::string SshdServer::Address() const {
  return "ssh:" + user_ + "@127.0.0.1:" + std::to_string(port_);
}

std::string SshdServer::Log() const { return Slurp(dir_ + "/sshd.log"); }

}  // namespace e2e
