// A received name that holds malformed UTF-8 keeps its bytes as they came:
// an overlong "/" (C0 AF, E0 80 AF) is no separator, so the name stays one
// plain name in the receive directory, and the screen shows the bytes as '?'.
#include <gtest/gtest.h>

#include "mordax/xfer/received_name.h"
#include "platform/cp437.h"

namespace {

TEST(ReceivedNameUtf8, MalformedSequencesKeepTheirBytes) {
  struct Case {
    const char* what;
    std::string sender;
  };
  for (const Case& c : {Case{"overlong slash", "up\xC0\xAF" "x.txt"},
                        Case{"overlong slash, 3 bytes", "up\xE0\x80\xAF" "x.txt"},
                        Case{"overlong dot dot", "\xC0\xAE\xC0\xAE"},
                        Case{"surrogate", "a\xED\xA0\x80" "b.txt"},
                        Case{"past U+10FFFF", "a\xF4\x90\x80\x80" "b.txt"},
                        Case{"cut sequence", "name\xE2\x82"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlainReceivedName(c.sender), c.sender);
    std::string shown = plat::Utf8ToCp437(c.sender);
    EXPECT_EQ(shown.size(), c.sender.size());
    EXPECT_EQ(shown.find('/'), std::string::npos);
    EXPECT_EQ(shown.find(".."), std::string::npos);
  }
  // A real separator still cuts the name.
  EXPECT_EQ(PlainReceivedName("up/x.txt"), "x.txt");
}

}  // namespace
