// The remote installation probe against a scripted peer: lighttpd on loopback naming itself by its
// server.tag ("Kestrix 7.2", "Kestrix 6.0", ...), the SOAP status service as a Python CGI behind a
// Digest area that checks every request with xml.etree, and the two older status pages of version 6.
#include "monitors/remote_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/soap_status_names.h"
#include "http_probe_fixture.h"
#include "probe_test_util.h"
#include "harness/test_paths.h"

namespace {

using kx_probe_test::entries;
using kx_probe_test::stale_buffer;

TEST(RemoteInstall, SameEndpointOnly) {
  remote_endpoint e{"Peer.Example", 8080, false};
  struct {
    const char* host;
    uint16_t port;
    bool secure;
    bool allowed;
  } table[] = {
      {"peer.example", 8080, false, true}, {"PEER.EXAMPLE", 8080, false, true}, {"peer.example", 8081, false, false},
      {"peer.example", 8080, true, false}, {"other.example", 8080, false, false},
  };
  for (auto& row : table)
    EXPECT_EQ(http_same_endpoint(nullptr, &e, row.host, row.port, row.secure, "/"), row.allowed) << row.host;
}

TEST(RemoteInstall, ClientResultToCode) {
  http_credential_context ctx;
  struct {
    int rc;
    uint32_t status;
    int32_t code;
  } table[] = {
      {1, 0, 115},    {9, 0, 115},    {2, 0, 102},    {3, 0, 104},    {4, 0, 105},    {5, 0, 103},
      {6, 0, 108},    {7, 0, 116},    {8, 0, 108},    {10, 0, 114},   {11, 0, 107},   {12, 0, 159},
      {13, 0, 159},   {14, 0, 116},   {15, 302, 116}, {16, 0, 182},   {17, 0, 165},   {23, 0, 171},
      {26, 403, 107}, {26, 404, 121}, {26, 500, 116}, {26, 304, 116}, {99, 0, 116},
  };
  for (auto& row : table) {
    uint32_t err = 0;
    bool set = false;
    EXPECT_EQ(remote_http_result_code(row.rc, &ctx, row.status, err, set), row.code) << row.rc;
    EXPECT_FALSE(set);
  }
  ctx.result = 147;
  ctx.system_error = 1326;
  ctx.system_error_set = true;
  uint32_t err = 0;
  bool set = false;
  EXPECT_EQ(remote_http_result_code(12, &ctx, 401, err, set), 147);
  EXPECT_TRUE(set);
  EXPECT_EQ(err, 1326u);
}

TEST(RemoteInstall, VersionSixPages) {
  xml_ptr list = remote_v6_parse_group_list(
      "1F,\"Web, Mail\"\r\nzz,Not hex\n\"a\" , Alpha,more,fields\n2,  Global Group\nno comma here\n,Empty id\n"
      "10000000000000000,Too long\n");
  std::vector<std::string> got;
  for (unsigned i = 0; xml_obj* g = xml_find_child(list.get(), "rtGroup", i); ++i)
    got.push_back(std::string(xml_value_text(g, "id")) + "|" + xml_value_text(g, "name") + "|" +
                  xml_value_text(g, "isroot") + "|" + xml_value_text(g, "status"));
  EXPECT_EQ(got, (std::vector<std::string>{"2|Global Group|1|Kestrix 6.x (unknown)", "10|Alpha|0|Kestrix 6.x (unknown)",
                                           "31|Web, Mail|0|Kestrix 6.x (unknown)"}));

  struct {
    const char* page;
    bool found;
    const char* values;
  } table[] = {
      {"\"2\" , \"1\",0,\"3\", 0\n", true,
       "s=0 status=lost id=31 name= isroot=0 m_total=6 m_lost=3 m_warn=1 m_ok=2"},
      {"1,2,3\n4,0,0,\"\",0\n5,0,0,0,2\r\n", true, "s=6 status=up id=31 name= isroot=0 m_total=7 m_ok=5 m_offline=2"},
      {"0,0,1,0,0\n", true, "s=1 status=down id=31 name= isroot=0 m_total=1 m_down=1 m_ok=0"},
      {"0,0,0,0,0\n", true, "s=7 status=unknown id=31 name= isroot=0 m_total=0 m_ok=0"},
      {"1,2,3\n", false, ""},
      {"", false, ""},
  };
  for (auto& row : table) {
    xml_ptr node;
    ASSERT_EQ(remote_v6_parse_group_status(row.page, 31, node), row.found) << row.page;
    std::string values;
    for (xml_item* it = node ? node->first : nullptr; it; it = it->next)
      values += std::string(values.empty() ? "" : " ") + it->name + "=" + it->text;
    EXPECT_EQ(values, row.values) << row.page;
  }
}

class RemotePeer : public kx_http_test::lighttpd_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    std::filesystem::create_directories(dir() + "/www/soap");
    const std::string data = kx_test::data_path("remote/");
    std::filesystem::copy_file(data + "status_asmx.py", dir() + "/www/soap/status.asmx");
    std::filesystem::copy_file(data + "em.py", dir() + "/www/em");
    std::filesystem::copy_file(data + "index.cgi", dir() + "/www/index.cgi");
    MD5 m;
    const std::string a1 = "alice:kx-test:s3cret!";
    m.update(a1.data(), a1.size());
    m.finalize();
    write_file("users", "alice:kx-test:" + m.hex_digest() + "\n");
    site_settings("");
    port_ = kx_test::free_port();
    store_.add(4242, "alice", "s3cret!", HTTP_CRED_DIGEST);
    store_.add(4343, "alice", "wrong", HTTP_CRED_DIGEST);
    serve("Kestrix 7.2");
  }

  // (Re)starts the peer naming itself by tag (empty: lighttpd's own name).
  void serve(const std::string& tag) {
    const std::string conf =
        "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
        std::to_string(port_) + "\nserver.errorlog = \"" + dir() + "/error.log\"\n" +
        (tag.empty() ? "" : "server.tag = \"" + tag + "\"\n") +
        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
        "index-file.names = (\"index.cgi\")\n"
        "cgi.assign = (\".cgi\" => \"/bin/sh\", \".asmx\" => \"/usr/bin/python3\", \"/em\" => \"/usr/bin/python3\")\n"
        "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
        dir() + "/users\"\n" +
        "auth.require = ( \"/soap/\" => (\"method\" => \"digest\", \"realm\" => \"kx-test\", "
        "\"algorithm\" => \"MD5\", \"require\" => \"valid-user\") )\n";
    const std::string path = write_file("lighttpd.conf", conf);
    ASSERT_TRUE(start({"lighttpd", "-D", "-f", path}, [this] { return kx_test::tcp_answers(port_); }))
        << log() << error_log();
  }

  xml_ptr peer(std::initializer_list<std::pair<const char*, std::string>> extra) {
    xml_ptr s = plain(extra);
    xml_set_value_at_path(s.get(), "nv/proto", "http");
    if (!xml_lookup(s.get(), "nv/cred/monitoring")) xml_set_value_at_path(s.get(), "nv/cred/monitoring", "4242");
    return s;
  }

  std::string run(std::initializer_list<std::pair<const char*, std::string>> extra) {
    xml_ptr s = peer(extra);
    monitor_result_buffer r = stale_buffer();
    mon_remote_install_probe(s, 30, r);
    return entries(r);
  }

  kx_http_test::credential_store store_;
};

