// The SOAP API of the real kxservice program over loopback: python3-zeep builds clients from the
// "?wsdl" of both services (requests' HTTPDigestAuth) and calls every action against a small store,
// the member lists are read back after a restart and the record files checked; urllib's
// HTTPDigestAuthHandler sends raw envelopes for the exact reply bytes, the faults, the refusals,
// the DISCO document and the WSDL; a flood of unauthenticated calls leaves the memory flat.
#include "base/xml.h"
#include "config/record_file.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

#include <signal.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <map>

using kxtest::free_port;
using kxtest::installation;
using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

const std::string kNs = "http://kestrix.invalid/soap/";

struct soap_service {
  installation inst;
  uint16_t port = free_port();
  pid_t pid = -1;
  std::string out = inst.tmp.path + "/out.txt";

  soap_service() {
    kxtest::install_web_files(inst);
    write_file(inst.dir + "/config.xml", "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange>"
                                         "<server><bind>127.0.0.1</bind><port>" + std::to_string(port) +
                                         "</port><secure>false</secure></server>" + kxtest::unused_report_link() + "</config>");
    write_file(inst.dir + "/config/users/5001.x", "<user><id>5001</id><typeid>3899996</typeid><password>secret</password>"
                                                  "<nv><ui><name>Admin</name></ui></nv></user>");
    write_file(inst.dir + "/config/users/5002.x", "<user><id>5002</id><typeid>3899995</typeid><password>pw</password>"
                                                  "<accessmap><monitors>31</monitors></accessmap><nv><ui><name>Pat</name></ui></nv></user>");
    write_file(inst.dir + "/config/users/5003.x", "<user><id>5003</id><typeid>3899995</typeid><password>g</password><isguest>true</isguest>"
                                                  "<accessmap><stats>9</stats><monitors>9</monitors></accessmap><nv><ui><name>Guest</name></ui></nv></user>");
    write_file(inst.dir + "/config/serversettings.x", "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard></misc>");
    config_set_store_root(inst.dir);
    for (const char* text : {"<group><id>1</id><typeid>3899998</typeid><col><u0>2</u0></col></group>",
                             "<device><id>2</id><typeid>3899973</typeid><parentid>1</parentid><nv><ui><name>box</name></ui>"
                             "<addr>127.0.0.1</addr></nv></device>"}) {
      xml_ptr tree(xml_parse(text));
      const int64_t id = std::stoll(xml_get_text(tree.get(), "id", "0"));
      EXPECT_TRUE(config_write_object_file(std::move(tree), id));
    }
    config_set_store_root(".");
  }
  ~soap_service() { stop(); }
  bool start() {
    // A small allocator quarantine, and free pages given back as the service's own allocator does
    // after a large call, so that the resident size shows what the service keeps.
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string saved = old ? old : "";
    ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=1:allocator_release_to_os_interval_ms=100").c_str(), 1);
    pid = inst.spawn({"debug"}, out);
    if (old) ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else ::unsetenv("ASAN_OPTIONS");
    const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 2 " + base() + "/";
    return pid > 0 && wait_for([&] { return sh(probe) == "200"; }, 120000);
  }
  int stop() {
    if (pid <= 0) return 0;
    ::kill(pid, SIGINT);
    const int rc = installation::wait_exit(pid, 120000);
    pid = -1;
    return rc;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The client script's observations by name (values as JSON text) and its failures.
  std::map<std::string, std::string> client(const std::string& mode, const std::string& extra, std::string& failures) {
    const std::string text = sh("/usr/bin/python3 " + kx_test::source_path("tests/service/soap_clients.py") + " " +
                                mode + " " + base() + " " + extra);
    std::map<std::string, std::string> values;
    failures.clear();
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const size_t space = line.find(' ');
      if (line.starts_with("FAIL ") || space == std::string::npos) failures += line + "\n";
      else values[line.substr(0, space)] = line.substr(space + 1);
    }
    if (values.empty()) failures += text;
    return values;
  }
  size_t rss_kb() const {
    const std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
  }
};

// A JSON string value's text (the script writes them with json.dumps).
std::string json_text(const std::string& v) {
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    const char e = v[++i];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return out;
}

