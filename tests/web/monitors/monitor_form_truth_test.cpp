// Every kind's settings form against what that kind's monitor reads: the settings table of each
// probe (the trap listener's filter for kind 34), the condition and list editors that turn rows into
// the lists the probes walk, a form saved unchanged that keeps its lists, and a monitor saved from
// its form's defaults that fails for no missing setting. The forms are read and submitted by
// Python's html.parser as a browser would, over the page handlers and a store in a temporary folder.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/cred_store.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/credential_obj.h"
#include "config/monitor_obj.h"
#include "config/monitor_result.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/snmpv3_cred.h"
#include "config/viewstate_obj.h"
#include "monitors/probe_table.h"
#include "harness/test_port.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/script_runner.h"
#include "tests/web/web_test_support.h"
#include "web/pages/monitors/monitor_edit.h"

namespace {

// The fields of the form "monform" as a browser submits it: text and hidden inputs with their
// value, each select with its selected option (the first when none is), in document order.
const char* const form_reader = R"PY(
import json, sys
from html.parser import HTMLParser

class Form(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside = False
        self.fields = []
        self.paths = []
        self.select = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'form':
            self.inside = a.get('id') == 'monform'
        if not self.inside:
            return
        if 'data-path' in a:
            self.paths.append(a['data-path'])
        if tag == 'input' and a.get('name') and a.get('type', 'text') in ('text', 'hidden'):
            self.fields.append([a['name'], a.get('value') or ''])
        elif tag == 'select' and a.get('name'):
            self.select = [a['name'], None, None]
        elif tag == 'option' and self.select is not None:
            value = a.get('value')
            if self.select[2] is None:
                self.select[2] = value
            if 'selected' in a and self.select[1] is None:
                self.select[1] = value
    def handle_endtag(self, tag):
        if tag == 'select' and self.select is not None:
            name, chosen, first = self.select
            self.fields.append([name, chosen if chosen is not None else (first or '')])
            self.select = None
        if tag == 'form':
            self.inside = False

f = Form()
f.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps({'fields': f.fields, 'paths': f.paths}))
)PY";

struct form_view {
  cgi_fields fields;
  std::set<std::string> settings;  // the kind's own settings the form offers
};

