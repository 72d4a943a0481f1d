// The store of the web benchmarks: containers made and registered in memory, the registries
// cleared after, and the quantiles of timed runs.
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

// The q-quantile (0..1) of the values, 0 for none.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace kx_bench
