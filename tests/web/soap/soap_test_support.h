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
#include "web/server/digest_auth.h"
#include "web/server/webresource.h"
#include "tests/web/web_test_support.h"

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

// A store in memory: users, containers and monitors in the registries; everything cleared after.
class store_fixture : public ::testing::Test {
 protected:
  void TearDown() override { clear_store(); }

  static void clear_store() {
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

}  // namespace soaptest
