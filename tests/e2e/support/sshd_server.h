// A real OpenSSH server for a test: its own host key and a user key made in a
// private folder, a test-only sshd_config on a free port of 127.0.0.1, and a
// home folder (home()) whose .ssh holds the user's key, for the client side's
// HOME. Password logins are offered too; no password given is ever right.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace e2e {

class SshdServer {
 public:
  SshdServer() = default;
  ~SshdServer();  // stops the server and removes its folder
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  // Starts it; false with the reason in why (no sshd: why starts with "skip").
  bool Start(std::string& why);
  // The user key is left out of the home folder: only a password could log in.
  void WithoutUserKey() { user_key_ = false; }

  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  // "ssh:user@127.0.0.1:port"
  std::string Address() const;
  const std::string& home() const { return home_; }
  std::string Log() const;

 private:
  std::string dir_, home_, user_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool user_key_ = true;
};

}  // namespace e2e