int64_t id_in(const std::string& ids_json, const std::string& key) {
  const size_t at = ids_json.find("\"" + key + "\": ");
  return at == std::string::npos ? 0 : std::stoll(ids_json.substr(at + key.size() + 4));
}

std::string record_file(const installation& inst, uint32_t type, int64_t id) {
  config_set_store_root(inst.dir);
  xml_ptr t = config_read_object_file(config_record_path(type, id), nullptr, nullptr, nullptr);
  config_set_store_root(".");
  return t ? xml_to_string(t.get(), "r", false, -1) : "(no file)";
}

}  // namespace

TEST(SoapRun, ZeepCallsEveryActionAndTheStoreKeepsItAcrossARestart) {
  soap_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  std::string failures;
  auto values = svc.client("zeep", "", failures);
  EXPECT_EQ(failures, "");
  const std::string ids = values["ids"];
  ASSERT_FALSE(ids.empty()) << read_all(svc.out);
  ASSERT_EQ(svc.stop(), 0) << read_all(svc.out);

  const int64_t group = id_in(ids, "group"), monitor = id_in(ids, "monitor"), profile = id_in(ids, "profile"),
                alert = id_in(ids, "alert"), maint = id_in(ids, "maint"), report = id_in(ids, "report");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  svc.client("after", "'" + ids + "'", failures);
  EXPECT_EQ(failures, "");
  ASSERT_EQ(svc.stop(), 0) << read_all(svc.out);

  // The record files after the second run.
  const std::string g = record_file(svc.inst, 3899997, group);
  EXPECT_NE(g.find("<name>edited group</name>"), std::string::npos) << g;
  EXPECT_NE(g.find("<parentid>1</parentid>"), std::string::npos) << g;
  EXPECT_NE(g.find("<depends><u0>" + std::to_string(monitor) + "</u0></depends>"), std::string::npos) << g;
  const std::string m = record_file(svc.inst, 31, monitor);
  EXPECT_NE(m.find("<name>edited monitor</name>"), std::string::npos) << m;
  EXPECT_NE(m.find("<parentid>" + std::to_string(group) + "</parentid>"), std::string::npos) << m;
  const std::string p = record_file(svc.inst, 3899990, profile);
  EXPECT_NE(p.find("<name>edited profile</name>"), std::string::npos) << p;
  EXPECT_NE(p.find("<col><u0>" + std::to_string(alert) + "</u0></col>"), std::string::npos) << p;
  EXPECT_NE(p.find("<listing><u0>" + std::to_string(monitor) + "</u0></listing>"), std::string::npos) << p;
  EXPECT_NE(record_file(svc.inst, 1000001, alert).find("<name>edited alert</name>"), std::string::npos);
  const std::string w = record_file(svc.inst, 3899987, maint);
  EXPECT_NE(w.find("<listing><u0>" + std::to_string(monitor) + "</u0></listing>"), std::string::npos) << w;
  const std::string r = record_file(svc.inst, 3899992, report);
  EXPECT_NE(r.find("<listing_g><u0>" + std::to_string(group) + "</u0></listing_g>"), std::string::npos) << r;
  EXPECT_NE(r.find("<listing_m><u0>" + std::to_string(monitor) + "</u0></listing_m>"), std::string::npos) << r;
  for (const auto& [type, key] : std::initializer_list<std::pair<uint32_t, const char*>>{
           {31, "monitor3"}, {3899997, "group2"}, {3899990, "profile2"}, {1000001, "alert2"}, {3899987, "maint2"}, {3899992, "report2"}})
    EXPECT_EQ(record_file(svc.inst, type, id_in(ids, key)), "(no file)") << key;
  EXPECT_EQ(read_all(svc.inst.dir + "/logs/kxfatal.log"), "");
}

