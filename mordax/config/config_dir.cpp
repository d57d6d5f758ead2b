#include "mordax/config/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dosfs.h"

namespace {
std::string g_dir;
}  // namespace

const std::string& ConfigDirectory() { return g_dir; }

void SetConfigDirectory(std::string dir) { g_dir = std::move(dir); }

std::string UserConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return plat::dos::JoinPath(xdg, "mordax");
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return plat::dos::JoinPath(plat::dos::JoinPath(home, ".config"), "mordax");
  return {};
}

void ChooseConfigDirectory(bool setup_file_named) {
  const bool here = setup_file_named || plat::dos::Exists("MORDAX.DAT") || plat::dos::Exists("MORDAX.TRM") ||
                    plat::dos::Exists("MORDAX.PHO");
  SetConfigDirectory(here ? std::string() : UserConfigDirectory());
}

std::string ConfigPath(const std::string& name) {
  if (g_dir.empty() || name.empty()) return name;
  std::string native = plat::dos::ToNative(name);
  // A drive letter or a leading separator names its own place.
  if (native[0] == '/') return name;
  return plat::dos::JoinPath(g_dir, name);
}

bool EnsureConfigDirectory() {
  if (g_dir.empty()) return true;
  std::string path;
  for (size_t from = 0; from <= g_dir.size();) {
    size_t slash = g_dir.find('/', from + 1);
    path = g_dir.substr(0, slash);
    if (!path.empty() && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    from = slash;
  }
  return plat::dos::IsDirectory(g_dir);
}

std::string ConfigDirectoryShown() {
  std::string dir = g_dir.empty() ? plat::dos::CurrentDir() : g_dir;
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h.size() > 1 && (dir == h || dir.compare(0, h.size() + 1, h + "/") == 0)) dir = "~" + dir.substr(h.size());
  return dir;
}
