// The alert records of the alert page tests: profiles put into the profile registry, and the
// clearing of the profiles and actions a test added (the profiles' action lists first, so no list
// holds a record already freed).
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/xml.h"
#include "config/collection.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"

namespace kx_test {

// A profile; its actions join it as they are added.
inline kx6_profile_obj* add_profile(int64_t id, const std::string& name, const std::string& extra = "") {
  config_ref r(config_create_object(3899990, id));
  auto* p = static_cast<kx6_profile_obj*>(r.get());
  const std::string t = "<profile><id>" + std::to_string(id) + "</id><typeid>3899990</typeid><nv><ui><name>" + name +
                        "</name><enabled>true</enabled></ui></nv>" + extra + "</profile>";
  EXPECT_TRUE(p->attach_tree(xml_parse(t.c_str()), true));
  cfg_profiles().insert(p);
  return p;
}

inline void clear_alert_records() {
  for (config_obj* p : cfg_profiles().get_all()) {
    static_cast<kx6_profile_obj*>(p)->alerts.clear();
    static_cast<kx6_profile_obj*>(p)->listing.clear();
  }
  cfg_profiles().clear();
  cfg_alerts().clear();
}

}  // namespace kx_test
