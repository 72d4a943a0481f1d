// The SOAP envelope layer: the request reader and its faults, the exact reply bytes, the action
// matcher and the SOAP nonce table (one use, 90 seconds, records reused).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/memq.h"
#include "harness/temp_folder.h"
#include "web/server/digest_nonce.h"
#include "web/soap/soap_endpoint.h"
#include "web/soap/soap_envelope.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_nonce.h"
#include "soap_test_support.h"

using soaptest::make_request;

namespace {

std::string envelope(const std::string& body, const std::string& prefix = "soap") {
  return "<?xml version=\"1.0\"?><" + prefix + ":Envelope xmlns:" + prefix +
         "=\"http://schemas.xmlsoap.org/soap/envelope/\"><" + prefix + ":Body>" + body + "</" + prefix + ":Body></" +
         prefix + ":Envelope>";
}

// The fault a reader call raises, as "reason|against", or "ok".
template <class F>
std::string fault_of(F f) {
  try {
    f();
  } catch (const kx7Soap_Fault& e) {
    return e.reason + "|" + e.against;
  }
  return "ok";
}

std::string load_error(const std::string& text) {
  MemQ q;
  q.append(text);
  soap_request r;
  return r.load(q) ? "parsed" : std::to_string(r.error_position());
}

// text as one shell word.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += "'\\''";
    else out += ch;
  }
  return out + "'";
}

}  // namespace

TEST(SoapEnvelope, FunctionNodeAndItsFaults) {
  const struct {
    std::string text;
    const char* expect;
  } cases[] = {
      {envelope("<GetGroup><id>5</id></GetGroup>"), "ok"},
      {envelope("<ns0:GetGroup xmlns:ns0=\"" KX_SOAP_NAMESPACE "\"><id>5</id></ns0:GetGroup>", "soap-env"), "ok"},
      {envelope("<GetGroup><id>5</id></GetGroup>", "SOAP-ENV"), "ok"},
      {envelope("<GetGroup><id>5</id></GetGroup>", "s"), "missing Soap Envelope|"},
      {"<Envelope><soap:Body><GetGroup/></soap:Body></Envelope>", "missing Soap Envelope|"},
      {"<soap:Envelope><soap:Header><x/></soap:Header></soap:Envelope>", "missing Soap Body|"},
      {envelope("<GetGroups><id>5</id></GetGroups>"), "missing Function node|"},
      {envelope("<getgroup><id>5</id></getgroup>"), "missing Function node|"},
      {envelope(""), "missing Function node|"},
      {"<soap:Envelope><soap:Body/></soap:Envelope>", "missing Function node|"},
      {"<soap:Envelope><soap:Body>text</soap:Body></soap:Envelope>", "missing Function node|"},
  };
  for (const auto& c : cases) {
    MemQ q;
    q.append(c.text);
    soap_request r;
    ASSERT_TRUE(r.load(q)) << c.text;
    EXPECT_EQ(fault_of([&] { r.function_node("GetGroup"); }), c.expect) << c.text;
  }
  // The parser's stop offset is the fault's number; an absent body is 0.
  EXPECT_EQ(load_error(""), "0");
  EXPECT_EQ(load_error("<a><b></a>"), "8");
  EXPECT_EQ(load_error(envelope("<x/>")), "parsed");
}

TEST(SoapEnvelope, EveryWellFormedPrologIsRead) {
  const std::string root = envelope("<GetGroup><id>5</id></GetGroup>").substr(std::string("<?xml version=\"1.0\"?>").size());
  for (const std::string prolog :
       {"", "<?xml version=\"1.0\"?>", "<?xml version='1.0'?>", "<?xml version='1.0' encoding='utf-8'?>\n",
        "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>\r\n",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>",
        "<?xml version='1.0'?>\n<!-- made by a client -->\n<?client hint?>\n"}) {
    MemQ q;
    q.append(prolog + root);
    soap_request r;
    ASSERT_TRUE(r.load(q)) << prolog;
    EXPECT_EQ(fault_of([&] { r.function_node("GetGroup"); }), "ok") << prolog;
  }
  // A prolog that never ends is refused.
  EXPECT_NE(load_error("<?xml version='1.0'"), "parsed");
  EXPECT_NE(load_error("<?xml version='1.0'?><!-- open"), "parsed");
}

