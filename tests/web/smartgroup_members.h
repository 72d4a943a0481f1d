// A SmartGroup whose members a page test reads as a view does, with the selections' kept matches
// and worked out with nothing kept, to see that a page's save shows among them at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/edit_journal.h"
#include "config/list_select.h"
#include "config/record_factory.h"
#include "config/smartgroup_obj.h"

namespace webtest {

// The rules of a SmartGroup of the monitors switched off, and of one of the devices whose type
// says server.
inline const char* const switched_off_rules =
    "<devices>false</devices><start>empty</start><constraints><c><mode>5</mode><name>enabled</name>"
    "<regex>\\i(false)</regex></c></constraints>";
inline const char* const server_devices_rules =
    "<devices>true</devices><start>empty</start><constraints><c><mode>5</mode><name>device.type</name>"
    "<regex>\\i(server)</regex></c></constraints>";

// SmartGroup `id` of `rules` (its "devices", "start" and "constraints" elements), in cfg_containers
// without a parent: the registry holds the record.
inline kx6_filter_obj* add_smartgroup(int64_t id, const std::string& rules) {
  config_ref r(config_create_object(3899979, id));
  const std::string text = "<group><id>" + std::to_string(id) +
                           "</id><typeid>3899979</typeid><nv><ui><name>S</name></ui></nv>" + rules + "</group>";
  if (!r || !r->attach_tree(xml_parse(text.c_str()), true)) return nullptr;
  cfg_containers().insert(r.get());
  return dynamic_cast<kx6_filter_obj*>(r.get());
}

// The ids of the SmartGroup's members, each followed by a space, worked out again: from the kept
// matches (`kept`) or with nothing kept.
inline std::string smartgroup_members(kx6_filter_obj* group, bool kept) {
  list_select_keep_written_matches(kept);
  list_select_keep_state_answers(kept);
  group->mark_stale();
  std::string out;
  {
    config_store_hold hold("test members", false);
    for (config_obj* r : group->members(true, true)) out += std::to_string(r->id()) + " ";
  }
  list_select_keep_written_matches(true);
  list_select_keep_state_answers(true);
  return out;
}

// Expects the members worked out from the kept matches to be those worked out with nothing kept,
// and those to be `want`.
inline void expect_members(kx6_filter_obj* group, const std::string& want) {
  const std::string fresh = smartgroup_members(group, false);
  EXPECT_EQ(smartgroup_members(group, true), fresh) << "SmartGroup " << group->id();
  EXPECT_EQ(fresh, want) << "SmartGroup " << group->id();
}

// Whether every write since position `from` of the edit journal said what it changed.
inline bool journal_knows(uint64_t from) {
  std::vector<int64_t> noted;
  uint64_t reached = 0;
  return config_journal_since(from, noted, reached);
}

// Whether the edit journal names record `id` among the writes since position `from`, every one of
// them saying what it changed.
inline bool journal_names(uint64_t from, int64_t id) {
  std::vector<int64_t> noted;
  uint64_t reached = 0;
  return config_journal_since(from, noted, reached) && std::find(noted.begin(), noted.end(), id) != noted.end();
}

}  // namespace webtest
