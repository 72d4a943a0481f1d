// Global behaviour modifiers: 39 named process-wide switches and numbers, stored as the singleton
// record `kx6_quirks_obj` (quirks.x). Loading the record fills the table; users read an entry by its
// index (or by name with quirks_get) and apply their own default when it is not set.
//
// The table is written only while the record is attached, under the configuration write lock, and
// otherwise read without a lock; entries are atomics, so reading is race-free. Entries are never
// unset once set.
#pragma once

#include <atomic>
#include <cstdint>

#include "config/config_obj.h"

constexpr uint32_t KX6_QUIRKS_TYPEID = 3899978;

enum quirk_index : unsigned {
  QUIRK_DRIVESPACE_RETRIES_COUNT = 0,
  QUIRK_DRIVESPACE_RETRIES_OSERRORS,
  QUIRK_DRIVESPACE_RETRIES_WAIT,
  QUIRK_DRIVESPACE_RETRIES_STEPPING,
  QUIRK_SERVICES_RETRIES_COUNT,
  QUIRK_SERVICES_RETRIES_OSERRORS,
  QUIRK_SERVICES_RETRIES_WAIT,
  QUIRK_SERVICES_RETRIES_STEPPING,
  QUIRK_ADOQA_DEBUG_PRINTERRORS,
  QUIRK_POP3QA_MSGDOWNLOAD_MAX,
  QUIRK_LOADER_DISPERSE,
  QUIRK_HTTPLIKE_USERAGENT_ENABLE,
  QUIRK_REPORTING_DWINDOWS_ENABLE,
  QUIRK_LOGOUT_PARTIAL_ENABLE,
  QUIRK_HTTPS_CERTIFICATE_ENABLE,
  QUIRK_PING_SIZE,
  QUIRK_UI_USERNAME_ENABLE,
  QUIRK_UI_FRAMES_LEFT_ENABLE,
  QUIRK_HTTPLIKE_ENLANGUAGE_ENABLE,
  QUIRK_LOGINS_KEEPALIVE,
  QUIRK_LOGINS_MAXLIFE,
  QUIRK_UI_MONITOREDIT_GROUPSTATUS_ENABLE,
  QUIRK_WMI_EXTERN_RETRY_DURATION,
  QUIRK_WMI_EVENTLOG_PROXY_ENABLE,
  QUIRK_EXPORT_XML_ENABLE,
  QUIRK_REPORTING_REMOVE_EMPTY_DS,
  QUIRK_MAPPING_NODE_MAX,
  QUIRK_ALERTING_GSM_TEXTMODE_ENABLE,
  QUIRK_MONITORS_ORPHAN_ENABLE,
  QUIRK_ALERTING_FOR_DEPTH_ENABLE,
  QUIRK_UI_X_UA_COMPATIBLE_EMULATEIE7,
  QUIRK_LOGGING_LEVEL,
  QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE,
  QUIRK_MAX_POLLING_THREADS,
  QUIRK_GWMI_DEBUG_PRINTERROR,
  QUIRK_DEADLOCK_DEBUG_ENABLE,
  QUIRK_HTTPS_SSL3_DISABLE,
  QUIRK_LOCKOUT_AFFECT_UDP,
  QUIRK_VOZI_AGENT_PORT,
  QUIRK_COUNT  // 39
};

struct quirk_entry {
  const char* name;
  std::atomic<int64_t> value{0};
  std::atomic<bool> set{false};

  // The value when set, else `def`.
  int64_t get_or(int64_t def) const { return set.load(std::memory_order_acquire) ? value.load() : def; }
  // Set and not 0.
  bool enabled() const { return set.load(std::memory_order_acquire) && value.load() != 0; }
};

// The process-wide table, in index order.
quirk_entry* quirks_table();
quirk_entry& quirk(quirk_index i);

// Clears `out`; true with the value when `name` (compared without case) is known and set.
bool quirks_get(const char* name, int64_t& out);

// For tests: every entry unset again.
void quirks_reset_for_tests();

class kx6_quirks_obj final : public config_obj {
 public:
  explicit kx6_quirks_obj(int64_t id) : config_obj(id, KX6_QUIRKS_TYPEID) {}

  // Base attach, then every known quirk of "quirks" is stored in the table; an unknown name prints
  // "[t] Unsupported Global Behavior Modifier: <name>" and loading goes on.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A plain deep copy: the tree holds nothing to drop.
  xml_ptr copy_for_save() const override;

  // Sets the named quirk's "value" to "1" in the tree (adding the quirk when missing), without
  // touching the table: the caller saves and re-attaches the tree to apply it.
  bool set_quirk(const char* name);

 protected:
  // ".quirk." keys: "type", "max" ("20"), else the base lookup of the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