// Callers' XML writers quote attributes with either quote and may wrap a text in CDATA or escape
// quotes as entities: the body reads as Python's ElementTree reads it, while the store's own form
// stays as strict as before.
TEST(SoapEnvelope, StandardXmlOfOtherWritersIsRead) {
  const struct {
    const char* body;
    const char* name;  // the text of GetGroup's child "name"
  } cases[] = {
      {"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
       "<GetGroup xmlns='" KX_SOAP_NAMESPACE "'><name>plain</name></GetGroup></soap:Body></soap:Envelope>",
       "plain"},
      {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<GetGroup><name><![CDATA[a <b> & \"c\"]]></name></GetGroup></soap:Body></soap:Envelope>",
       "a <b> & \"c\""},
      {"<soap:Envelope xmlns:soap='x'><soap:Body><GetGroup>"
       "<name>x &amp; <![CDATA[]]>y<![CDATA[ ]]>]]&gt;&quot;&apos;</name></GetGroup></soap:Body></soap:Envelope>",
       "x & y ]]>\"'"},
      {"<soap:Envelope xmlns:soap=\"x\"><soap:Body><GetGroup a='say \"hi\" -> go' b=\"it's\">"
       "<name>&#x263A;</name></GetGroup></soap:Body></soap:Envelope>",
       "\xE2\x98\xBA"},
  };
  for (const auto& c : cases) {
    MemQ q;
    q.append(c.body);
    soap_request r;
    ASSERT_TRUE(r.load(q)) << c.body;
    xml_obj* fn = nullptr;
    EXPECT_EQ(fault_of([&] { fn = r.function_node("GetGroup"); }), "ok") << c.body;
    ASSERT_NE(fn, nullptr);
    EXPECT_STREQ(xml_get_text(fn, "name", "(none)"), c.name) << c.body;
  }
  const std::string py = "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
                         "sys.stdout.write(E.fromstring(sys.stdin.read()).find('.//{*}name').text)\"";
  for (const auto& c : cases) {
    FILE* p = ::popen(("printf '%s' " + shell_quote(c.body) + " | " + py).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << c.body;
    EXPECT_EQ(got, c.name) << "ElementTree reads it otherwise: " << c.body;
  }
  {
    MemQ q;
    q.append(cases[3].body);
    soap_request r;
    ASSERT_TRUE(r.load(q));
    const xml_obj* fn = r.function_node("GetGroup");
    EXPECT_STREQ(xml_get_text(fn, "@a", ""), "say \"hi\" -> go");
    EXPECT_STREQ(xml_get_text(fn, "@b", ""), "it's");
  }
  // An unended section or quote, and a document type declaration, are still refused.
  EXPECT_NE(load_error(envelope("<GetGroup><name><![CDATA[x</name></GetGroup>")), "parsed");
  EXPECT_NE(load_error("<soap:Envelope a='x\"><soap:Body/></soap:Envelope>"), "parsed");
  EXPECT_NE(load_error("<!DOCTYPE soap:Envelope [<!ENTITY e \"x\">]><soap:Envelope/>"), "parsed");
  // The store's own form takes none of it.
  EXPECT_EQ(xml_ptr(xml_parse("<a b='1'/>")), nullptr);
  EXPECT_EQ(xml_ptr(xml_parse("<a><b><![CDATA[x]]></b></a>")), nullptr);
  xml_ptr own(xml_parse("<a><b>&quot;</b></a>"));
  ASSERT_TRUE(own);
  EXPECT_STREQ(xml_get_text(own.get(), "b", ""), "&quot;");
}

// Hostile documents: nesting past the limit and every form of entity declaration are refused
// without expanding or reading anything, and a huge attribute count is read whole, in one pass.
TEST(SoapEnvelope, HostileDocumentsAreRefusedOrReadWithinBounds) {
  kx_test::temp_folder dir;
  const std::string secret = dir.path + "/secret";
  std::ofstream(secret) << "not for callers";
  const std::string laughs = "<!DOCTYPE soap:Envelope [<!ENTITY a \"lol\">" + [] {
    std::string d;
    for (char c = 'b'; c <= 'j'; ++c) {
      d += std::string("<!ENTITY ") + c + " \"";
      for (int i = 0; i < 10; ++i) d += std::string("&") + char(c - 1) + ";";
      d += "\">";
    }
    return d;
  }() + "]>" + envelope("<GetGroup><name>&j;</name></GetGroup>");
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<e>";
  std::string attributes;
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  const struct {
    const char* name;
    std::string body;
    bool parsed;
  } rows[] = {
      {"nesting far past the limit", envelope("<GetGroup>" + deep + "</GetGroup>"), false},
      {"entity expansion", laughs, false},
      {"an external entity naming a file",
       "<!DOCTYPE soap:Envelope [<!ENTITY x SYSTEM \"file://" + secret + "\">]>" +
           envelope("<GetGroup><name>&x;</name></GetGroup>"),
       false},
      {"an external parameter entity",
       "<!DOCTYPE soap:Envelope [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]>" + envelope("<GetGroup/>"),
       false},
      {"an external document type", "<!DOCTYPE soap:Envelope SYSTEM \"file://" + secret + "\">" + envelope("<GetGroup/>"),
       false},
      {"200,000 attributes", envelope("<GetGroup" + attributes + "><id>1</id></GetGroup>"), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemQ q;
    q.append(row.body);
    soap_request r;
    ASSERT_EQ(r.load(q), row.parsed) << r.error_position();
    if (!row.parsed) continue;
    const xml_obj* fn = r.function_node("GetGroup");
    EXPECT_STREQ(xml_get_text(fn, "@a199999", ""), "199999");
    EXPECT_EQ(soap_read_long("GetGroup", fn, "id"), 1);
  }
}

TEST(SoapEnvelope, ParameterReaders) {
  const struct {
    const char* params;
    const char* expect;  // "value" or "reason|against"
  } longs[] = {
      {"<id>42</id>", "42"},          {"<id>-7</id>", "-7"},         {"<id>-</id>", "0"},
      {"<ns0:id>9</ns0:id>", "9"},    {"<id>9223372036854775807</id>", "9223372036854775807"},
      {"<id>-9223372036854775808</id>", "-9223372036854775808"},
      {"<id>9223372036854775808</id>", "invalid parameter format|id"},
      {"<id>1x</id>", "invalid parameter format|id"},
      {"<id></id>", "parameter not found|id"},        {"<other>1</other>", "parameter not found|id"},
      {"<id><a>1</a></id>", "parameter not found|id"},
  };
  for (const auto& c : longs) {
    xml_ptr fn(xml_parse((std::string("<f>") + c.params + "</f>").c_str()));
    ASSERT_TRUE(fn) << c.params;
    std::string got;
    const std::string f = fault_of([&] { got = std::to_string(soap_read_long("A", fn.get(), "id")); });
    EXPECT_EQ(f == "ok" ? got : f, c.expect) << c.params;
  }
  const struct {
    const char* params;
    const char* expect;
  } lists[] = {
      {"<ids><long>1</long><long>-2</long><long>-</long></ids>", "1,-2,0,"},
      {"<ids/>", ""},
      {"<ids></ids>", ""},
      {"<ids><Long>5</Long><x>7</x><long>3</long><long><a>1</a></long></ids>", "3,"},
      {"<ids><ns0:long>4</ns0:long></ids>", "4,"},
      {"<ids><long>1a</long></ids>", "invalid parameter format|ids"},
      {"<ids><long></long></ids>", "invalid parameter format|ids"},
      {"<ids><long/></ids>", "invalid parameter format|ids"},
      {"<other/>", "parameter not found|ids"},
  };
  for (const auto& c : lists) {
    xml_ptr fn(xml_parse((std::string("<f>") + c.params + "</f>").c_str()));
    ASSERT_TRUE(fn) << c.params;
    std::string got;
    const std::string f = fault_of([&] {
      for (int64_t v : soap_read_long_list("A", fn.get(), "ids")) got += std::to_string(v) + ",";
    });
    EXPECT_EQ(f == "ok" ? got : f, c.expect) << c.params;
  }
  const struct {
    const char* params;
    const char* expect;
  } settings[] = {
      {"<Settings><monitor><id>1</id></monitor></Settings>", "<monitor><id>1</id></monitor>"},
      {"<Settings xmlns:x=\"u\"><m><id>2</id></m></Settings>", "<m><id>2</id></m>"},
      {"<Settings><id>1</id></Settings>", "invalid parameter format|Settings"},
      {"<Settings/>", "invalid parameter format|Settings"},
      {"<settings><m/></settings>", "parameter not found|Settings"},
  };
  for (const auto& c : settings) {
    xml_ptr fn(xml_parse((std::string("<f>") + c.params + "</f>").c_str()));
    ASSERT_TRUE(fn) << c.params;
    std::string got;
    const std::string f = fault_of([&] {
      const xml_obj* s = soap_read_settings("A", fn.get());
      got = xml_to_string(s, s->holder->name, true, -1);
    });
    EXPECT_EQ(f == "ok" ? got : f, c.expect) << c.params;
  }
  xml_ptr fn(xml_parse("<f><a>TRUE</a><b>false</b><c>yes</c><d></d></f>"));
  EXPECT_EQ(fault_of([&] { EXPECT_TRUE(soap_read_bool("A", fn.get(), "a")); }), "ok");
  EXPECT_EQ(fault_of([&] { EXPECT_FALSE(soap_read_bool("A", fn.get(), "b")); }), "ok");
  EXPECT_EQ(fault_of([&] { soap_read_bool("A", fn.get(), "c"); }), "invalid parameter format|c");
  EXPECT_EQ(fault_of([&] { soap_read_bool("A", fn.get(), "d"); }), "parameter not found|d");
}

TEST(SoapEnvelope, ReplyBytes) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
  const std::string ns = " xmlns=\"" KX_SOAP_NAMESPACE "\">";
  const std::string tail = "</soap:Body></soap:Envelope>";
  EXPECT_EQ(soap_reply_longs_text("GroupList", {1, -2}),
            head + "<GroupListResponse" + ns + "<GroupListResult><long>1</long><long>-2</long></GroupListResult></GroupListResponse>" + tail);
  EXPECT_EQ(soap_reply_longs_text("GroupList", {}), head + "<GroupListResponse" + ns + "<GroupListResult /></GroupListResponse>" + tail);
  EXPECT_EQ(soap_reply_long_text("MonitorAdd", -4), head + "<MonitorAddResponse" + ns + "<MonitorAddResult>-4</MonitorAddResult></MonitorAddResponse>" + tail);
  EXPECT_EQ(soap_reply_bool_text("GroupEdit", true), head + "<GroupEditResponse" + ns + "<GroupEditResult>true</GroupEditResult></GroupEditResponse>" + tail);
  xml_ptr t(xml_parse("<r><a x=\"1\"/><b>&lt;&amp;</b><.h>k</.h></r>"));
  EXPECT_EQ(soap_reply_tree_text("GroupView", "groups", t.get()),
            head + "<GroupViewResponse" + ns + "<GroupViewResult><groups><a x=\"1\"/><b>&lt;&amp;</b><.h>k</.h></groups></GroupViewResult></GroupViewResponse>" + tail);
  EXPECT_EQ(soap_reply_tree_text("GroupView", "groups", nullptr),
            head + "<GroupViewResponse" + ns + "<GroupViewResult><groups/></GroupViewResult></GroupViewResponse>" + tail);
  EXPECT_EQ(soap_reply_tree_text("GetMonitors", nullptr, nullptr), head + "<GetMonitorsResponse" + ns + "</GetMonitorsResponse>" + tail);
  xml_ptr empty(xml_new());
  EXPECT_EQ(soap_reply_tree_text("GetGroups", nullptr, empty.get()),
            head + "<GetGroupsResponse" + ns + "<GetGroupsResult/></GetGroupsResponse>" + tail);
  EXPECT_EQ(soap_fault_string({"GetGroup", "invalid parameter format", "id"}),
            "function: GetGroup\r\nReason: invalid parameter format\r\nAgainst: id\r\n");
  EXPECT_EQ(soap_fault_string({"\"x\"", "unknown rpc name", ""}), "function: \"x\"\r\nReason: unknown rpc name\r\n");
  // The reason lines' CR (and the last LF) are character references, which an XML reader keeps.
  EXPECT_EQ(soap_fault_text({"<a>", "unknown rpc name", ""}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<soap:Body><soap:Fault><faultcode>soap:Client</faultcode><faultstring>function: &lt;a&gt;&#13;\nReason: unknown rpc "
            "name&#13;&#10;</faultstring><detail><function xmlns=\"" KX_SOAP_NAMESPACE "\">&lt;a&gt;</function></detail>"
            "</soap:Fault></soap:Body></soap:Envelope>");
  EXPECT_NE(soap_fault_text({"f", "disk full", "", soap_fault_form::not_saved}).find("<faultcode>soap:Server</faultcode><faultstring>disk full<"),
            std::string::npos);
}

TEST(SoapEnvelope, ActionMatching) {
  const std::string quoted = kx_soap_status_actions[2];
  const std::string bare = quoted.substr(1, quoted.size() - 2);
  std::string upper = bare;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const struct {
    const char* verb;
    const char* uri;
    const char* type;  // null: no field
    std::string action;
    int expect;
  } cases[] = {
      {"POST", "/soap/status.asmx", "text/xml; charset=utf-8", quoted, 2},
      {"post", "/SOAP/Status.asmx?x", "TEXT/XML", bare, 2},
      {"POST", "/soap/status.asmx", "text/xml", upper, 2},
      {"POST", "/soap/status.asmx", "text/xml", "\"" + upper + "\"", 2},
      {"POST", "/soap/status.asmx", "text/xml", bare + "x", -1},
      {"POST", "/soap/status.asmx", "text/xml", "GetMonitors", -1},
      {"POST", "/soap/status.asmx", "text/xml", "", -1},
      {"POST", "/soap/status.asmx", "application/soap+xml", quoted, -1},
      {"POST", "/soap/status.asmx", nullptr, quoted, -1},
      {"GET", "/soap/status.asmx", "text/xml", quoted, -1},
      {"POST", "/soap/status.asmxx", "text/xml", quoted, -1},
      {"POST", "/soap/config.asmx", "text/xml", quoted, -1},
  };
  for (const auto& c : cases) {
    soaptest::fields_list f;
    if (c.type) f.push_back({"Content-Type", c.type});
    if (!c.action.empty()) f.push_back({"SOAPAction", c.action});
    xml_ptr r = make_request(c.verb, c.uri, f);
    EXPECT_EQ(soap_match_action(kx_soap_status_path, kx_soap_status_actions, 4, r.get()), c.expect)
        << c.verb << " " << c.uri << " " << (c.type ? c.type : "-") << " " << c.action;
  }
  const struct {
    const char* verb;
    const char* uri;
    bool expect;
  } generic[] = {{"GET", "/soap/status.asmx", true},  {"post", "/Soap/Status.ASMX?wsdl", true},
                 {"HEAD", "/soap/status.asmx", false}, {"GET", "/soap/status.asmx/x", false},
                 {"GET", "/soap/config.asmx", false}};
  for (const auto& g : generic) {
    xml_ptr r = make_request(g.verb, g.uri, {});
    EXPECT_EQ(soap_generic_match(r.get(), const_cast<soap_service_desc*>(&soap_status_desc)), g.expect) << g.uri;
  }
  EXPECT_EQ(soap_query_word("/soap/x.asmx?WSDL&y=1"), "WSDL");
  EXPECT_EQ(soap_query_word("/soap/x.asmx?wsdl=1"), "wsdl=1");
  EXPECT_EQ(soap_query_word("/soap/x.asmx"), "");
  EXPECT_EQ(soap_query_word(("/a?" + std::string(100, 'q')).c_str()), std::string(62, 'q'));
}

namespace {
std::atomic<int64_t> g_clock{1'800'000'000};
int64_t clock_now() { return g_clock.load(); }
}  // namespace

TEST(SoapNonce, OneUseWithinNinetySecondsAndRecordsReused) {
  digest_nonce_set_clock(clock_now);
  soap_nonce_clear();
  const std::string a = soap_nonce_new();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string upper = a;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(soap_nonce_use(upper.c_str(), g_clock));
  EXPECT_FALSE(soap_nonce_use(a.c_str(), g_clock));  // used once
  EXPECT_FALSE(soap_nonce_use("", g_clock));
  const std::string b = soap_nonce_new();
  EXPECT_EQ(soap_nonce_records(), 1u);  // the cleared record served again
  EXPECT_TRUE(soap_nonce_use(b.c_str(), g_clock + 90));
  const std::string c = soap_nonce_new();
  EXPECT_FALSE(soap_nonce_use(c.c_str(), g_clock + 91));  // expired
  // Challenges over time: only those of the last 90 seconds stay, the table stays small.
  for (int i = 0; i < 10000; ++i) {
    if (i % 100 == 0) g_clock += 10;
    ASSERT_FALSE(soap_nonce_new().empty());
  }
  EXPECT_EQ(soap_nonce_live(g_clock), 1000u);
  EXPECT_LE(soap_nonce_records(), 1100u);
  soap_nonce_clear();
  digest_nonce_set_clock(nullptr);
}
