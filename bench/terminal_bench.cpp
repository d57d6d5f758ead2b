// Helper of bench/terminal_bench.sh: the stream a terminal program is timed on,
// and the far side of the pseudo-terminal it reads it from.
//
//   terminal_bench make FILE MEGABYTES MARKER   writes the stream: ANSI art
//       (colours, CP437 blocks, cursor moves, clears) mixed with plain text,
//       ending with MARKER on a line of its own
//   terminal_bench feed FILE   makes a pty pair and prints the slave's name;
//       writes FILE into the master when a line arrives on standard input,
//       prints "sent" once it is all written, and holds the master until
//       standard input ends
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kWords[] = {"the",  "line",   "modem", "carrier", "download", "message", "board",
                              "sysop", "upload", "file",  "area",    "reply",    "caller",  "node"};

void AppendText(std::string& out, std::mt19937& rng) {
  int col = 0;
  for (int w = 0; w < 14; ++w) {
    const char* word = kWords[rng() % std::size(kWords)];
    size_t len = std::strlen(word);
    if (col + len + 1 >= 79) break;
    out += word;
    out += ' ';
    col += static_cast<int>(len) + 1;
  }
  out += "\r\n";
}

void AppendArt(std::string& out, std::mt19937& rng) {
  static const unsigned char kBlocks[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, 0xC4, 0xCD, 0xBA, 0xC9};
  for (int run = 0; run < 8; ++run) {
    out += "\033[" + std::to_string(rng() % 2) + ";" + std::to_string(30 + rng() % 8) + ";" +
           std::to_string(40 + rng() % 8) + "m";
    int n = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) out += static_cast<char>(kBlocks[rng() % std::size(kBlocks)]);
  }
  out += "\033[0m\r\n";
}

int Make(const char* path, long megabytes, const char* marker) {
  std::mt19937 rng(19);
  std::string out;
  size_t target = static_cast<size_t>(megabytes) * 1024 * 1024;
  out.reserve(target + 4096);
  while (out.size() < target) {
    switch (rng() % 16) {
      case 0: out += "\033[2J\033[H"; break;
      case 1: out += "\033[" + std::to_string(1 + rng() % 24) + ";" + std::to_string(1 + rng() % 70) + "H"; break;
      case 2: case 3: case 4: case 5: case 6: AppendArt(out, rng); break;
      default: AppendText(out, rng); break;
    }
  }
  out += "\033[0m\r\n";
  out += marker;
  out += "\r\n";
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

int Feed(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  std::vector<char> data;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("pty");
    return 1;
  }
  const char* slave_name = ::ptsname(master);
  // Holding the slave keeps the master writable before the program opens it;
  // raw, so that the bytes arrive as they are.
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
  termios t{};
  if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
    std::perror(slave_name);
    return 1;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  std::printf("%s\n", slave_name);
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return 0;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(master, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::perror("write");
      return 1;
    }
    done += static_cast<size_t>(w);
  }
  std::printf("sent\n");
  std::fflush(stdout);
  // The program keeps reading what is left in the pty; the master stays
  // (draining what the program sends back) until we are told to go.
  int flags = ::fcntl(0, F_GETFL);
  ::fcntl(0, F_SETFL, flags | O_NONBLOCK);
  for (;;) {
    ssize_t r = ::read(0, line, sizeof line);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) break;
    char sink[4096];
    int mflags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, mflags | O_NONBLOCK);
    while (::read(master, sink, sizeof sink) > 0) {
    }
    ::usleep(20000);
  }
  ::close(slave);
  ::close(master);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], std::atol(argv[3]), argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "feed") == 0) return Feed(argv[2]);
  std::fprintf(stderr, "usage: %s make FILE MEGABYTES MARKER | feed FILE\n", argv[0]);
  return 2;
}