class MonitorFormTruth : public kx_test::page_session_fixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_pages()); }

  // A record of the kind with its defaults (as the add page makes one) and `nv`, registered.
  kx6_monitor_obj* kind(uint32_t type, int64_t id, const std::string& nv) {
    config_ref r(config_create_object(type, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    EXPECT_NE(m, nullptr) << type;
    if (!m) return nullptr;
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><nv><ui><name>m" + std::to_string(id) + "</name></ui>" +
                             nv + "</nv></monitor>";
    xml_ptr tree(xml_parse(text.c_str()));
    config_apply_defaults(type, tree.get(), false);
    EXPECT_TRUE(m->attach_tree(tree.release(), true)) << type;
    cfg_monitors().insert(m);
    return m;
  }

  webtest::page_reply edit(bool post, const cgi_fields& q, const cgi_fields& b = {}) {
    return webtest::call_page(cgi_monitors_edit, post ? "post" : "get", 5000, true, q, b, s, admin);
  }

  // The edit form of monitor `id` as the browser reads it.
  form_view read_form(int64_t id) {
    form_view v;
    const webtest::page_reply r = edit(false, {{"id", std::to_string(id)}});
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok") << id;
    const nlohmann::json j =
        nlohmann::json::parse(kx_test::run_script("/usr/bin/python3", form_reader, r.body), nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.body;
    if (!j.is_object()) return v;
    for (const auto& f : j["fields"]) v.fields.emplace_back(f[0].get<std::string>(), f[1].get<std::string>());
    for (const auto& p : j["paths"]) {
      const std::string path = p.get<std::string>();
      // The settings every kind shares, and the field of a list that adds an item.
      if (path.rfind("nv/", 0) != 0 || path == "nv/ui/name" || path == "nv/cred/alerting") continue;
      if (path.size() > 5 && path.compare(path.size() - 5, 5, "/item") == 0) continue;
      v.settings.insert(path);
    }
    return v;
  }

  // Submits `fields` with the changes in `set` (a name's first field takes the value; a name the
  // form lacks is added, as a person's entry into an added row would be) through the save button.
  webtest::page_reply save(int64_t id, cgi_fields fields, const std::vector<std::pair<std::string, std::string>>& set) {
    for (const auto& [name, value] : set) {
      bool found = false;
      for (auto& f : fields)
        if (f.first == name && !found) {
          f.second = value;
          found = true;
        }
      if (!found) fields.emplace_back(name, value);
    }
    return edit(true, {{"id", std::to_string(id)}, {"save", "true"}}, fields);
  }

  xml_ptr stored(int64_t id) {
    int64_t rid = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    const config_ref m = cfg_monitors().find(id);
    if (!m) return nullptr;
    return config_read_object_file(config_record_path(m->type_id(), id), &rid, &type, &error);
  }
};

using paths = std::set<std::string>;

// What each kind's monitor reads of its "nv" settings, kind by kind (the scans' samples, such as
// "nv/crcid", are shown, not entered, and the trap listener reads its filter instead of a probe).
const std::map<uint32_t, paths>& settings_read() {
  static const paths addr_port = {"nv/addr", "nv/port"};
  static const paths ssl = {"nv/ssl/certsubj", "nv/ssl/ignoreca", "nv/ssl/ignorecn", "nv/ssl/security_protocol_ssl3",
                            "nv/ssl/security_protocol_tls11", "nv/ssl/security_protocol_tls12", "nv/ssl/warndays"};
  static const paths snmp = {"nv/addr", "nv/port", "nv/community", "nv/snmpver", "nv/snmpv3cred/monitoring"};
  auto with = [](paths base, std::initializer_list<const char*> more) {
    for (const char* m : more) base.insert(m);
    return base;
  };
  static const paths page = with(ssl, {"nv/addr", "nv/port", "nv/url", "nv/search", "nv/failiffound", "nv/follow",
                                       "nv/headrequest", "nv/useragent", "nv/useproxy", "nv/cred/monitoring"});
  static const paths counters = {"nv/target", "nv/cred/monitoring"};
  static const paths ado = {"nv/provider", "nv/kind", "nv/other", "nv/dbenv", "nv/asextern", "nv/cred/monitoring"};
  static const std::map<uint32_t, paths> table = {
      {0, addr_port},
      {1, addr_port},
      {2, addr_port},
      {3, addr_port},
      {4, addr_port},
      {5, addr_port},
      {6, with(page, {"nv/hostfield"})},
      {7, {"nv/addr", "nv/port", "nv/headrequest", "nv/useragent", "nv/hostfield", "nv/useproxy"}},
      {8, addr_port},
      {9, addr_port},
      {10, {"nv/addr", "nv/port", "nv/account", "nv/realm"}},
      {11, addr_port},
      {12, {"nv/addr", "nv/port", "nv/download", "nv/thold/avgmin", "nv/thold/metric"}},
      {13, addr_port},
      {14, addr_port},
      {15, addr_port},
      {16, {"nv/addr"}},
      {17, addr_port},
      {18, {"nv/port", "nv/queryaddr", "nv/expectall", "nv/nslist", "nv/answerlist"}},
      {19, {"nv/addr", "nv/port", "nv/url", "nv/cred/monitoring", "nv/passiveftp"}},
      {20, {"nv/addr", "nv/port", "nv/url", "nv/useragent", "nv/useproxy", "nv/cred/monitoring"}},
      {21, {"nv/addr", "nv/port", "nv/emailto", "nv/emailfrom", "nv/msgwait", "nv/cred/monitoring"}},
      {22, {"nv/addr", "nv/port", "nv/url", "nv/method", "nv/useragent", "nv/noexcludes", "nv/useproxy",
            "nv/cred/monitoring", "nv/includes", "nv/ignores"}},
      {23, {"nv/addr", "nv/port", "nv/emailto", "nv/emailfrom", "nv/msgwait", "nv/cred/monitoring"}},
      {24, with(snmp, {"nv/oid", "nv/compmode", "nv/usedelta", "nv/math", "nv/text"})},
      {25, {"nv/addr", "nv/port", "nv/cred/monitoring"}},
      {26, addr_port},
      {27, page},
      {28, addr_port},
      {29, snmp},
      {30, addr_port},
      {31, addr_port},
      {32, addr_port},
      {33, {"nv/addr", "nv/port", "nv/proto", "nv/groupmode", "nv/groupid", "nv/cred/monitoring", "nv/ssl/ignorecn",
            "nv/ssl/ignoreca", "nv/useproxy"}},
      {34, {"nv/v1/oid", "nv/v1/ipfromtrap", "nv/v1/gtype", "nv/v1/nkinds", "nv/v1/ekinds", "nv/version",
            "nv/ipranges", "nv/community"}},
      {35, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/target", "nv/cred/monitoring"})},
      {36, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/target", "nv/cred/monitoring"})},
      {37, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/checkbandwidthin", "nv/checkbandwidthout",
                       "nv/checkbandwidth", "nv/use64bitmib"})},
      {38, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/thold/avgmin"})},
      {39, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/thold/metric", "nv/thold/avgmin", "nv/thold/avgmax"})},
      {40, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/thold/avgmin", "nv/thold/avgmax"})},
      {41, with(snmp, {"nv/tactic", "nv/instance/handle"})},
      {42, with(snmp, {"nv/oidslist", "nv/thold/low_paper", "nv/thold/no_paper", "nv/thold/low_toner",
                       "nv/thold/door_open", "nv/thold/jammed", "nv/thold/offline", "nv/thold/service_requested",
                       "nv/thold/input_tray_missing", "nv/thold/output_tray_missing",
                       "nv/thold/marker_supply_missing", "nv/thold/output_near_full", "nv/thold/output_full",
                       "nv/thold/input_tray_empty", "nv/thold/overdue_prevent_maint"})},
      {200, with(snmp, {"nv/tactic", "nv/instance/handle", "nv/target", "nv/cred/monitoring", "nv/thold/avgmin",
                        "nv/thold/metric"})},
      {201, {"nv/target", "nv/info/logfile", "nv/matches", "nv/exclusions", "nv/cred/monitoring"}},
      {202, {"nv/dir", "nv/file", "nv/startdir", "nv/params", "nv/putenv", "nv/checkenv", "nv/envname", "nv/envvalue",
             "nv/retvalue", "nv/cred/monitoring"}},
      {203, {"nv/dir", "nv/file", "nv/matches", "nv/exclusions", "nv/cred/monitoring"}},
      {206, with(snmp, {"nv/tactic", "nv/target", "nv/instance/handle", "nv/instance/desc", "nv/cred/monitoring"})},
      {207, ado},
      {208, with(ado, {"nv/querystring", "nv/maxrows", "nv/checkcontent", "nv/column", "nv/compmode", "nv/math",
                       "nv/text", "nv/checkrows", "nv/count/mode", "nv/count/value"})},
      {209, counters},
      {210, with(counters, {"nv/sqlinstance"})},
      {211, {"nv/emailto", "nv/emailfrom", "nv/cred/monitoring"}},
      {212, {"nv/dir", "nv/file", "nv/cred/monitoring", "nv/cgen", "nv/tests/exist", "nv/thresholds/exist",
             "nv/tests/size", "nv/thresholds/size/mode", "nv/thresholds/size/value", "nv/tests/date",
             "nv/thresholds/utc", "nv/tests/checksum", "nv/thresholds/checksum", "nv/notify/exist", "nv/notify/size",
             "nv/notify/date", "nv/notify/checksum"}},
      {213, {"nv/dir", "nv/recurse", "nv/filter/mode", "nv/filter/value", "nv/cred/monitoring", "nv/cgen",
             "nv/thresholds/logic/exist", "nv/thresholds/logic/size", "nv/thresholds/logic/filecount",
             "nv/thresholds/logic/utc_diff", "nv/thresholds/exist", "nv/thresholds/size/type",
             "nv/thresholds/size/mode", "nv/thresholds/filecount/mode", "nv/thresholds/size/value",
             "nv/thresholds/filecount/value", "nv/thresholds/logic/days_diff", "nv/thresholds/logic/hours_diff",
             "nv/thresholds/logic/minutes_diff", "nv/thresholds/logic/seconds_diff", "nv/notify/exist",
             "nv/notify/size", "nv/notify/filecount", "nv/notify/utc"}},
      {214, counters},
      {215, counters},
      {216, {"nv/server", "nv/namespace", "nv/class", "nv/property", "nv/instance", "nv/instance_extra",
             "nv/cred/monitoring"}},
      {217, {"nv/vozi/metric", "nv/vozi/target", "nv/cred/monitoring", "nv/thold/avgmin", "nv/thold/avgmax"}},
  };
  return table;
}

}  // namespace

// A field whose setting the monitor never reads would be saved and ignored; a setting it reads
// that no field offers cannot be set at all.
TEST_F(MonitorFormTruth, EveryKindsFormOffersWhatItsMonitorReads) {
  ASSERT_EQ(settings_read().size(), 59u);
  int64_t id = 4000;
  for (const auto& [type, reads] : settings_read()) {
    ASSERT_NE(kind(type, ++id, ""), nullptr) << type;
    EXPECT_EQ(read_form(id).settings, reads) << "kind " << type;
  }
}

namespace {

// The entries of the form's field `name` as a browser offers them: "select" then each option's
// value and words, or "input" when it is a field to type into; one line each.
const char* const choice_reader = R"PY(
import sys
from html.parser import HTMLParser

class Choice(HTMLParser):
    def __init__(self, name):
        super().__init__(convert_charrefs=True)
        self.name, self.inside, self.option, self.lines = name, False, None, []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'input' and a.get('name') == self.name and a.get('type', 'text') == 'text':
            self.lines.append('input')
        elif tag == 'select':
            self.inside = a.get('name') == self.name
            if self.inside: self.lines.append('select')
        elif tag == 'option' and self.inside:
            self.option = [a.get('value'), '']
    def handle_data(self, data):
        if self.option is not None: self.option[1] += data
    def handle_endtag(self, tag):
        if tag == 'option' and self.option is not None:
            self.lines.append('%s=%s' % (self.option[0], self.option[1].strip()))
            self.option = None
        elif tag == 'select':
            self.inside = False

c = Choice(sys.argv[2])
c.feed(open(sys.argv[1], encoding='utf-8').read())
print('\n'.join(c.lines))
)PY";

}  // namespace

// The SNMP version is chosen, not typed: each kind that sends SNMP requests offers exactly the
// versions those requests take, in words (a typed "2c" or "v2" would make every test fail), and
// keeps a stored value outside the list as it is.
TEST_F(MonitorFormTruth, SnmpKindsOfferTheVersionsTheirRequestsTake) {
  int64_t id = 4800;
  int kinds = 0;
  for (const auto& [type, reads] : settings_read()) {
    if (!reads.contains("nv/snmpver")) continue;
    ++kinds;
    SCOPED_TRACE("kind " + std::to_string(type));
    ASSERT_NE(kind(type, ++id, "<snmpver>2</snmpver>"), nullptr);
    const std::string offered =
        kx_test::run_script("/usr/bin/python3", choice_reader,
                            edit(false, {{"id", std::to_string(id)}}).body, "object/nv/snmpver");
    ASSERT_EQ(offered.rfind("select\n", 0), 0u) << offered;
    std::istringstream lines(offered.substr(7));
    std::set<std::string> values;
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      const std::string value = line.substr(0, eq), words = line.substr(eq + 1);
      values.insert(value);
      EXPECT_FALSE(words.empty() || words == value) << "the words of " << line;
      // Taken by the requests (0: a version they do not know); not set, the kind's own default.
      auto request = snmp_request_new();
      if (!value.empty()) {
        EXPECT_NE(snmp_request_apply_version(request.get(), value.c_str(), 0), 0) << line;
      }
    }
    EXPECT_EQ(values, (std::set<std::string>{"", "1", "2", "3"})) << offered;
  }
  EXPECT_GE(kinds, 10);
  // A stored value no entry is stays the chosen one.
  ASSERT_NE(kind(29, ++id, "<snmpver>2c</snmpver>"), nullptr);
  const std::string kept = kx_test::run_script("/usr/bin/python3", choice_reader,
                                               edit(false, {{"id", std::to_string(id)}}).body, "object/nv/snmpver");
  EXPECT_NE(kept.find("\n2c=2c\n"), std::string::npos) << kept;
}

namespace {

// The values of the rows below `path` of a tree, row by row: "name=value" joined by "," within a
// row, rows joined by ";", alternatives of a condition list by " | " (element names left out, as
// the monitors walk the lists whatever their names).
std::string rows_text(const xml_obj* tree, const char* path, bool grouped) {
  const xml_obj* list = xml_find_path(const_cast<xml_obj*>(tree), path, nullptr, nullptr, false);
  if (!list) return "<none>";
  std::string out;
  auto row_text = [](const xml_obj* row) {
    std::string r;
    for (const xml_item* v = row->first; v; v = v->next)
      if (!v->is_element()) r += (r.empty() ? "" : ",") + std::string(v->name) + "=" + v->text;
    return r;
  };
  for (const xml_item* it = list->first; it; it = it->next) {
    if (!it->is_element()) continue;
    if (!out.empty()) out += grouped ? " | " : ";";
    if (!grouped) {
      out += row_text(it->child);
      continue;
    }
    std::string g;
    for (const xml_item* c = it->child->first; c; c = c->next)
      if (c->is_element()) g += (g.empty() ? "" : ";") + row_text(c->child);
    out += g;
  }
  return out;
}

// Sets the last field of `name` (the list's empty row, which the form always ends with).
void set_last(cgi_fields& fields, const std::string& name, const std::string& value) {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    if (it->first == name) {
      it->second = value;
      return;
    }
  ADD_FAILURE() << "the form has no field " << name;
}

}  // namespace

// A list entered row by row in the form, as a person does (a row, apply, the next row in the new
// empty one), is the list the monitor walks; a condition without a comparison is taken out; and a
// form saved without a change keeps every list as it was.
TEST_F(MonitorFormTruth, ListsEnteredInTheFormAreTheListsTheMonitorWalks) {
  using row = std::vector<std::pair<std::string, std::string>>;
  // What each kind's form asks for before it saves, beside the lists.
  const std::map<uint32_t, std::string> needs = {
      {24, "<addr>192.0.2.1</addr><community>public</community><oid>1.3.6.1.2.1.1.3.0</oid>"},
      {208, "<provider>pg</provider><kind>1</kind><querystring>select 1</querystring><maxrows>1</maxrows>"},
      {203, "<file>/var/log/syslog</file>"},
      {201, "<target>host.example</target><info><logfile>System</logfile></info>"},
      {202, "<file>/bin/true</file><checkenv>true</checkenv><envname>E</envname><envvalue>1</envvalue>"},
      {22, "<addr>192.0.2.1</addr><url>/</url>"},
      {42, "<addr>192.0.2.1</addr><port>161</port><community>public</community>"},
  };
  const struct {
    uint32_t type;
    const char* path;
    bool grouped;
    std::vector<row> rows;  // the fields of each added row
    std::string want;
  } cases[] = {
      // An empty number list suggests "at least 0"; a second alternative follows it.
      {24, "nv/math", true, {{}, {{"math.group", "2"}, {"math.mode", "lt"}, {"math.value", "-5"}}},
       "mode=gte,value=0 | mode=lt,value=-5"},
      {24, "nv/text", true,
       {{{"text.mode", "seek"}, {"text.value", "Linux \"x\""}}, {{"text.mode", "nrx"}, {"text.value", "^Win"}}},
       "mode=seek,value=Linux \"x\";mode=nrx,value=^Win"},
      {208, "nv/math", true,
       {{{"math.group", "10"}, {"math.mode", "eq"}, {"math.value", "1"}},
        {{"math.group", "1"}, {"math.mode", "gt"}, {"math.value", "7"}}},
       "mode=eq,value=1;mode=gt,value=7"},
      {203, "nv/matches", false, {{{"matches.value", "ERROR (.*)"}, {"matches.cgen", "3"}}, {{"matches.value", "FATAL"}}},
       "value=ERROR (.*),cgen=3;value=FATAL"},
      {201, "nv/exclusions", false, {{{"exclusions.value", "harmless"}}}, "value=harmless"},
      {202, "nv/putenv", false, {{{"putenv.name", "LANG"}, {"putenv.value", "C"}}}, "name=LANG,value=C"},
      {22, "nv/includes", false, {{{"includes.mode", "suffix"}, {"includes.value", "example.test"}, {"includes.port", "80"}}},
       "mode=suffix,value=example.test,port=80"},
      {22, "nv/ignores", false, {{{"ignores.mode", "ext"}, {"ignores.value", ".pdf"}}}, "mode=ext,value=.pdf"},
      {42, "nv/oidslist", false, {{{"oidslist.oid", "1.3.6.1.2.1.43.5.1.1.1.1"}, {"oidslist.mode", "gt"}, {"oidslist.value", "3"}}},
       "oid=1.3.6.1.2.1.43.5.1.1.1.1,mode=gt,value=3"},
      {34, "nv/ipranges", false, {{{"ipranges.start", "10.0.0.1"}, {"ipranges.end", "10.0.0.9"}}},
       "start=0.0.0.0,end=255.255.255.255;start=10.0.0.1,end=10.0.0.9"},
  };
  int64_t id = 4100;
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.type) + " " + c.path);
    const auto need = needs.find(c.type);
    ASSERT_NE(kind(c.type, ++id, need == needs.end() ? "" : need->second), nullptr);
    for (const row& r : c.rows) {
      cgi_fields fields = read_form(id).fields;
      for (const auto& [name, value] : r) set_last(fields, name, value);
      const webtest::page_reply saved = edit(true, {{"id", std::to_string(id)}, {"apply", "true"}}, fields);
      ASSERT_EQ(saved.location, "http://h/cfg/cgi?sid=77&area=monitors&action=edit&id=" + std::to_string(id) + "&");
    }
    xml_ptr tree = stored(id);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(rows_text(tree.get(), c.path, c.grouped), c.want);
    // Saved again without a change, the list stays.
    ASSERT_EQ(save(id, read_form(id).fields, {}).status, "HTTP/1.1 303 Data elsewhere");
    tree = stored(id);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(rows_text(tree.get(), c.path, c.grouped), c.want) << "after a save without a change";
  }

  // A condition whose comparison is taken away is no condition; the others stay.
  ASSERT_NE(kind(24, ++id, needs.at(24)), nullptr);
  cgi_fields fields = read_form(id).fields;
  ASSERT_EQ(save(id, fields, {}).status, "HTTP/1.1 303 Data elsewhere");
  fields = read_form(id).fields;
  set_last(fields, "math.mode", "lte");
  set_last(fields, "math.value", "100");
  ASSERT_EQ(save(id, fields, {}).status, "HTTP/1.1 303 Data elsewhere");
  fields = read_form(id).fields;
  for (auto& f : fields)
    if (f.first == "math.mode") {
      f.second = "";  // the first condition, at least 0
      break;
    }
  ASSERT_EQ(save(id, fields, {}).status, "HTTP/1.1 303 Data elsewhere");
  xml_ptr tree = stored(id);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(rows_text(tree.get(), "nv/math", true), "mode=lte,value=100");

  // Lists another page made (their own element names, a summary beside the conditions) come back
  // from a save without a change as they were.
  ASSERT_NE(kind(203, ++id, needs.at(203) + "<matches><m><value>a(b)</value><cgen>2</cgen></m><m><value>c</value></m></matches>"),
            nullptr);
  ASSERT_EQ(save(id, read_form(id).fields, {}).status, "HTTP/1.1 303 Data elsewhere");
  tree = stored(id);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(rows_text(tree.get(), "nv/matches", false), "value=a(b),cgen=2;value=c");
  ASSERT_NE(kind(24, ++id, needs.at(24) + "<compmode>math</compmode><math><logic>Pass if</logic><or0><and0><value>1</value><mode>eq"
                           "</mode></and0></or0><or1><and0><value>2</value><mode>neq</mode></and0><and1><value>3"
                           "</value><mode>lt</mode></and1></or1></math>"),
            nullptr);
  ASSERT_EQ(save(id, read_form(id).fields, {}).status, "HTTP/1.1 303 Data elsewhere");
  tree = stored(id);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(rows_text(tree.get(), "nv/math", true), "mode=eq,value=1 | mode=neq,value=2;mode=lt,value=3");
  EXPECT_STREQ(xml_get_text(tree.get(), "nv/math/logic", "<none>"), "<none>") << "the old summary is gone";
  // The lock type beside the connection pairs, which the query reads, stays.
  ASSERT_NE(kind(208, ++id, needs.at(208) + "<dbenv><locktype>readonly</locktype><pair><name>Data Source</name><value>db:1</value>"
                            "</pair></dbenv>"),
            nullptr);
  ASSERT_EQ(save(id, read_form(id).fields, {}).status, "HTTP/1.1 303 Data elsewhere");
  tree = stored(id);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(rows_text(tree.get(), "nv/dbenv", false), "name=Data Source,value=db:1");
  EXPECT_STREQ(xml_get_text(tree.get(), "nv/dbenv/locktype", "<none>"), "readonly");
}

