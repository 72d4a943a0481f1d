// The credential users index against asking every record, through random sequences of the changes
// the store makes: adding, deleting, changing a record's credentials, replacing a record by another
// of its id, bulk writes (and their undo when a file cannot be written), loading again from disk,
// refused trees and records that live outside the registries.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/memq.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/credential_users.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/store_load.h"
#include "platform/paths.h"
#include "store_test_support.h"

namespace {

constexpr uint32_t monitor_type = 6;
constexpr uint32_t other_monitor_type = 5;
constexpr uint32_t alert_type = 1000001;

// What a record's tree may hold at a credential path: nothing at all, or one of these (ids and
// texts that only look like them); what is asked for: the id texts of credentials.
const char* const stored_texts[] = {nullptr, "5", "7", "0", "", "05", "50", "5 ", "77", "7", "-7"};
const char* const asked_texts[] = {"5", "7", "77", "50", "-7"};

struct use_case {
  credential_use use;
  const char* key;  // the property the form used to ask every record for
  bool alerts;
};
const use_case uses[] = {{credential_use_monitor_logon, ".mon.nv/cred/monitoring", false},
                         {credential_use_monitor_recovery, ".mon.nv/cred/alerting", false},
                         {credential_use_alert_action, ".alert.nv/cred/alerting", true}};

std::vector<int64_t> ask_every_record(const config_obj_collection& records, const char* key, const std::string& text) {
  std::vector<int64_t> ids;
  config_obj_array all = records.get_all();
  for (config_obj* r : all) {
    MemQ q(64);
    if (r->write_property(key, q) && q.to_string() == text) ids.push_back(r->id());
  }
  return ids;
}

class CredentialUsers : public kx_test::store_fixture {
 protected:
  std::mt19937 rng{1};

