#include "peltro/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/dosfs.h"

namespace peltro {

std::string ExpandPath(std::string_view name) {
  std::string path = plat::dos::ToNative(name);
  if (path.empty() || path[0] != '/') path = plat::dos::JoinPath(plat::dos::CurrentDir(), path);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  // A DOS name with an empty extension ("README.") is the name itself.
  if (!parts.empty()) {
    std::string& last = parts.back();
    while (last.size() > 1 && last.back() == '.' && last != "..") last.pop_back();
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  bool dirForm = path.size() > 1 && path.back() == '/';
  if (out.empty()) return "/";
  out = plat::dos::Resolve(out);
  if (dirForm) out += "/";
  return out;
}

std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {  // as many as the kernel follows
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<size_t>(n));
    p = target[0] == '/' ? target : SplitPath(p).dir + target;
  }
  return ExpandPath(p);
}

PathParts SplitPath(std::string_view path) {
  PathParts p;
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  p.dir = std::string(path.substr(0, nameStart));
  std::string_view file = path.substr(nameStart);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    p.name = std::string(file);
  } else {
    p.name = std::string(file.substr(0, dot));
    p.ext = std::string(file.substr(dot));
  }
  return p;
}

std::string NotARegularFile(const std::string& name, unsigned mode) {
  if (S_ISREG(mode)) return "";
  const char* kind = S_ISDIR(mode)                     ? "a directory"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device file"
                     : S_ISFIFO(mode)                  ? "a FIFO"
                     : S_ISSOCK(mode)                  ? "a socket"
                                                       : "not a regular file";
  return name + " is " + kind;
}

std::string NotARegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return NotARegularFile(path, st.st_mode);
}

}  // namespace peltro
