#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/serial/line_terminal.h"
#include "platform/serial/lines.h"

namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr int kPasswordTries = 3;
// The most handed to libssh at once: it holds what the socket does not take
// yet, and takes no more until that has gone.
constexpr size_t kWriteChunk = 16384;

// Forgets a secret the moment it has been used.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::string Fingerprint(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return "(no key)";
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  std::string text = "(no key)";
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
    if (char* f = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len)) {
      text = f;
      ssh_string_free_char(f);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return text;
}

}  // namespace

bool ParseSshAddress(std::string_view text, SshAddress& address, std::string& error) {
  SshAddress a;
  std::string_view rest = text;
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    a.user = std::string(rest.substr(0, at));
    rest = rest.substr(at + 1);
  }
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {  // [2001:db8::1]:22
    size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      error = "bad ssh address: " + std::string(text);
      return false;
    }
    a.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
    else if (!rest.empty()) a.host.clear();
  } else if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    a.host = std::string(rest.substr(0, colon));
    port = rest.substr(colon + 1);
  } else {
    a.host = std::string(rest);
  }
  if (!port.empty()) {
    char* end = nullptr;
    std::string p(port);
    long v = std::strtol(p.c_str(), &end, 10);
    if (*end != '\0' || v < 1 || v > 65535) {
      error = "bad ssh port: " + p;
      return false;
    }
    a.port = static_cast<uint16_t>(v);
  }
  if (a.host.empty() || (at != std::string_view::npos && a.user.empty())) {
    error = "bad ssh address: " + std::string(text) + " (ssh:user@host[:port])";
    return false;
  }
  address = a;
  return true;
}

SshLine::SshLine(SshAddress address, int connected_fd) : address_(std::move(address)), socket_fd_(connected_fd) {}

SshLine::~SshLine() {
  SshLine::Close();
  delete static_cast<ssh_callbacks_struct*>(callbacks_);
}

std::string SshLine::Name() const {
  std::string name = "ssh:";
  if (!address_.user.empty()) name += address_.user + "@";
  return name + HostName();
}

std::string SshLine::HostName() const {
  return address_.host + (address_.port != 22 ? ":" + std::to_string(address_.port) : "");
}

void SshLine::Close() {
  if (channel_) {
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
    channel_ = nullptr;
  }
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  socket_fd_ = -1;  // the session closed it
  connected_ = false;
}

bool SshLine::Fail(std::string& error, const std::string& why) {
  if (&error != &why) error = why;
  Close();
  return false;
}

bool SshLine::Open(std::string& error) {
  fault_ = LineFault::kNone;
  ended_ = false;
  refusal_.clear();
  // A line that makes its own connection (the port's mapping) stays open when
  // the user turns the host down, to be connected again; the modem's call ends.
  const bool own_connection = socket_fd_ < 0;
  session_ = ssh_new();
  if (!session_) return Fail(error, "cannot start an SSH session");
  ssh_options_set(session_, SSH_OPTIONS_HOST, address_.host.c_str());
  unsigned int port = address_.port;
  ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
  if (!address_.user.empty()) ssh_options_set(session_, SSH_OPTIONS_USER, address_.user.c_str());
  // Keys and known_hosts in $HOME/.ssh, where the user keeps them.
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string dir = std::string(home) + "/.ssh";
    ssh_options_set(session_, SSH_OPTIONS_SSH_DIR, dir.c_str());
  }
  long timeout = kConnectTimeoutSeconds;
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
  if (socket_fd_ >= 0) ssh_options_set(session_, SSH_OPTIONS_FD, &socket_fd_);
  if (ssh_connect(session_) != SSH_OK)
    return Fail(error, "cannot connect to " + Name() + ": " + ssh_get_error(session_));
  if (!CheckHostKey(error) || !Authenticate(error)) {
    if (!own_connection || refusal_.empty()) return Fail(error, error);
    Close();
    ended_ = true;
    return true;
  }

  channel_ = ssh_channel_new(session_);
  const LineTerminal& t = CurrentLineTerminal();
  if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK ||
      ssh_channel_request_pty_size(channel_, t.type.c_str(), t.cols, t.rows) != SSH_OK ||
      ssh_channel_request_shell(channel_) != SSH_OK)
    return Fail(error, "the host refused a terminal session: " + std::string(ssh_get_error(session_)));
  // From here on no call waits for the host: one that stops reading must not
  // hold the terminal. libssh keeps what the socket refuses; Write bounds that.
  ssh_set_blocking(session_, 0);
  if (socket_t fd = ssh_get_fd(session_); fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  connected_ = true;
  return true;
}

bool SshLine::CheckHostKey(std::string& error) {
  const std::string fingerprint = Fingerprint(session_);
  switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
      return true;
    case SSH_KNOWN_HOSTS_CHANGED:
      error = "HOST KEY CHANGED for " + address_.host + " (now " + fingerprint +
              "): refused. If the host was reinstalled, remove its old key from ~/.ssh/known_hosts.";
      return false;
    case SSH_KNOWN_HOSTS_OTHER:
      error = "HOST KEY CHANGED for " + address_.host + ": it now offers another kind of key (" + fingerprint +
              "): refused.";
      return false;
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
      const LinePrompts& ask = CurrentLinePrompts();
      if (!ask.yes_no || !ask.yes_no("The host " + HostName() + " is not known yet. Its key is " + fingerprint +
                                     ". Trust it? ")) {
        error = refusal_ = "Host key of " + HostName() + " not trusted: not connected.";
        return false;
      }
      if (ssh_session_update_known_hosts(session_) != SSH_OK) {
        error = std::string("cannot record the host key in ~/.ssh/known_hosts: ") + ssh_get_error(session_);
        return false;
      }
      return true;
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      error = std::string("cannot check the host key: ") + ssh_get_error(session_);
      return false;
  }
}

