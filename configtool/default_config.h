// The first run's default configuration: from the `defaults` section the defaults page left in
// config.xml, the records the monitoring service starts with (root group and sample map,
// "Default SmartGroups" with fifteen filters, the device "Kestrix Host" with one monitor per chosen
// entry, the administrator alert and its profile, two report templates, the daily e-mail report and
// the server settings), written through the store's record writer (whole files, temporary file and
// rename). The section is removed afterwards, so the saved config.xml never carries the answers.
//
// A record that cannot be written is logged, named in `unwritten` and the generation goes on. The
// monitors and the device made here are put into the store's registries (cfg_monitors,
// cfg_containers), where the report layout builders look them up. Runs on the finish page's worker while the wizard's buttons are
// disabled; paths rest on the current folder (the installation).
#pragma once

#include "base/xml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kxconfig {

class config_app;

inline constexpr const char* kDefaultSmartGroupsName = "Default SmartGroups";
inline constexpr const char* kDriveEntryPrefix = "Drive Space: DRIVE ";
inline constexpr const char* kCpuEntry = "Local Machine CPU Usage";
inline constexpr const char* kMemoryEntry = "Local Machine Memory Usage";
inline constexpr int64_t kNewServerSettingsId = 14005758096;

// False when there is no document or no `defaults` section (nothing is written); true otherwise.
// `unwritten` (may be null) gets one line per file that could not be written, with its cause.
bool cfg_generate_default_configuration(config_app& app, std::vector<std::string>* unwritten = nullptr);

// The stored server settings (.\config\serversettings.x) when readable and of the server settings
// kind; null otherwise. The caller owns the tree.
xml_ptr cfg_load_server_settings_tree();

// Steps of the generation, for tests.
struct root_group_ids {
  int64_t root = 0;
  int64_t smart_groups = 0;  // 0: the group exists already, none is made
  int64_t device = 0;        // 0: no monitor chosen
};
root_group_ids cfg_prepare_root_groups(bool device_wanted);
// The monitor's id; an entry that names no kind gets an id and a record without a tree, and no file.
int64_t cfg_create_default_monitor(const std::string& entry, int64_t device_id);

// The two templates; each answers its record id.
int64_t cfg_write_monitors_template(const std::vector<int64_t>& monitors);
int64_t cfg_write_group_template(int64_t device_id);

}  // namespace kxconfig