// A monitor saved from its kind's form with the form's defaults, aimed at this computer and given
// only what a person must enter (a file, a query, an instance the scan lists), never fails with 101
// ("missing some required fields"): every setting its monitor needs has a field. The kinds run side
// by side against closed loopback ports and missing files, so each fails fast with its own reason.
TEST_F(MonitorFormTruth, AMonitorSavedFromItsFormsDefaultsLacksNoSetting) {
  using entries = std::vector<std::pair<std::string, std::string>>;
  const entries resource = {{"object/nv/tactic", "snmp_hostresources"}, {"object/nv/instance/handle", "1"}};
  const std::map<uint32_t, entries> must_enter = {
      {18, {{"object/nv/queryaddr", "kinds.example.test"}, {"object/nv/nslist/item", "127.0.0.1"},
            {"object/nv/answerlist/item", "10.0.0.1"}}},
      {19, {{"object/nv/url", "/none"}}},
      {21, {{"object/nv/emailto", "a@example.test"}, {"object/nv/emailfrom", "b@example.test"}}},
      {23, {{"object/nv/emailto", "a@example.test"}, {"object/nv/emailfrom", "b@example.test"}}},
      {10, {{"object/nv/account", "kx"}, {"object/nv/realm", "EXAMPLE.TEST"}}},
      {33, {{"object/nv/proto", "http"}}},
      {35, resource}, {36, resource}, {37, resource}, {38, {{"object/nv/tactic", "snmp_ups"}, {"object/nv/instance/handle", ".0"}}},
      {39, {{"object/nv/tactic", "snmp_apc"}, {"object/nv/instance/handle", "internal,.1"}}},
      {40, {{"object/nv/tactic", "snmp_apc"}, {"object/nv/instance/handle", ".1"}}},
      {41, {{"object/nv/tactic", "snmp_dell"}, {"object/nv/instance/handle", ".1"}}},
      {200, {{"object/nv/tactic", "snmp_hostresources"}, {"object/nv/instance/handle", "1"}}},
      {201, {{"object/nv/target", "127.0.0.1"}}},
      {202, {{"object/nv/dir", "/nonexistent"}, {"object/nv/file", "none"}, {"object/nv/startdir", "/"}}},
      {203, {{"object/nv/dir", "/nonexistent"}, {"object/nv/file", "none.log"}}},
      {206, {{"object/nv/target", "127.0.0.1"}, {"object/nv/instance/handle", "none"}}},
      {207, {{"object/nv/provider", "PostgreSQL.1"}, {"object/nv/kind", "postgres"}}},
      {208, {{"object/nv/provider", "PostgreSQL.1"}, {"object/nv/kind", "postgres"}, {"object/nv/querystring", "select 1"}}},
      {209, {{"object/nv/target", "127.0.0.1"}}},
      {210, {{"object/nv/target", "127.0.0.1"}}},
      {211, {{"object/nv/emailto", "a@example.test"}, {"object/nv/emailfrom", "b@example.test"}}},
      {212, {{"object/nv/dir", "/nonexistent"}, {"object/nv/file", "none"}}},
      {213, {{"object/nv/dir", "/nonexistent"}}},
      {214, {{"object/nv/target", "127.0.0.1"}}},
      {215, {{"object/nv/target", "127.0.0.1"}}},
      {216, {{"object/nv/server", "127.0.0.1"}, {"object/nv/namespace", "root\\cimv2"}, {"object/nv/class", "Win32_OperatingSystem"},
             {"object/nv/property", "FreePhysicalMemory"}}},
      {42, {{"object/nv/community", "public"}}},
      {217, {{"object/nv/vozi/target", "127.0.0.1"}, {"object/nv/vozi/metric", "host/cpu/usage"},
             {"object/nv/cred/monitoring", "4299"}}},
  };
  const std::string closed = std::to_string(kx_test::test_port());
  // The administrator's own credential, for the kinds that need one.
  credstore_set_current(std::make_unique<credstore>());
  struct store_reset {
    ~store_reset() {
      cfg_credentials().clear();
      cfg_users().clear();
      credstore_set_current(nullptr);
    }
  } const reset;
  cfg_users().insert(admin);
  credstore_entry* entry = nullptr;
  ASSERT_EQ(credstore_add(credstore_current(), &entry, 4299, 5, 0), 0);
  config_ref credential(config_create_object(KX6_CREDENTIAL_TYPEID, 4299));
  ASSERT_TRUE(credential->attach_tree(xml_parse("<c><id>4299</id><typeid>3899989</typeid><parentid>5</parentid><nv><ui>"
                                                "<name>vsphere</name></ui></nv></c>"),
                                      true));
  cfg_credentials().insert(credential.get());
  struct run {
    uint32_t type;
    xml_ptr tree;
  };
  std::vector<run> runs;
  int64_t id = 4200;
  for (const auto& [type, reads] : settings_read()) {
    if (!probe_for_type(type)) continue;  // the trap listener has no probe
    SCOPED_TRACE("kind " + std::to_string(type));
    ASSERT_NE(kind(type, ++id, ""), nullptr);
    const form_view form = read_form(id);
    entries set;
    if (form.settings.count("nv/addr")) set.emplace_back("object/nv/addr", "127.0.0.1");
    // Only the kinds without a port of their own in the defaults get the closed one.
    if (form.settings.count("nv/port")) {
      bool has = false;
      for (const auto& f : form.fields) has = has || (f.first == "object/nv/port" && !f.second.empty());
      if (!has) set.emplace_back("object/nv/port", closed);
    }
    if (const auto it = must_enter.find(type); it != must_enter.end())
      for (const auto& e : it->second) {
        // A person enters only what the form offers.
        bool offered = false;
        for (const auto& f : form.fields) offered = offered || f.first == e.first;
        EXPECT_TRUE(offered) << e.first;
        set.push_back(e);
      }
    ASSERT_EQ(save(id, form.fields, set).status, "HTTP/1.1 303 Data elsewhere");
    xml_ptr tree = stored(id);
    ASSERT_NE(tree, nullptr);
    runs.push_back({type, std::move(tree)});
  }
  std::vector<std::future<int32_t>> codes;
  for (run& r : runs)
    codes.push_back(std::async(std::launch::async, [&r] {
      monitor_result_buffer result;
      probe_for_type(r.type)(r.tree, 5, result);
      const result_entry* code = result.find(1);
      return result.passed() ? 0 : code ? int32_t(code->value) : -1;
    }));
  for (size_t i = 0; i < runs.size(); ++i)
    EXPECT_NE(codes[i].get(), 101) << "kind " << runs[i].type << " lacks a setting its form does not offer";
}