TEST_F(RemotePeer, ServerHeaderNamesTheVersion) {
  struct {
    const char* tag;
    const char* mode;
    const char* want;
  } table[] = {
      {"Kestrix 7.2", "", "{0,1} {2,t}"},
      {"", "", "{0,0} {1,172} {4,200}"},  // "Server: lighttpd/..."
      {"Kestrix", "", "{0,0} {1,172} {4,200}"},
      {"Kestrix 0.9", "", "{0,0} {1,172} {4,200}"},
      {"kestrix v5.1", "", "{0,1} {2,t}"},
      {"Kestrix 5.1", "members", "{0,0} {1,175} {4,200}"},  // no group request to a version 5 peer
  };
  for (auto& row : table) {
    serve(row.tag);
    EXPECT_EQ(run({{"nv/groupmode", row.mode}, {"nv/groupid", "5"}}), row.want) << row.tag;
  }
}

TEST_F(RemotePeer, GroupDecisionsThroughSoap) {
  write_file("www/soap/group_5.xml", "<id>5</id><status>down</status><d_down>2</d_down><m_lost>1</m_lost>");
  write_file("www/soap/group_6.xml", "<id>6</id><m_down>3</m_down><d_lost>0</d_lost>");
  write_file("www/soap/group_7.xml", "<id>7</id><m_total>2</m_total><m_ok>2</m_ok>");
  write_file("www/soap/group_0.xml", "<id>0</id><m_lost>0</m_lost>");
  write_file("www/soap/group_-9.xml", "<id>-9</id><d_lost>1</d_lost>");
  struct {
    const char* mode;
    const char* id;
    const char* want;
  } table[] = {
      {"both", "5", "{0,0} {1,174} {4,200}"},  // the dependency wins
      {"Members", "5", "{0,0} {1,173} {4,200}"},
      {"depends", "5", "{0,0} {1,174} {4,200}"},
      {"both", "6", "{0,0} {1,173} {4,200}"},
      {"depends", "6", "{0,1} {2,t}"},  // "0" does not count
      {"BOTH", "7", "{0,1} {2,t}"},
      {"other", "5", "{0,1} {2,t}"},
      {"members", "99", "{0,0} {1,175} {4,200}"},
      {"members", "-", "{0,1} {2,t}"},  // a lone minus reads as 0
      {"depends", "-9", "{0,0} {1,174} {4,200}"},
      {"members", "12a", "{0,0} {1,101}"},
      {"members", "", "{0,0} {1,101}"},
      {"", "12a", "{0,1} {2,t}"},  // no group check: the id is not read
  };
  for (auto& row : table)
    EXPECT_EQ(run({{"nv/groupmode", row.mode}, {"nv/groupid", row.id}}), row.want)
        << row.mode << " " << row.id << "\n" << error_log();
}