// A key file's passphrase, asked on the prompt line when libssh needs it.
int SshLine::AskPassphrase(const char* prompt, char* buf, size_t len, int echo, int verify, void* userdata) {
  (void)prompt, (void)echo, (void)verify;
  auto* self = static_cast<SshLine*>(userdata);
  const LinePrompts& ask = CurrentLinePrompts();
  std::string secret;
  std::string key = "the key";
  char* identity = nullptr;
  if (ssh_userauth_publickey_auto_get_current_identity(self->session_, &identity) == SSH_OK && identity) {
    key = identity;
    ssh_string_free_char(identity);
  }
  std::string question = "Passphrase for " + key + ": ";
  if (!ask.secret || !ask.secret(question, secret) || secret.size() + 1 > len) {
    Wipe(secret);
    return -1;
  }
  std::memcpy(buf, secret.c_str(), secret.size() + 1);
  Wipe(secret);
  return 0;
}

bool SshLine::Authenticate(std::string& error) {
  int rc = ssh_userauth_none(session_, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return true;
  const int methods = ssh_userauth_list(session_, nullptr);
  if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
    // The agent first, then the key files; an encrypted one asks for its passphrase.
    // The session keeps the callbacks for its life, so they live as long as the line.
    if (!callbacks_) callbacks_ = new ssh_callbacks_struct{};
    auto* callbacks = static_cast<ssh_callbacks_struct*>(callbacks_);
    *callbacks = ssh_callbacks_struct{};
    callbacks->userdata = this;
    callbacks->auth_function = &SshLine::AskPassphrase;
    ssh_callbacks_init(callbacks);
    ssh_set_callbacks(session_, callbacks);
    rc = ssh_userauth_publickey_auto(session_, nullptr, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return true;
  }
  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    const LinePrompts& ask = CurrentLinePrompts();
    const std::string who = (address_.user.empty() ? std::string() : address_.user + "@") + HostName();
    for (int i = 0; i < kPasswordTries && ask.secret; ++i) {
      std::string password;
      if (!ask.secret(std::string(i > 0 ? "Password refused. " : "") + "Password for " + who + ": ", password)) break;
      rc = ssh_userauth_password(session_, nullptr, password.c_str());
      Wipe(password);
      if (rc == SSH_AUTH_SUCCESS) return true;
    }
  }
  error = refusal_ = "The host " + HostName() + " did not accept the login.";
  return false;
}

size_t SshLine::Read(uint8_t* buf, size_t max) {
  if (!connected_) return 0;
  int n = ssh_channel_read_nonblocking(channel_, buf, static_cast<uint32_t>(max), 0);
  if (n > 0) return static_cast<size_t>(n);
  if (n == SSH_ERROR || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
    connected_ = false;
    ended_ = true;  // the shell ended: Reconnect makes a new session
  }
  return 0;
}

size_t SshLine::Write(const uint8_t* buf, size_t n) {
  if (!connected_) return 0;
  // What libssh still holds goes first; while the host takes none of it, the
  // UART keeps the rest.
  if (!FlushPending()) return 0;
  // Never more than the host's window takes.
  uint32_t room = ssh_channel_window_size(channel_);
  if (room == 0) {
    ssh_channel_poll(channel_, 0);  // lets a window adjustment in
    room = ssh_channel_window_size(channel_);
    if (room == 0) return 0;
  }
  int w = ssh_channel_write(channel_, buf, static_cast<uint32_t>(std::min({n, size_t{room}, kWriteChunk})));
  if (w == SSH_ERROR) return WriteFailed();
  return w > 0 ? static_cast<size_t>(w) : 0;
}

bool SshLine::FlushPending() {
  if (!(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) return true;
  if (ssh_blocking_flush(session_, 0) == SSH_ERROR) {
    WriteFailed();
    return false;
  }
  ssh_channel_poll(channel_, 0);  // the session's flags come up to date only with a poll
  return !(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING);
}

void SshLine::Service() {
  // What libssh holds of its own (a window change, its replies) goes out as the
  // socket takes it, also when nothing of ours follows: else the descriptor's
  // room would wake the wait again and again.
  if (connected_) FlushPending();
}

size_t SshLine::WriteFailed() {
  connected_ = false;
  fault_ = LineFault::kWrite;
  return 0;
}

uint8_t SshLine::ModemStatus() { return connected_ ? (kLineCts | kLineDsr | kLineDcd) : 0; }

void SshLine::SendBreak() {
  if (connected_) ssh_channel_request_send_break(channel_, 250);
}

void SshLine::WindowSizeChanged() {
  // A window change asks for no reply: the session goes on without waiting.
  const LineTerminal& t = CurrentLineTerminal();
  if (!connected_) return;
  ssh_channel_change_pty_size(channel_, t.cols, t.rows);
}

void SshLine::CollectFds(std::vector<pollfd>& fds, bool want_write) {
  if (!connected_) return;
  socket_t fd = ssh_get_fd(session_);
  // POLLOUT too while libssh holds bytes the socket has not taken yet.
  want_write = want_write || (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING);
  if (fd >= 0) fds.push_back({fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0});
}

// Data libssh has already read from the socket shows on no descriptor.
int SshLine::NextDeadlineMs() { return connected_ && ssh_channel_poll(channel_, 0) > 0 ? 0 : -1; }
