// A small store for the status view tests: containers and named monitors in chosen states, users
// with chosen access maps and a web session, all in the registries of container_fixture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/monitor_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "tests/config/container_fixture.h"

namespace kx_test {

class status_fixture : public container_fixture {
 protected:
  void TearDown() override {
    owned_.clear();
    container_fixture::TearDown();
  }
  // A monitor of type 1 with a complete tree (`body` added), in `state`, below `parent`.
  kx6_monitor_obj* monitor(int64_t id, const std::string& name, uint32_t state, kx6_group_obj* parent,
                           const std::string& body = "") {
    kx6_monitor_obj* m = add_monitor(id, state, parent);
    // The name joins a leading "nv" element of the body.
    std::string rest = body, ui = name.empty() ? "" : "<ui><name>" + name + "</name></ui>";
    std::string nv = "<nv>" + ui + "</nv>";
    if (rest.rfind("<nv>", 0) == 0) {
      nv = "<nv>" + ui + rest.substr(4, rest.find("</nv>") - 4) + "</nv>";
      rest = rest.substr(rest.find("</nv>") + 5);
    }
    const std::string text = "<monitor><id>" + std::to_string(id) +
                             "</id><typeid>1</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                             "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures>"
                             "<maxalerts>1</maxalerts><maxtest>10</maxtest>" + nv + rest + "</monitor>";
    EXPECT_TRUE(m->attach_tree(xml_parse(text.c_str()), true)) << id;
    m->state = state;
    if (parent) m->parentid = parent->id();
    return m;
  }
  kx6_group_obj* group(uint32_t type_id, int64_t id, const std::string& name, kx6_group_obj* parent) {
    return add(type_id, id, parent, "<nv><ui><name>" + name + "</name></ui></nv>");
  }
  // A user (3899995) or administrator (3899996) with the access-map entries of `map`.
  kx6_user_obj* user(int64_t id, const std::string& map, bool admin = false) {
    const uint32_t type = admin ? KX6_ADMIN_TYPEID : KX6_USER_TYPEID;
    auto* u = new kx6_user_obj(id, type);
    owned_.emplace_back(u);
    const std::string t = "<user><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                          "</typeid><password>p</password><nv><ui><name>u" + std::to_string(id) +
                          "</name></ui></nv><accessmap>" + map + "</accessmap></user>";
    EXPECT_TRUE(u->attach_tree(xml_parse(t.c_str()), true));
    return u;
  }
  kx6_viewstate_obj* session(int64_t id, const std::string& tree = "<vs></vs>") {
    auto* s = new kx6_viewstate_obj(id);
    owned_.emplace_back(s);
    EXPECT_TRUE(s->attach_tree(xml_parse(tree.c_str()), true));
    return s;
  }

 private:
  std::vector<config_ref> owned_;
};

}  // namespace kx_test
