// The network browse tree against Debian's nmbd and smbd (harness/smb_browse_lan.h): the server's
// nmbd the local master browser of its workgroup, the walk run on a thread inside the client's
// namespace. Before the server starts, nobody answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clients/net_browse.h"
#include "harness/smb_browse_lan.h"
#include "platform/smb_share.h"

// Samba's client library keeps its debug log and talloc contexts for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\n"; }

namespace {

using kx_test::smb_browse_lan;

// One line per container: display, remote name, (comment), [provider]; childs indented below.
std::string children_summary(const xml_obj* node, int depth = 0) {
  std::string out;
  xml_iter it{node};
  const char* name = nullptr;
  xml_obj* c = nullptr;
  xml_value* value = nullptr;
  while (node && xml_iter_next(it, &name, &c, &value)) {
    if (!c || std::string(name) != "container") continue;
    out += std::string(size_t(depth) * 2, ' ') + xml_get_text(c, "display", "?") + " " + xml_get_text(c, "remotename", "?") +
           " (" + xml_get_text(c, "comment", "") + ") [" + xml_get_text(c, "provider", "") + "]\n";
    out += children_summary(xml_find_child(c, "childs"), depth + 1);
  }
  return out;
}

class NetBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = smb_browse_lan::missing(); !why.empty()) GTEST_SKIP() << why;
    lan_ = std::make_unique<smb_browse_lan>();
    ASSERT_TRUE(lan_->ok());
  }

  uint32_t list_shares(const std::string& host) {
    uint32_t rc = 0;
    std::vector<platform::smb_share> shares;
    platform::smb_login anonymous;
    EXPECT_TRUE(lan_->in_client([&] { rc = platform::smb_list_shares(host, anonymous, 10000, shares); }));
    return rc;
  }

  xml_ptr browse() {
    xml_ptr tree;
    EXPECT_TRUE(lan_->in_client([&] { tree = net_browse_tree(nullptr, 0); }));
    return tree;
  }

  std::unique_ptr<smb_browse_lan> lan_;
};

TEST_F(NetBrowse, NobodyAnsweringGivesAnEmptyTree) {
  xml_ptr none = browse();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(xml_find_child(none.get(), "generic"), nullptr);
  // The root says why it is empty.
  EXPECT_EQ(std::string(xml_get_text(none.get(), "failure", "")).rfind("no master browser answered", 0), 0u)
      << xml_get_text(none.get(), "failure", "");
}

// The provider on top, the workgroup below it and the server named bare below that; shares are a
// level the walk does not go down to.
TEST_F(NetBrowse, TheProviderItsWorkgroupAndItsServerFromTheBrowseMaster) {
  lan_->start_server();
  ASSERT_TRUE(lan_->wait_master()) << lan_->log("nmbd");
  xml_ptr tree = browse();
  ASSERT_NE(tree, nullptr);
  const std::string provider = std::string(" [") + net_browse_provider + "]\n";
  EXPECT_EQ(children_summary(tree.get()), std::string("generic ") + net_browse_provider + " ()" + provider +
                                              "  domain KXBROWSE ()" + provider +
                                              "    server KXBSERVER (Browse test server)" + provider)
      << lan_->log("nmbd") << lan_->log("smbd");
  const xml_obj* server = xml_find_path(tree.get(), "container/childs/container/childs/container", nullptr, nullptr, false);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(xml_find_child(server, "childs"), nullptr);
}

// A walk speaks the first dialect; the exchanges after it keep the range the client's configuration
// asks for, so a server that offers only dialects below that range stays refused.
TEST_F(NetBrowse, AWalkLeavesTheConfiguredDialectsToOtherExchanges) {
  lan_->add_server_line("server max protocol = SMB2_10");
  lan_->start_server();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  uint32_t rc = 1;
  while (rc != 0 && std::chrono::steady_clock::now() < deadline) {
    rc = list_shares(smb_browse_lan::server_ip);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(rc, 0u) << lan_->log("smbd");
  lan_->write_client_conf("  client min protocol = SMB3\n");
  EXPECT_NE(list_shares(smb_browse_lan::server_ip), 0u);
  std::vector<platform::smb_browse_entry> groups;
  platform::smb_login anonymous;
  EXPECT_TRUE(lan_->in_client([&] { platform::smb_list_workgroups(anonymous, 10000, groups); }));
  EXPECT_NE(list_shares(smb_browse_lan::server_ip), 0u);
}

}  // namespace
