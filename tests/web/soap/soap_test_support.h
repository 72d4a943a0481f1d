// Helpers of the SOAP tests: request trees as the request loop makes them, Digest Authorization
// headers computed with the RFC 2617 formulas, one handler call over a socket pair, and a small
// store of users, containers and monitors kept in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/http_digest.h"
#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/user_obj.h"
#include "web/server/signin_throttle.h"
#include "web/server/digest_auth.h"
#include "web/server/webresource.h"
#include "web/soap/soap_config.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_nonce.h"
#include "tests/web/script_runner.h"
#include "tests/web/web_test_support.h"
#include "harness/test_paths.h"

namespace soaptest {

using fields_list = std::vector<std::pair<std::string, std::string>>;

inline xml_ptr make_request(const std::string& verb, const std::string& uri, const fields_list& fields) {
  xml_ptr r(xml_new());
  xml_add_value(r.get(), "verb", verb.c_str());
  xml_add_value(r.get(), "uri", uri.c_str());
  xml_add_value(r.get(), "protocol", "HTTP/1.1");
  xml_add_value(r.get(), "secure", "false");
  xml_obj* f = xml_add_new_child(r.get(), "fields");
  for (const auto& [name, value] : fields) {
    xml_obj* one = xml_add_new_child(f, "field");
    xml_add_value(one, "name", name.c_str());
    xml_add_value(one, "value", value.c_str());
  }
  return r;
}

// The Authorization value a client computes from the password.
inline std::string digest_header(const std::string& user, const std::string& password, const std::string& verb,
                                 const std::string& uri, const std::string& nonce,
                                 const std::string& realm = http_digest_realm) {
  digest_authorization a;
  a.username = user;
  a.realm = realm;
  a.qop = "auth";
  a.uri = uri;
  a.nonce = nonce;
  a.nc = "00000001";
  a.cnonce = "0a4f113b";
  // HA1 over the realm the header names (another realm gives another HA1, as a real client would).
  MD5 md5;
  const std::string text = user + ":" + realm + ":" + password;
  md5.update(text.data(), text.size());
  md5.finalize();
  const std::string response = http_digest_response(a, verb.c_str(), md5.hex_digest().c_str());
  return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + response + "\"";
}

// One handler call: the raw reply as the peer reads it.
inline std::string call(webresource_handler h, xml_obj* request, const std::string& body, void* context = nullptr) {
  webtest::socket_pair p;
  MemQ q;
  q.append(body);
  h(*p.c, request, true, q, context);
  return p.read(500);
}

// python3-zeep built from a service's WSDL (a file of web/files/internal), calling each case's
// operation over a transport that answers with the case's reply (raw HTTP as a handler wrote it):
// one line per case, "fault=<faultstring>|<faultcode>" (CR and LF written as \r and \n) when zeep
// raises the SOAP fault, "result=<value>" for a reply, "transport=..." for neither.
struct zeep_case {
  std::string op;
  std::string args;  // the call's keyword arguments in Python; S is a Settings element
  std::string reply;
};
inline std::vector<std::string> zeep_read(const char* wsdl, const std::vector<zeep_case>& cases) {
  static const char* const script = R"PY(
import sys, requests
from lxml import etree
from zeep import Client
from zeep.exceptions import Fault, TransportError
from zeep.transports import Transport
data = open(sys.argv[1], 'rb').read()
S = {'_value_1': etree.fromstring('<monitor/>')}
class Canned(Transport):
    reply = b''
    def post_xml(self, address, envelope, headers):
        head, _, body = self.reply.partition(b'\r\n\r\n')
        lines = head.decode('latin-1').split('\r\n')
        r = requests.Response()
        r.status_code = int(lines[0].split()[1])
        for line in lines[1:]:
            name, _, value = line.partition(':')
            r.headers[name.strip()] = value.strip()
        r._content = body
        r.encoding = 'utf-8'
        return r
t = Canned()
client = Client(WSDL, transport=t)
at = 0
def line():
    global at
    nl = data.index(b'\n', at)
    text = data[at:nl].decode()
    at = nl + 1
    return text
while at < len(data):
    op, args, n = line(), line(), int(line())
    t.reply = data[at:at + n]
    at += n
    try:
        print('result=%s' % getattr(client.service, op)(**eval('dict(' + args + ')')))
    except Fault as f:
        print('fault=%s|%s' % (f.message.replace('\r', '\\r').replace('\n', '\\n'), f.code))
    except TransportError as e:
        print('transport=%s' % str(e).replace('\n', ' '))
)PY";
  std::string input;
  for (const zeep_case& c : cases) input += c.op + "\n" + c.args + "\n" + std::to_string(c.reply.size()) + "\n" + c.reply;
  const std::string head = "WSDL = '" + kx_test::source_path(std::string("web/files/internal/") + wsdl) + "'\n";
  const std::string out = kx_test::run_script("/usr/bin/python3", head + script, input);
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  return lines;
}

