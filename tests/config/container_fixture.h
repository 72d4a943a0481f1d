// A small in-memory store of containers and monitors for the container record tests: the registries
// hold the only references; the links are cleared before the registries so nothing is left over.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"

namespace kx_test {

class container_fixture : public ::testing::Test {
 protected:
  void TearDown() override {
    for (config_obj* r : cfg_containers().get_all())
      if (kx6_group_obj* g = config_as_group(r)) {
        g->children().clear();
        g->dependencies().clear();
      }
    cfg_containers().clear();
    cfg_monitors().clear();
    cfg_root_group_id() = 0;
    cfg_singletons_clear();
  }

  // A container made by the record factory, registered, with `body` added to its tree.
  kx6_group_obj* add(uint32_t type_id, int64_t id, kx6_group_obj* parent = nullptr, const std::string& body = "") {
    config_ref r(config_create_object(type_id, id));
    kx6_group_obj* g = config_as_group(r.get());
    EXPECT_NE(g, nullptr) << type_id;
    if (!g) return nullptr;
    const std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type_id) +
                             "</typeid>" + body + "</group>";
    EXPECT_TRUE(g->attach_tree(xml_parse(text.c_str()), true));
    cfg_containers().insert(g);
    if (parent) {
      EXPECT_TRUE(parent->adopt(g));
    }
    return g;
  }

  kx6_monitor_obj* add_monitor(int64_t id, uint32_t state = MONITOR_UP, kx6_group_obj* parent = nullptr) {
    config_ref r(new kx6_monitor_obj(id, 1, nullptr, false));
    auto* m = static_cast<kx6_monitor_obj*>(r.get());
    m->state = state;
    cfg_monitors().insert(m);
    if (parent) {
      EXPECT_TRUE(parent->adopt(m));
    }
    return m;
  }

  // A property through both lookups (which must agree); "<none>" when not found.
  static std::string prop(config_obj* r, const char* key) {
    sz_ptr out;
    const bool got = r->get_property(key, out);
    MemQ q;
    EXPECT_EQ(got, r->write_property(key, q)) << key;
    if (!got) return "<none>";
    EXPECT_EQ(q.to_string(), out.get()) << key;
    return out.get();
  }

  static std::vector<int64_t> ids_of(const config_obj_array& a) {
    std::vector<int64_t> out;
    for (config_obj* r : a) out.push_back(r ? r->id() : 0);
    return out;
  }
  static std::vector<int64_t> sorted_ids(config_obj_table& t) {
    std::vector<int64_t> out = ids_of(config_obj_array_from_table(&t.table()));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<int64_t> sorted(const config_id_set& s) {
    std::vector<int64_t> out(s.begin(), s.end());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace kx_test
