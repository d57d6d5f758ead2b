// File names as the editor keeps them: full, expanded native paths.
#pragma once
#include <string>
#include <string_view>

namespace peltro {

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

}  // namespace peltro
