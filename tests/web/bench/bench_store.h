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
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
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

// A container as `container` makes it, with its parent id set as the store's loader sets it.
inline config_ref placed_container(uint32_t type, int64_t id, const std::string& name, config_obj* parent,
                     const std::string& extra = "") {
  config_ref r = container(type, id, name, parent, extra);
  if (parent) config_as_group(r.get())->set_parent_id(parent->id());
  return r;
}

// 5,000 monitors in 500 devices: 50 groups of 10 devices of 10 monitors below the root group 1,
// one monitor in 20 down (failing for up to two hours), one in 50 in warning, the rest up.
inline void build_device_store(uint32_t now) {
  config_ref root = placed_container(config_typeid::root_group, 1, "Root", nullptr);
  config_as_group(root.get())->set_parent_id(1);
  cfg_root_group_id() = 1;
  config_ref orphans = placed_container(config_typeid::orphaned_group, 2, "Orphaned Objects", root.get());
  cfg_singleton_set(config_typeid::orphaned_group, orphans.get());
  const char* vendors[] = {"Acme", "Globex", "Initech", "Umbrella", ""};
  const char* types[] = {"Server", "Switch", "Router", "Printer"};
  int64_t next = 100000;
  for (int g = 0; g < 50; ++g) {
    config_ref group = placed_container(config_typeid::group, 10 + g, "Group " + std::to_string(g), root.get());
    for (int d = 0; d < 10; ++d) {
      const int n = g * 10 + d;
      const std::string vendor = vendors[n % 5];
      config_ref device = placed_container(config_typeid::device, 1000 + n, "device-" + std::to_string(n) + ".example.org", group.get(),
                                    "<props><vendor>" + vendor + "</vendor><type>" + types[n % 4] +
                                        "</type></props>");
      for (int m = 0; m < 10; ++m, ++next) {
        config_ref r(config_create_object(31, next));
        const std::string text = "<monitor><id>" + std::to_string(next) +
                                 "</id><typeid>31</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                                 "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>"
                                 "1</maxalerts><maxtest>10</maxtest><nv><ui><name>port " + std::to_string(next) +
                                 "</name></ui><addr>10.0.0.1</addr><port>" + std::to_string(20 + m) + "</port></nv>"
                                 "</monitor>";
        r->attach_tree(xml_parse(text.c_str()), true);
        auto* mon = static_cast<kx6_monitor_obj*>(r.get());
        mon->parentid = device->id();
        mon->lastrun = now - 30;
        if (next % 20 == 0) {
          mon->state = MONITOR_DOWN;
          mon->fail_utc = now - uint32_t(next % 7200);
        } else {
          mon->state = next % 50 == 1 ? MONITOR_WARN : MONITOR_UP;
        }
        cfg_monitors().insert(mon);
        config_as_group(device.get())->adopt(mon);
      }
    }
  }
}

// `devices` devices of 10 monitors named out of order, spread over `groups` groups below the root
// group; one monitor in 20 down.
inline void build_named_store(int devices, int groups) {
  namespace T = config_typeid;
  config_ref root = placed_container(T::root_group, 1, "Root", nullptr);
  config_as_group(root.get())->set_parent_id(1);
  cfg_root_group_id() = 1;
  std::vector<config_ref> group_of;
  for (int g = 0; g < groups; ++g)
    group_of.push_back(placed_container(T::group, 10 + g, "group " + std::to_string(g), root.get()));
  for (int d = 0; d < devices; ++d) {
    config_ref device = placed_container(T::device, 1000 + d, "device " + std::to_string(d * 7919 % devices),
                                                   group_of[d % groups].get());
    for (int m = 0; m < 10; ++m) {
      const int64_t id = 1000000 + d * 10 + m;
      config_ref r(config_create_object(31, id));
      const std::string text = "<monitor><id>" + std::to_string(id) +
                               "</id><typeid>31</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                               "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
                               "</maxalerts><maxtest>10</maxtest><nv><ui><name>mon " + std::to_string(id * 31 % 1000003) +
                               "</name></ui><addr>127.0.0.1</addr><port>9</port></nv></monitor>";
      r->attach_tree(xml_parse(text.c_str()), true);
      auto* mon = static_cast<kx6_monitor_obj*>(r.get());
      mon->parentid = device->id();
      mon->state = id % 20 == 0 ? MONITOR_DOWN : MONITOR_UP;
      cfg_monitors().insert(r.get());
      config_as_group(device.get())->adopt(r.get());
    }
  }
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