TEST(SoapRun, RawEnvelopesRefusalsDiscoWsdlAndAFloodOfChallenges) {
  soap_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  std::string failures;
  auto v = svc.client("raw", "", failures);
  EXPECT_EQ(failures, "");
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
  EXPECT_EQ(v["list.code"], "200");
  EXPECT_EQ(json_text(v["list.type"]), "text/xml; charset=utf-8");
  EXPECT_EQ(json_text(v["empty.body"]), head + "<MonitorListResponse xmlns=\"" + kNs +
                                            "\"><MonitorListResult /></MonitorListResponse></soap:Body></soap:Envelope>");
  // The root group and the device first, then the system containers the start made.
  EXPECT_EQ(json_text(v["list.body"]).substr(0, head.size() + 100),
            (head + "<GroupListResponse xmlns=\"" + kNs + "\"><GroupListResult><long>1</long><long>2</long><long>").substr(0, head.size() + 100));
  EXPECT_EQ(json_text(v["view.body"]), head + "<GroupViewResponse xmlns=\"" + kNs +
                                           "\"><GroupViewResult><groups/></GroupViewResult></GroupViewResponse></soap:Body></soap:Envelope>");
  // Every error a SOAP 1.1 Fault in text/xml, read by Python's XML parser: the reason lines of a
  // malformed call as its faultstring, a refusal's reason.
  EXPECT_EQ(v["fault.code"], "500");
  EXPECT_EQ(json_text(v["fault.type"]), "text/xml; charset=utf-8");
  EXPECT_EQ(v["fault.fault"], "[\"soap:Client\", \"function: GroupAdd\\r\\nReason: parameter not found\\r\\nAgainst: Settings\\r\\n\"]");
  EXPECT_EQ(v["fault2.fault"], "[\"soap:Client\", \"function: GetGroup\\r\\nReason: invalid parameter format\\r\\nAgainst: id\\r\\n\"]");
  // An unknown SOAPAction, or a SOAP 1.2 media type, is no call of the service: the fault of an unknown operation.
  EXPECT_EQ(v["unknown.code"], "500");
  EXPECT_EQ(v["unknown.fault"], "[\"soap:Client\", \"function: \\\"" + kNs + "NoSuchAction\\\"\\r\\nReason: unknown rpc name\\r\\n\"]");
  EXPECT_EQ(v["forbidden.code"], "500");
  EXPECT_EQ(v["forbidden.fault"], "[\"soap:Client\", \"Access Forbidden: The account Pat lacks the right to change and add in Reports.\"]");
  EXPECT_EQ(v["guest.config"], "401");
  EXPECT_EQ(v["guest.status"], "200");
  EXPECT_EQ(v["mediatype.code"], "500");
  EXPECT_NE(v["mediatype.fault"].find("unknown rpc name"), std::string::npos) << v["mediatype.fault"];
  for (const std::string path : {"/soap/config.asmx", "/soap/status.asmx"}) {
    const std::string address = svc.base() + path;
    const std::string disco = json_text(v["disco" + path]);
    EXPECT_NE(disco.find("<contractRef ref=\"" + address + "?wsdl\" docRef=\"" + address + "\""), std::string::npos) << disco;
    const std::string wsdl = json_text(v["wsdl" + path]);
    EXPECT_NE(wsdl.find("<soap:address location=\"" + address + "\"/>"), std::string::npos) << wsdl;
  }
  // A browser that has not signed in is told what the address is, what it needs and where its
  // description is (the body it shows when the password prompt is cancelled); signed in, it sees
  // the operations. A program's GET without a sign-in still gets the Fault.
  for (const std::string path : {"/soap/config.asmx", "/soap/status.asmx"}) {
    const std::string anonymous = v["browser.anonymous" + path], signed_in = v["browser.signed" + path];
    EXPECT_EQ(anonymous.rfind("[401, \"text/html; charset=utf-8\", {\"h1\": \"kx7", 0), 0u) << anonymous;
    for (const std::string& words : {std::string(": SOAP API endpoint\""), std::string("This address is the SOAP 1.1 API endpoint ") +
                                         svc.base() + path, std::string("needs the name and password of an account"),
                                     std::string("\"links\": [\"") + path + "?wsdl\""})
      EXPECT_NE(anonymous.find(words), std::string::npos) << words << "\n" << anonymous;
    EXPECT_EQ(signed_in.rfind("[200, \"text/html\", {\"h1\": \"kx7", 0), 0u) << signed_in;
    EXPECT_NE(signed_in.find(path + "?wsdl"), std::string::npos) << signed_in;
    EXPECT_EQ(v["program" + path].rfind("[401, \"text/xml; charset=utf-8\", [\"soap:Client\", \"Access Denied: ", 0), 0u)
        << v["program" + path];
  }
  EXPECT_NE(v["browser.signed/soap/status.asmx"].find("Operations: GetGroups, GetGroup, GetMonitors, GetMonitor."),
            std::string::npos) << v["browser.signed/soap/status.asmx"];
  EXPECT_NE(v["replay/soap/config.asmx"].find("[[200, 401], \"Digest realm=\\\"kxservice@kestrix\\\", stale=true, nonce=\\\""),
            std::string::npos) << v["replay/soap/config.asmx"];
  EXPECT_NE(v["replay/soap/status.asmx"].find("[[200, 401], \"Digest realm=\\\"kxservice@kestrix\\\", stale=\\\"TRUE\\\", nonce=\\\""),
            std::string::npos) << v["replay/soap/status.asmx"];

  // zeep reads each error of a real call as a Fault with its reason, never as a transport error.
  v = svc.client("errors", "", failures);
  EXPECT_EQ(failures, "");
  const std::map<std::string, std::string> errors = {
      {"malformed", "xml parse error at byte: "},
      {"empty", "xml parse error at byte: 0"},
      {"no_function", "Reason: missing Function node"},
      {"no_parameter", "Reason: parameter not found\\r\\nAgainst: id"},
      {"bad_parameter", "Reason: invalid parameter format\\r\\nAgainst: id"},
      {"entity_bomb", "xml parse error at byte: "},
      {"external_entity", "xml parse error at byte: "},
      {"no_settings", "Reason: missing Function node"},
      {"forbidden", "Access Forbidden: The account Pat lacks the right to list in Reports."},
      {"wrong_password", "Access Denied: sign in with the name and password of an account"},
  };
  for (const auto& [name, reason] : errors) {
    const std::string got = v["error." + name];
    EXPECT_EQ(got.rfind("[\"soap:Client\", \"", 0), 0u) << name << ": " << got;
    EXPECT_NE(got.find(reason), std::string::npos) << name << ": " << got;
  }

  // 10,000 challenges: the memory after the first 2,000 is where it stays.
  svc.client("flood", "2000", failures);
  EXPECT_EQ(failures, "");
  const size_t before = svc.rss_kb();
  svc.client("flood", "8000", failures);
  EXPECT_EQ(failures, "");
  const size_t after = svc.rss_kb();
  EXPECT_LT(after, before + 16 * 1024) << before << " kB -> " << after << " kB";

  // The hostile calls of a trial, two rounds: entity expansion, DTDs, a list of 100,000 ids, a
  // name of 1,500,000 bytes, a body of 1.2 MB and one of 6 MB (the 4,000,000-byte name is refused in
  // the unit tests). Each is refused or answered, the name with its reason, the 6 MB call with 413
  // read after the whole body went out, and the resident size comes back to within 10 MB of where
  // it was.
  const size_t start = svc.rss_kb();
  v = svc.client("attacks", "2", failures);
  EXPECT_EQ(failures, "");
  EXPECT_EQ(v["attack.bomb"], "[500]");
  EXPECT_EQ(v["attack.dtd"], "[500]");
  EXPECT_EQ(v["attack.array"], "[200]");
  EXPECT_EQ(v["attack.big"], "[200]");
  EXPECT_EQ(v["attack.huge"], "[413]");
  EXPECT_EQ(v["attack.name"], "[500]");
  EXPECT_NE(v["name.fault"].find("the name is 1500000 bytes long; a name has at most 1024 bytes"), std::string::npos)
      << v["name.fault"];
  size_t settled = 0;
  wait_for([&] { return (settled = svc.rss_kb()) < start + 10 * 1024; }, 20000);
  EXPECT_LT(settled, start + 10 * 1024) << start << " kB -> " << settled << " kB";
  std::printf("resident size over the SOAP attack set: %zu kB before, %zu kB after\n", start, settled);
  EXPECT_EQ(svc.stop(), 0) << read_all(svc.out);
  EXPECT_EQ(read_all(svc.inst.dir + "/logs/kxfatal.log"), "");
}
