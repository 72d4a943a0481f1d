// The settings upgrade: rewrites settings that older builds stored in an older form and sets the
// behaviour modifiers older installations need. Runs at start-up after the store is loaded and
// cross-checked, on the start-up thread, before other threads use the store (no lock taken).
//
// The upgrade runs once per store: the running build is recorded as "110" while the upgrade asks for
// a previous build below 1149, so the recorded build alone would start it at every run. Once it has
// run (or on a store that started empty) the update settings carry "settingsupgraded" "true" and it
// is not run again.
#pragma once

#include <cstdint>

class config_obj;
struct xml_obj;

// The upgrade for a store whose previous run recorded `previous_build`; nothing for 1149 or more.
// Always true. A record file that cannot be written keeps the change in memory only.
bool config_upgrade_settings(uint32_t previous_build);
// Runs config_upgrade_settings when `previous_build` is not 0 and the store has not been upgraded
// yet, then records the store as upgraded. Answers whether the upgrade ran.
bool config_settings_upgrade_once(uint32_t previous_build);

// Brings an interface handle "index,hardware address" with padded address bytes ("FFFFFF" before a
// byte) to the 12-digit form; a handle it cannot read becomes "index,". True when it replaced
// "nv/instance/handle".
bool bandwidth_handle_normalize(xml_obj* tree);
// Report templates whose footer cell holds the generated-by text of build 11 get the "%version%" form.
void rtemplate_upgrade_footers();
// The footer texts compared and written by rtemplate_upgrade_footers.
extern const char* const rtemplate_footer_build11;
extern const char* const rtemplate_footer_current;

// Computes the categories of every credential from the monitors, alert actions and maintenance
// actions that use it, and writes the credentials whose categories grew.
void credential_upgrade_categories();

// One credential while its categories are computed.
struct credential_category_entry {
  int64_t id = 0;
  int64_t options = 0;      // ".cred.options" as decimal, 0 when missing
  uint32_t categories = 0;  // CREDENTIAL_CATEGORY_* bits
  config_obj* record = nullptr;  // borrowed from the credentials registry
  bool changed = false;
};
constexpr uint32_t CREDENTIAL_CATEGORY_HTTP = 0x01, CREDENTIAL_CATEGORY_FTP = 0x02, CREDENTIAL_CATEGORY_MAIL = 0x04,
                   CREDENTIAL_CATEGORY_ADO = 0x08, CREDENTIAL_CATEGORY_WINDOWS = 0x10,
                   CREDENTIAL_CATEGORY_RUNAS = 0x20, CREDENTIAL_CATEGORY_RADIUS = 0x40;
// Marks the categories a monitor's credentials are used for.
void credential_mark_used_by_monitor(uint32_t count, config_obj* monitor, credential_category_entry* entries);