// The faultstring of a Fault reply, as our reader reads it; "(none)" when the body holds none.
inline std::string fault_string(const std::string& reply) {
  xml_ptr doc(xml_parse(webtest::body_of(reply).c_str()));
  const char* s = doc ? xml_get_text(doc.get(), "soap:Body/soap:Fault/faultstring", nullptr) : nullptr;
  return s ? s : "(none)";
}

// A store in memory: users, containers and monitors in the registries; everything cleared after.
class store_fixture : public ::testing::Test {
 protected:
  void TearDown() override { clear_store(); }

  static void clear_store() {
    signin_throttle_clear();  // each test starts with no failed sign-ins counted
    for (config_obj* r : cfg_containers().get_all())
      if (kx6_group_obj* g = config_as_group(r)) {
        g->children().clear();
        g->dependencies().clear();
      }
    cfg_containers().clear();
    cfg_monitors().clear();
    cfg_users().clear();
    cfg_root_group_id() = 0;
    cfg_singletons_clear();
  }

  static config_obj* add_user(uint32_t type, int64_t id, const char* name, const std::string& extra) {
    config_ref r(config_create_object(type, id));
    const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                             extra + "<nv><ui><name>" + name + "</name></ui></nv></r>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << name;
    cfg_users().insert(r.get());
    return r.get();
  }

  static kx6_group_obj* add_group(uint32_t type_id, int64_t id, const char* name, kx6_group_obj* parent = nullptr) {
    config_ref r(config_create_object(type_id, id));
    kx6_group_obj* g = config_as_group(r.get());
    EXPECT_NE(g, nullptr) << type_id;
    if (!g) return nullptr;
    std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type_id) + "</typeid>";
    if (name) text += std::string("<nv><ui><name>") + name + "</name></ui></nv>";
    EXPECT_TRUE(g->attach_tree(xml_parse((text + "</group>").c_str()), true));
    cfg_containers().insert(g);
    if (type_id == config_typeid::root_group) cfg_root_group_id() = id;
    if (parent) {
      EXPECT_TRUE(parent->adopt(g));
    }
    return g;
  }

  static kx6_monitor_obj* add_monitor(int64_t id, const char* name, uint32_t state, kx6_group_obj* parent,
                                      uint32_t type = 31) {
    config_ref r(config_create_object(type, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    const std::string text = "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
                             "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>" + name + "</name></ui></nv></monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << name;
    m->state = state;
    cfg_monitors().insert(m);
    if (parent) {
      EXPECT_TRUE(parent->adopt(m));
    }
    return m;
  }
};

// One call of the configuration service, signed in by Digest as `user` with the password "pw": the
// text of the call's result element, or "fault: " and the faultstring.
inline std::string config_call(const std::string& action, const std::string& body, const std::string& user) {
  xml_ptr r = make_request("POST", kx_soap_config_path,
                           {{"Content-Type", "text/xml"},
                            {"SOAPAction", "\"" KX_SOAP_NAMESPACE + action + "\""},
                            {"Authorization", digest_header(user, "pw", "POST", kx_soap_config_path, soap_nonce_new())}});
  const std::string reply = call(soap_config_guarded, r.get(),
                                 "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
                                     action + " xmlns=\"" KX_SOAP_NAMESPACE "\">" + body + "</" + action +
                                     "></soap:Body></soap:Envelope>");
  const std::string text = webtest::body_of(reply);
  const std::string open = "<" + action + "Result>";
  const size_t a = text.find(open), b = text.find("</" + action + "Result>");
  if (a == std::string::npos || b == std::string::npos) return "fault: " + fault_string(reply);
  return text.substr(a + open.size(), b - a - open.size());
}

}  // namespace soaptest
