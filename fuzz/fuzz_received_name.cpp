// A name a sender puts into a file header, as every receiver translates it:
// whatever the bytes, the result is one plain name inside the receive
// directory, never a path.
#include <cstdlib>
#include <string>
#include <string_view>

#include "mordax/xfer/received_name.h"
#include "platform/dosfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sent(reinterpret_cast<const char*>(data), size);
  const std::string name = PlainReceivedName(sent);
  if (name.empty() || name.size() > 79 || name == "." || name == "..") std::abort();
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') std::abort();
  // Joined to the receive directory, in DOS form or native, it stays one name below it.
  const std::string dir = "/tmp/receive";
  const std::string path = plat::dos::ToNative(plat::dos::JoinPath(dir, name));
  if (path.compare(0, dir.size() + 1, dir + "/") != 0 || path.find('/', dir.size() + 1) != std::string::npos)
    std::abort();
  return 0;
}