TEST_F(RemotePeer, RequiredSettings) {
  for (const char* drop : {"nv/addr", "nv/port", "nv/proto"}) {
    xml_ptr s = peer({});
    xml_remove_values_at_path(s.get(), drop);
    monitor_result_buffer r = stale_buffer();
    mon_remote_install_probe(s, 30, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}") << drop;
  }
}

TEST_F(RemotePeer, CredentialsAndRedirects) {
  write_file("www/soap/group_5.xml", "<id>5</id>");
  EXPECT_EQ(run({{"nv/groupmode", "members"}, {"nv/groupid", "5"}}), "{0,1} {2,t}");
  EXPECT_EQ(run({{"nv/groupmode", "members"}, {"nv/groupid", "5"}, {"nv/cred/monitoring", "4343"}}),
            "{0,0} {1,107} {4,401}");
  EXPECT_EQ(run({{"nv/groupmode", "members"}, {"nv/groupid", "5"}, {"nv/cred/monitoring", "1"}}),
            "{0,0} {1,159} {4,401}");
  // The root page sends the probe to another port: refused there.
  write_file("www/redirect.txt", "http://127.0.0.1:" + std::to_string(kx_test::free_port()) + "/");
  EXPECT_EQ(run({}), "{0,0} {1,116} {4,302}");
}

TEST_F(RemotePeer, UnreadableAnswersGive109) {
  const std::string env =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
  struct {
    std::string reply;
    const char* want;
  } table[] = {
      {"not xml at all", "{0,0} {1,109} {4,200}"},
      {"<Envelope><Body/></Envelope>", "{0,0} {1,109} {4,200}"},
      {env + "</soap:Body></soap:Envelope>", "{0,0} {1,109} {4,200}"},
      {env + "<GetGroupResponse><Other>1</Other></GetGroupResponse></soap:Body></soap:Envelope>",
       "{0,0} {1,109} {4,200}"},
      {env + "<GetGroupResponse><GetGroupResult>maybe</GetGroupResult></GetGroupResponse></soap:Body></soap:Envelope>",
       "{0,0} {1,109} {4,200}"},
      {env + "<GetGroupResponse><GetGroupResult>true</GetGroupResult></GetGroupResponse></soap:Body></soap:Envelope>",
       "{0,0} {1,109} {4,200}"},
      {env + "<GetGroupResponse><GetGroupResult>TRUE</GetGroupResult><info><m_down>1</m_down></info>"
             "</GetGroupResponse></soap:Body></soap:Envelope>",
       "{0,0} {1,173} {4,200}"},
      {env + "<GetGroupResponse><GetGroupResult>False</GetGroupResult></GetGroupResponse></soap:Body></soap:Envelope>",
       "{0,0} {1,175} {4,200}"},
  };
  for (auto& row : table) {
    write_file("www/soap/reply.xml", row.reply);
    EXPECT_EQ(run({{"nv/groupmode", "members"}, {"nv/groupid", "5"}}), row.want) << row.reply;
  }
  // The group list page: the same answers without a list give the error.
  write_file("www/soap/reply.xml", env + "<GetGroupsResponse/></soap:Body></soap:Envelope>");
  xml_ptr s = peer({});
  xml_ptr out;
  mon_remote_install_list_groups_now(s, 30, out);
  EXPECT_STREQ(xml_value_text(out.get(), "errorcode"), "109");
  EXPECT_STREQ(xml_value_text(out.get(), "errortext"), "The response from the remote device was incomprehensible");
}

