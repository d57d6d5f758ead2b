// File names as the editor keeps them: full, expanded native paths.
#pragma once
#include <string>
#include <string_view>

namespace peltro {

// The longest path the dialogs take: what the system allows, not DOS's 79.
constexpr int kMaxPathLength = 4095;

// The full path of a name typed in DOS or native form: relative names are
// taken from the current directory, "." and ".." are folded away, and a
// component that exists only in another case is spelt as it exists. A final
// empty extension ("README.") is dropped, as DOS reads it.
std::string ExpandPath(std::string_view name);

// Directory (with its final "/"), name and extension (with its dot) of a path.
// A name that begins with a dot has no extension.
struct PathParts {
  std::string dir, name, ext;
};
PathParts SplitPath(std::string_view path);

// The file a path names once symbolic links are followed (the path itself
// when it is no link; a dangling link gives where it points).
std::string FollowLinks(const std::string& path);

// Only regular files are edited. The sentence that says what else stands under a name ("NAME is a
// directory", "... a device file", "... a FIFO"), "" for a regular file; mode is the file's st_mode. The
// second form looks at the name itself (through links), "" also when nothing is there.
std::string NotARegularFile(const std::string& name, unsigned mode);
std::string NotARegularFile(const std::string& path);

}  // namespace peltro
