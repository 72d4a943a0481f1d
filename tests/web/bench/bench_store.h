// The store of the web benchmarks: containers made and registered in memory, the registries
// cleared after, the administrator and session the handlers are called with, and the quantiles of
// timed runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"

namespace kx_bench {

// A container of `type` named `name` (with `extra` elements), registered and adopted by `parent`.
inline config_ref container(uint32_t type, int64_t id, const std::string& name, config_obj* parent,
                            const std::string& extra = "") {
  config_ref r(config_create_object(type, id));
  const std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                           "</typeid><nv><ui><name>" + name + "</name></ui></nv>" + extra + "</group>";
  r->attach_tree(xml_parse(text.c_str()), true);
  cfg_containers().insert(r.get());
  if (parent) config_as_group(parent)->adopt(r.get());
  return r;
}

inline void clear_store() {
  for (config_obj* r : cfg_containers().get_all())
    if (kx6_group_obj* g = config_as_group(r)) {
      g->children().clear();
      g->dependencies().clear();
    }
  cfg_containers().clear();
  cfg_monitors().clear();
  cfg_singletons_clear();
}

// The administrator 5 and the session 77 (an empty view state) the handlers are called with; a
// benchmark whose pages look the session up puts it in cfg_sessions itself.
struct admin_session {
  config_ref admin, session;
  admin_session() {
    admin.reset(new kx6_user_obj(5, KX6_ADMIN_TYPEID));
    admin->attach_tree(xml_parse("<user><id>5</id><typeid>3899996</typeid><password>p</password><nv><ui><name>a"
                                 "</name></ui></nv></user>"),
                       true);
    session.reset(new kx6_viewstate_obj(77));
    session->attach_tree(xml_parse("<vs></vs>"), true);
  }
  kx6_viewstate_obj* vs() const { return static_cast<kx6_viewstate_obj*>(session.get()); }
  kx6_user_obj* user() const { return static_cast<kx6_user_obj*>(admin.get()); }
};

// The q-quantile (0..1) of the values, 0 for none.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace kx_bench