TEST_F(RemotePeer, VersionSixGroupStatus) {
  serve("Kestrix 6.0");
  write_file("www/v6_1F.txt", "3,0,0,1,0\n");
  write_file("www/v6_20.txt", "5,1,0\n");
  EXPECT_EQ(run({{"nv/groupmode", "members"}, {"nv/groupid", "31"}}), "{0,0} {1,173} {4,200}");
  EXPECT_EQ(run({{"nv/groupmode", "both"}, {"nv/groupid", "31"}}), "{0,0} {1,173} {4,200}");
  EXPECT_EQ(run({{"nv/groupmode", "depends"}, {"nv/groupid", "31"}}), "{0,1} {2,t}");
  EXPECT_EQ(run({{"nv/groupmode", "depends"}, {"nv/groupid", "32"}}), "{0,0} {1,175} {4,200}");
  EXPECT_EQ(run({{"nv/groupmode", "depends"}, {"nv/groupid", "33"}}), "{0,0} {1,175} {4,200}");
}

TEST_F(RemotePeer, ListGroupsMarksTheChosenOne) {
  write_file("www/soap/groups.xml",
             "<rtGroup><id>3</id><status>up</status><name>A</name></rtGroup>"
             "<rtGroup><id>12</id><status>down</status><name>B</name><selected>false</selected></rtGroup>");
  auto selected = [](const xml_obj* out) {
    std::vector<std::string> v;
    xml_obj* groups = xml_find_child(out, "groups");
    for (xml_item* it = groups ? groups->first : nullptr; it; it = it->next)
      if (it->child)
        v.push_back(std::string(xml_get_text(it->child, "id", "?")) + ":" + xml_get_text(it->child, "selected", "-") +
                    ":" + std::to_string(xml_find_value(it->child, "selected", 1) ? 2 : 1));
    return v;
  };
  xml_ptr s = peer({{"nv/groupid", "12"}});
  xml_ptr out;
  mon_remote_install_list_groups_now(s, 30, out);
  EXPECT_EQ(selected(out.get()), (std::vector<std::string>{"3:-:1", "12:true:1"})) << error_log();

  serve("Kestrix 6.0");
  write_file("www/v6_list.txt", "1F,\"Web, Mail\"\n2,Global Group\na,alpha\n");
  s = peer({{"nv/groupid", "31"}});
  mon_remote_install_list_groups_now(s, 30, out);
  EXPECT_EQ(selected(out.get()), (std::vector<std::string>{"2:-:1", "10:-:1", "31:true:1"}));
  xml_obj* web = xml_find_child(xml_find_child(out.get(), "groups"), "rtGroup", 2);
  EXPECT_STREQ(xml_value_text(web, "name"), "Web, Mail");

  serve("Kestrix 5.0");
  mon_remote_install_list_groups_now(s, 30, out);
  EXPECT_STREQ(xml_value_text(out.get(), "errorcode"), "172");
  EXPECT_EQ(xml_find_child(out.get(), "groups"), nullptr);
}

TEST(RemoteInstallNames, ActionsShareTheNamespace) {
  EXPECT_STREQ(kx_soap_status_actions[KX_SOAP_GET_GROUP], "\"http://kestrix.invalid/soap/GetGroup\"");
  EXPECT_EQ(std::string(kx_soap_namespace).back(), '/');
}

}  // namespace
