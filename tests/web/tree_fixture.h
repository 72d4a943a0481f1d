// The store of the group tree and list page tests: a root group with groups, sub-groups, two
// devices (one also listed by a second group), a SmartGroup, a subnet and "All Managed Devices",
// monitors in chosen states, an administrator and a user without rights.
#pragma once

#include <string>

#include "config/singletons.h"
#include "tests/web/status_fixture.h"

namespace kx_test {

class tree_fixture : public status_fixture {
 protected:
  void SetUp() override {
    root = group(3899998, 900, "Root", nullptr);
    cfg_root_group_id() = 900;
    servers = group(3899997, 902, "Servers", root);
    annex = group(3899997, 912, "Annex", root);
    lab = group(3899997, 909, "Lab", root);
    sub_c = group(3899997, 910, "Sub C", lab);
    sub_d = group(3899997, 911, "Sub D", lab);
    sub_a = group(3899997, 904, "Alpha 'Sub'", servers);
    sub_b = group(3899997, 905, "Beta Sub", sub_a);
    web = group(3899973, 908, "Web", sub_a);
    box = group(3899973, 903, "Box", servers);
    annex->children().insert(box);
    managed = group(3899968, 901, "All Managed Devices", root);
    cfg_singleton_set(3899968, managed);
    smart = group(3899979, 906, "Failing", root);
    net = group(3899971, 907, "10.0.0.0", root);
    monitor(11, "Alpha", MONITOR_UP, box);
    monitor(12, "Beta", MONITOR_DOWN, box);
    monitor(13, "Gamma (db) \"x\"", MONITOR_WARN, box);
    monitor(17, "Loose", MONITOR_UP, servers);
    box->dependencies().insert(cfg_monitors().find(17).get());
    monitor(31, "L1", MONITOR_UP, lab);
    monitor(32, "C1", MONITOR_UP, sub_c);
    monitor(33, "C2", MONITOR_WARN, sub_c);
    monitor(34, "D1", MONITOR_UP, sub_d);
    monitor(35, "D2", MONITOR_LOST, sub_d);
    admin = user(60, "", true);
    nobody = user(61, "<monitors>0</monitors><groups>0</groups><stats>0</stats>");
  }
  kx6_group_obj *root = nullptr, *servers = nullptr, *annex = nullptr, *lab = nullptr, *sub_a = nullptr,
                *sub_b = nullptr, *sub_c = nullptr, *sub_d = nullptr, *web = nullptr, *box = nullptr,
                *managed = nullptr, *smart = nullptr, *net = nullptr;
  kx6_user_obj *admin = nullptr, *nobody = nullptr;
};

}  // namespace kx_test
