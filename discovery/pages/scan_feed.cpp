#include "discovery/pages/scan_feed.h"

#include <poll.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/socket.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/netscan/netscan_jobs.h"
#include "platform/event.h"
#include "platform/waitable.h"
#include "web/server/http_reply.h"

namespace {

std::atomic<platform::event*> stop_event{nullptr};
std::atomic<int> waiting{0};
std::atomic<uint32_t> wait_ms{scan_feed_wait_ms};

bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

void item_end(MemQ& out) { out.append(std::string_view("},\r\n")); }

void escaped(MemQ& out, const char* text) {
  if (text) json_escape_string(out, text);
}

void decimal(MemQ& out, int64_t id) { out.append(std::to_string(id)); }

kx6_networkscan_obj* scan_record(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  return list && list->tree() ? list : nullptr;
}

// What the items need of an entry, copied under the read lock.
struct entry_view {
  bool found = false;
  std::string name;   // "names/name", else "ip"; empty when it has neither
  std::string count;  // "checkcount", "0" when missing
};

entry_view look_up(int64_t id) {
  entry_view v;
  config_ref hold;
  config_lock_guard guard("scan feed entry");
  guard.lock_read();
  if (kx6_networkscan_obj* list = scan_record(hold)) {
    const std::string file = std::to_string(id);
    if (const xml_obj* entry = netscan_entry_by_file(xml_find_child(list->tree(), "entries"), file.c_str())) {
      v.found = true;
      const char* name = xml_get_text(entry, "names/name", nullptr);
      if (!name || !*name) name = xml_value_text(entry, "ip");
      if (name) v.name = name;
      const char* count = xml_value_text(entry, "checkcount");
      v.count = count ? count : "0";
    }
  }
  guard.unlock();
  if (!v.found) v.count = "0";
  return v;
}

void feedback_for(MemQ& out, const char* message, int64_t id, const entry_view& e) {
  if (!e.name.empty()) scan_feed_write_feedback(out, message, id, e.name.c_str());
}

// The client closed or hung up: nobody reads the answer.
bool peer_gone(wsTcp& c) {
  if (!c.IsConnected()) return true;
  pollfd p{static_cast<int>(c.socket()), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// The waiter slot of one request; removes the event on every path.
struct waiter_slot {
  platform::event* event = nullptr;
  bool counted = false;
  waiter_slot() {
    if (waiting.fetch_add(1) < scan_feed_max_waiters) counted = true;
    else waiting.fetch_sub(1);
    if (counted) event = global_event_add();
  }
  ~waiter_slot() {
    if (event) global_event_remove(event);
    if (counted) waiting.fetch_sub(1);
  }
  waiter_slot(const waiter_slot&) = delete;
  waiter_slot& operator=(const waiter_slot&) = delete;
};

enum class wait_end { news, timeout, stop, gone };

wait_end wait_for_news(wsTcp& c, platform::event& waiter) {
  platform::fd_waitable peer(static_cast<int>(c.socket()), POLLRDHUP);
  platform::event* stop = stop_event.load();
  uint32_t r = 0;
  if (stop) r = platform::wait_for_multiple({&waiter, &peer, stop}, false, wait_ms.load());
  else r = platform::wait_for_multiple({&waiter, &peer}, false, wait_ms.load());
  if (r == platform::WAIT_OBJECT_0) return wait_end::news;
  if (r == platform::WAIT_OBJECT_0 + 1) return wait_end::gone;
  if (r == platform::WAIT_OBJECT_0 + 2) return wait_end::stop;
  return wait_end::timeout;
}

// "msgpos": digits only and at most 4294967295; 0 otherwise.
uint32_t read_position(const std::string* text) {
  if (!text || text->empty() || text->size() > 10 || text->find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const uint64_t v = std::stoull(*text);
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

void set_notice() {
  config_ref hold;
  config_lock_guard guard("scan feed notice");
  guard.lock_write();
  if (kx6_networkscan_obj* list = scan_record(hold); list && !list->want_notice) {
    list->want_notice = true;
    xml_set_value_at_path(list->tree(), "config2/wantnotice", "true");
    list->changed = true;
    kx6_networkscan_obj::save_if_changed(list);
  }
  guard.unlock();
}

}  // namespace

void scan_feed_write_state(MemQ& out, const char* state, int64_t id, const char* count) {
  out.append(std::string_view("{ k:'statechange',id:'"));
  decimal(out, id);
  out.append(std::string_view("'"));
  if (state) {
    out.append(std::string_view(",state:'"));
    escaped(out, state);
    out.append(std::string_view("'"));
  }
  if (count) {
    out.append(std::string_view(",count:'"));
    escaped(out, count);
    out.append(std::string_view("'"));
  }
  item_end(out);
}

void scan_feed_write_feedback(MemQ& out, const char* message, int64_t id, const char* name) {
  out.append(std::string_view("{ k:'feedback',id:'"));
  decimal(out, id);
  out.append(std::string_view("',msg:'"));
  escaped(out, message);
  escaped(out, name);
  out.append(std::string_view("'"));
  item_end(out);
}

void scan_feed_write_position(MemQ& out, uint32_t position) {
  out.append(std::string_view("{k:'msgpos',pos:"));
  out.append(std::to_string(position));
  out.append(std::string_view("}\r\n"));
}

bool scan_feed_write_items(MemQ& out, const std::vector<job_record>& batch) {
  bool scan_seen = false;
  for (const job_record& r : batch) {
    const char* text = r.text ? r.text->c_str() : nullptr;
    switch (r.kind) {
      case NETSCAN_JOB_ENTRY:
        if (!text) break;
        if (ieq(text, "scanning")) {
          feedback_for(out, "Performing device scan for ", r.id, look_up(r.id));
          scan_feed_write_state(out, "scanning", r.id, nullptr);
          scan_seen = true;
        } else if (ieq(text, "scanned")) {
          const entry_view e = look_up(r.id);
          feedback_for(out, "Finished performing device scan for ", r.id, e);
          scan_feed_write_state(out, "scanned", r.id, e.count.c_str());
        } else if (ieq(text, "added")) {
          scan_feed_write_state(out, "added", r.id, look_up(r.id).count.c_str());
        } else if (ieq(text, "deleted") || ieq(text, "manual") || ieq(text, "queued") || ieq(text, "updating")) {
          scan_feed_write_state(out, text, r.id, nullptr);
        } else if (ieq(text, "error")) {
          scan_feed_write_state(out, "error", r.id, "0");
        } else if (ieq(text, "include")) {
          out.append(std::string_view("{ k:'promote',id:'"));
          decimal(out, r.id);
          out.append(std::string_view("',state:'include'"));
          item_end(out);
          scan_feed_write_state(out, "queued", r.id, nullptr);
        } else if (ieq(text, "reinit")) {
          scan_feed_write_state(out, "queued", r.id, nullptr);
        }
        break;
      case SCAN_FEED_STATUS_LINE: {
        MemQ element(512);
        element.append(std::string_view("<script type=\"text/javascript\">window.parent.insertStatusline('feedback','"));
        escaped(element, text);
        element.append(std::string_view("');</script>"));
        out.append(std::string_view("'"));
        escaped(out, element.to_string().c_str());
        out.append(std::string_view("',\r\n"));
        break;
      }
      case NETSCAN_JOB_FOUND: {
        const entry_view e = look_up(r.id);
        out.append(std::string_view("{ k:'found',id:'"));
        decimal(out, r.id);
        out.append(std::string_view("',param1:'"));
        escaped(out, text);
        out.append(std::string_view("',param2:'"));
        escaped(out, e.name.c_str());
        out.append(std::string_view("'"));
        item_end(out);
        break;
      }
      case NETSCAN_JOB_WORKER:
        out.append(std::string_view("{ k:'enginechange',state:'"));
        escaped(out, text);
        out.append(std::string_view("'"));
        item_end(out);
        if (ieq(text, "stop")) scan_seen = false;
        break;
      case NETSCAN_JOB_RECOMPUTED:
        scan_feed_write_state(out, text ? text : "", r.id, look_up(r.id).count.c_str());
        break;
      default: break;
    }
  }
  return scan_seen;
}

bool cgi_devices_msgs(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj*, kx6_user_obj*) {
  uint32_t position = read_position(cgi_field_find_either("msgpos", query, body));
  waiter_slot slot;
  // The record stays alive for the request, whatever the store does meanwhile.
  config_ref record;
  {
    config_lock_guard guard("scan feed");
    guard.lock_read();
    record = cfg_singleton_get(config_typeid::network_scan);
    guard.unlock();
  }
  MemQ out(32768);
  out.append(std::string_view("(function(){KX.aux.recvmsg(["));
  if (peer_gone(c)) return false;
  // A request without a waiter slot (too many wait already) behaves as one that has waited.
  bool waited = !slot.event;
  bool scan_seen = false;
  for (;;) {
    uint32_t end = position;
    const std::vector<job_record> batch = job_queue_snapshot(position, end);
    if (!batch.empty()) {
      scan_seen = scan_feed_write_items(out, batch);
      scan_feed_write_position(out, end);
      break;
    }
    if (waited) {
      scan_feed_write_position(out, end);
      break;
    }
    const wait_end why = wait_for_news(c, *slot.event);
    if (why == wait_end::gone) return false;
    if (why == wait_end::news) std::this_thread::sleep_for(std::chrono::milliseconds(scan_feed_burst_ms));
    if (peer_gone(c)) return false;
    position = end;
    waited = true;
  }
  out.append(std::string_view("]);})();"));
  if (scan_seen) set_notice();
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

void scan_feed_set_stop_event(platform::event* stop) { stop_event.store(stop); }

int scan_feed_waiting() { return waiting.load(); }

void scan_feed_set_wait_ms(uint32_t ms) { wait_ms.store(ms ? ms : scan_feed_wait_ms); }
