// The name look-ups beyond the resolver's forward one. The NetBIOS query against a real nmbd is in
// the discovery tests (a network of namespaces); here: texts that can be no NetBIOS name never
// reach nmblookup (an argument such as "-s" would be taken as its option), and the reverse look-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/name_resolution.h"

namespace {

TEST(NetbiosNames, TextsThatCannotBeANameAreRefusedWithoutAQuery) {
  for (const char* text : {"", "-s", "--configfile=/tmp/x", "SERVER#20", "a.b", "SIXTEEN-CHARS-XX", "two words",
                           "tab\tname", "back\\slash", "star*", "line\nbreak"}) {
    std::vector<uint32_t> addrs{1};
    EXPECT_FALSE(platform::netbios_name_ok(text)) << text;
    EXPECT_EQ(platform::netbios_name_query(text, addrs), platform::WSAHOST_NOT_FOUND) << text;
    EXPECT_TRUE(addrs.empty()) << text;
  }
  for (const char* text : {"KXBSERVER", "fifteen-chars-x", "a", "SERVER_1$"}) EXPECT_TRUE(platform::netbios_name_ok(text)) << text;
}

TEST(ReverseNames, AnAddressGivesTheResolversName) {
  EXPECT_EQ(platform::ipv4_reverse_name("127.0.0.1"), "localhost");  // every Debian hosts file names it
  EXPECT_EQ(platform::ipv4_reverse_name("localhost"), "");
  EXPECT_EQ(platform::ipv4_reverse_name("300.1.1.1"), "");
}

}  // namespace
