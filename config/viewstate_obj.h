// The record of one web session (`kx6_viewstate_obj`, type 3899900 "user session").
//
// The web server makes one per login and keeps it in cfg_sessions under the session id; it is never
// stored. Besides the account it carries the session's one long-running "event": a job a page starts
// for the session, whose results the job hands back and the page polls. The event lives in the tree:
//   event/id (signed decimal), event/sponsorid, event/desc, event/results (once finished; a value
//   "errorcode" there marks a failed job).
// Byte attachments of the event (a rendered report "vfs.zip") hang beside it.
//
// Threads: request threads and job threads reach the same session through cfg_sessions (each with
// its reference); the tree and the attachments change under the configuration write lock, or under
// the read lock by a request that is the sole holder of the session's `requests` gate (every request
// the web server dispatches for the session holds it; other threads touch a session only under the
// write lock). `lock` is the session's own critical section for its users. The event id counter is
// atomic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/request_gate.h"
#include "base/sync.h"
#include "config/config_obj.h"

constexpr uint32_t KX6_VIEWSTATE_TYPEID = 3899900;

// A new event id: low half the current time in seconds, high half the next value of one process-wide
// counter. Session ids and network-scan ids are made the same way.
int64_t viewstate_new_event_id();

class kx6_viewstate_obj : public config_obj {
 public:
  struct attachment {
    std::string name;            // compared without case
    std::unique_ptr<char[]> data;  // `length` bytes and one terminating zero byte
    uint32_t length = 0;
  };

  explicit kx6_viewstate_obj(int64_t id);
  // From the id's two halves, low first.
  kx6_viewstate_obj(uint32_t id_low, uint32_t id_high);
  // Frees the attachments and cancels an outstanding render.
  ~kx6_viewstate_obj() override;

  // The event's "id" / "sponsorid"; 0 without an event or when missing or not decimal.
  int64_t get_event_id() const;
  int64_t get_event_sponsor() const;
  // 3 no event; 2 running (no results); 1 results with "errorcode"; 0 results without.
  int event_status() const;
  // The event's "desc" equals `text` without case; false without tree or event.
  bool event_desc_is(const char* text) const;
  // Ends the current event, then starts a new one; answers its id.
  int64_t begin_event(int64_t sponsor_id, const char* description);
  // Frees the attachments, removes the event and cancels a pending render.
  void end_event();
  // Adopts `results` as the current event's results when `event_id` is the current event's id
  // (true); otherwise frees it (false). Takes the tree in every case.
  bool set_event_results(int64_t event_id, xml_obj* results);
  bool set_event_results(int64_t event_id, xml_ptr results) {
    return set_event_results(event_id, results.release());
  }

  void clear_attachments() { attachments_.clear(); }
  // Stores a copy of the bytes under `name` (with one zero byte beyond them).
  attachment& add_attachment(const char* name, const void* data, uint32_t length);
  // The "vfs.zip" attachment, or null.
  const attachment* find_vfs_zip() const;
  size_t attachment_count() const { return attachments_.size(); }

  // Keys ".vs.type", ".vs.id", ".vs.show_yellow_hint"; other ".vs." keys go to the base lookup;
  // keys without the prefix fail.

  // Set by the web server.
  int64_t user_id = 0;
  uint32_t created_time = 0;
  uint32_t last_access_time = 0;
  // A report render for this session's event is outstanding; the report link clears it.
  bool render_pending = false;
  CSO lock;
  request_gate requests;
  int32_t auth_kind = 0;
  // Every request must carry remember-me cookies naming the session's user.
  bool cookie_bound = false;
  // The "KxToken" of the browser's sign-in that opened the session ("" for other kinds): a sign-out
  // ends every session of the same sign-in, so a second window's session does not stay open.
  std::string browser_login;
  // Handshake state kept by the web server (there are no SSPI handles here).
  std::vector<unsigned char> token_buffer;
  uint32_t token_limit = 0;
  uint32_t handshake_count1 = 0;
  uint32_t handshake_count2 = 0;

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

 private:
  xml_obj* event() const;
  int64_t event_number(const char* name) const;
  void cancel_render();
  // The answer of an own key (`scratch` holds computed texts); `handled` false for the base lookup.

  std::vector<attachment> attachments_;
};