  const char* any_text() { return stored_texts[pick(std::size(stored_texts))]; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  static xml_ptr tree_of(bool alert, int64_t id, uint32_t type, const char* monitoring, const char* alerting) {
    std::string t = alert ? "<alert><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                                "</typeid><parentid>0</parentid>"
                          : "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                                "</typeid>" + kx_test::monitor_fields;
    t += "<nv><ui><name>r" + std::to_string(id) + "</name></ui><cred>";
    if (monitoring) t += std::string("<monitoring>") + monitoring + "</monitoring>";
    if (alerting) t += std::string("<alerting>") + alerting + "</alerting>";
    t += "</cred></nv>";
    t += alert ? "</alert>" : "</monitor>";
    return xml_ptr(xml_parse(t.c_str()));
  }
  xml_ptr random_tree(const config_obj& r) {
    const bool alert = r.type_id() >= 1000000;
    return tree_of(alert, r.id(), r.type_id(), any_text(), any_text());
  }
  static config_obj_collection& registry(bool alert) {
    return alert ? cfg_alerts() : static_cast<config_obj_collection&>(cfg_monitors());
  }

  config_ref make(bool alert, int64_t id) {
    const uint32_t type = alert ? alert_type : (pick(2) ? monitor_type : other_monitor_type);
    config_ref r(config_create_object(type, id));
    EXPECT_TRUE(r && r->attach_tree(tree_of(alert, id, type, any_text(), any_text()).release(), true));
    return r;
  }
  config_ref any_record(bool alert) {
    config_obj_array all = registry(alert).get_all();
    return all.empty() ? nullptr : config_ref_add(all[pick(all.size())]);
  }

  // One random change; `kept` holds records the registries no longer (or never) hold.
  std::string step(int64_t& next_id, std::vector<config_ref>& kept) {
    const bool alert = pick(3) == 0;
    config_obj_collection& reg = registry(alert);
    switch (pick(9)) {
      case 0: {
        config_ref r = make(alert, next_id++);
        EXPECT_TRUE(config_write_object_file(r->copy_for_save(), r->id()));
        reg.insert(r.get());
        return "add";
      }
      case 1: {
        config_ref r = any_record(alert);
        if (!r) return "delete (none)";
        reg.remove(r->id());
        config_delete_object_file(r->type_id(), r->id());
        if (pick(2)) kept.push_back(std::move(r));  // a snapshot that outlives the deletion
        return "delete";
      }
      case 2: {
        config_ref r = any_record(alert);
        if (!r) return "edit (none)";
        EXPECT_EQ(config_save_tree(*r, random_tree(*r)), config_save_result::saved);
        return "edit";
      }
      case 3: {
        config_ref old = any_record(alert);
        if (!old) return "replace (none)";
        config_ref r(config_create_object(old->type_id(), old->id()));
        EXPECT_TRUE(r->attach_tree(random_tree(*old).release(), true));
        EXPECT_TRUE(config_write_object_file(r->copy_for_save(), r->id()));
        reg.insert(r.get());
        if (pick(2)) kept.push_back(std::move(old));
        return "replace by another record of the id";
      }
      case 4: {
        // A bulk write; when one of its files cannot be written every tree is put back.
        config_changeset cs;
        cs.keep_for_undo();
        std::vector<config_ref> changed;
        for (size_t n = 1 + pick(5); n > 0; --n)
          if (config_ref r = any_record(pick(3) == 0)) {
            EXPECT_TRUE(cs.give_tree(r.get(), random_tree(*r)));
            changed.push_back(std::move(r));
          }
        if (changed.empty()) return "bulk write (none)";
        const bool fail = pick(2) == 0;
        std::string blocked;
        EXPECT_EQ(platform::native_path(config_record_path(changed.back()->type_id(), changed.back()->id()), blocked), 0u);
        if (fail) {
          std::filesystem::remove(blocked);
          std::filesystem::create_directory(blocked);
        }
        const bool written = cs.commit();
        EXPECT_EQ(written, !fail);
        if (fail) {
          std::filesystem::remove(blocked);
          EXPECT_TRUE(config_write_object_file(changed.back()->copy_for_save(), changed.back()->id()));
        }
        return fail ? "bulk write, undone" : "bulk write";
      }
      case 5:
        if (pick(3)) return "reload (skipped)";
        config_store_reset_for_tests();
        EXPECT_TRUE(config_load_monitors(nullptr));
        EXPECT_TRUE(config_load_alerts(nullptr));
        return "reload from disk";
      case 6: {
        // A record of a registry's id that the registry does not hold.
        config_ref r = any_record(alert);
        if (!r) return "stray (none)";
        config_ref stray(config_create_object(r->type_id(), r->id()));
        EXPECT_TRUE(stray->attach_tree(random_tree(*r).release(), true));
        kept.push_back(std::move(stray));
        return "stray record";
      }
      case 7: {
        // A tree the record refuses (no "id") leaves it as it was.
        config_ref r = any_record(alert);
        if (!r) return "refused (none)";
        xml_ptr t = random_tree(*r);
        xml_remove_value(t.get(), xml_find_value(t.get(), "id"));
        EXPECT_FALSE(r->attach_tree(t.release(), true));
        return "refused tree";
      }
      default:
        if (!kept.empty()) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(pick(kept.size())));
        return "last reference of a kept record dropped";
    }
  }
};

TEST_F(CredentialUsers, RandomChangesKeepTheIndexEqualToAskingEveryRecord) {
  for (unsigned seed : {1u, 2u, 3u}) {
    rng.seed(seed);
    config_store_reset_for_tests();
    std::vector<config_ref> kept;
    int64_t next_id = 1000;
    for (int i = 0; i < 40; ++i) {
      config_ref r = make(i % 4 == 0, next_id++);
      ASSERT_TRUE(config_write_object_file(r->copy_for_save(), r->id()));
      registry(i % 4 == 0).insert(r.get());
    }
    for (int n = 0; n < 200; ++n) {
      const std::string what = step(next_id, kept);
      for (const use_case& u : uses)
        for (const char* text : asked_texts) {
          const config_obj_collection& reg = registry(u.alerts);
          ASSERT_EQ(credential_users_of(reg, u.use, text), ask_every_record(reg, u.key, text))
              << "seed " << seed << ", step " << n << " (" << what << "), " << u.key << " = \"" << text << "\"";
        }
    }
    // Something was found all along: the sequences are not comparing empty lists.
    size_t found = 0;
    for (const use_case& u : uses) found += credential_users_of(registry(u.alerts), u.use, "5").size();
    EXPECT_GT(found, 0u) << "seed " << seed;
    EXPECT_GT(cfg_alerts().count(), 0u) << "seed " << seed;
  }
}

// A registry's order is its entries' order, not the ids' or the order the trees were taken in; the
// ids asked for in order come back once each, without those the registry lacks.
TEST_F(CredentialUsers, UsersComeInRegistryOrder) {
  const int64_t ids[] = {40, 10, 30, 20};
  for (int64_t id : ids) {
    config_ref r(config_create_object(monitor_type, id));
    ASSERT_TRUE(r->attach_tree(tree_of(false, id, monitor_type, "5", nullptr).release(), true));
    cfg_monitors().insert(r.get());
  }
  // Taken again, in another order: the places stay.
  for (int64_t id : {20, 40}) {
    config_ref r = cfg_monitors().find(id);
    ASSERT_TRUE(r->attach_tree(tree_of(false, id, monitor_type, "5", "5").release(), true));
  }
  EXPECT_EQ(credential_users_of(cfg_monitors(), credential_use_monitor_logon, "5"), (std::vector<int64_t>{40, 10, 30, 20}));
  EXPECT_EQ(credential_users_of(cfg_monitors(), credential_use_monitor_recovery, "5"), (std::vector<int64_t>{40, 20}));
  EXPECT_EQ(credential_users_in_order(cfg_monitors(), {20, 99, 40, 20, 10}), (std::vector<int64_t>{40, 10, 20}));
  // A monitor's alerting credential is not an alert action's.
  EXPECT_TRUE(credential_users_of(cfg_monitors(), credential_use_alert_action, "5").empty());
}

}  // namespace
