// The network scan wizard's state (`kx6_networkscan_obj`, type 3899981, singleton "networkscan.x").
//
// The tree holds "config2" (scanstatus, scanmode, devicesscanned, devicestotal, wantnotice) and
// "entries" (one element per found device, with "ip" values and a "discoveryid"). The discovery
// wizards' scan code changes the record while a scan runs; the record itself repairs a scan that a
// stop of the service interrupted (the first attach in a process turns "scanning" into "cancelled")
// and orders the entries by their lowest address.
//
// Everything runs under the configuration lock taken by the callers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/memq.h"
#include "config/config_obj.h"

constexpr uint32_t KX6_NETWORKSCAN_TYPEID = 3899981;

class kx6_networkscan_obj : public config_obj {
 public:
  enum status : uint32_t { not_running = 0, scanning = 1, done = 2, cancelled = 3 };

  explicit kx6_networkscan_obj(int64_t id);

  // Base attach, then reads "config2", repairs an interrupted scan (first attach in this process
  // only) and orders "entries". False when the base refuses the tree.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // ".ns." keys (exact case): type, status, scanstatus, scanmode, empty, devicesscanned,
  // devicestotal, wantnotice; other ".ns." keys go to the base lookup; keys without it fail.

  // Writes the record's own tree to its file when the changed flag is set, and clears the flag.
  // Null is ignored. Answers whether the record was written.
  static bool save_if_changed(kx6_networkscan_obj* record);

  // Sessions waiting for the scan to end: pairs of 64-bit ids (session, event), 8 bytes each, the
  // oldest first. The scan-list page appends them; the server scan takes them when it ends.
  void add_waiting_session(int64_t session_id, int64_t event_id);
  std::vector<std::pair<int64_t, int64_t>> take_waiting_sessions();

  // Working fields of the wizards' scan code; the record does not use them.
  MemQ_tk scan_queue2{4080};
  uint32_t scan_word1 = 0;
  uint32_t scan_word2 = 0;
  bool scan_flag = false;

  // A scheduled scan's run: 0 none, 3 finished, anything else running (the scan list then makes its
  // visitors wait). Nothing in this system schedules one yet.
  uint32_t scan_run_state = 0;

  uint32_t scan_status = not_running;
  bool express = false;
  bool loaded = false;
  int32_t devices_scanned = 0;
  int32_t devices_total = 0;
  bool want_notice = false;
  bool changed = false;

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

 private:
  void order_entries();

  MemQ_tk waiting_sessions_{4080};
};
