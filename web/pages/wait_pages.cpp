#include "web/pages/wait_pages.h"

#include <poll.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/socket.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* wait_pages_templates_names[] = {
    "v8_event.subframe.wait",
    "v8_event.subframe.done",
    "v8_scan2.sub.wait",
    "v8_scan2.sub.done",
};
}  // namespace
const tpl_name_table wait_pages_templates{wait_pages_templates_names};

namespace {

constexpr uint32_t max_passes = 300;
constexpr int pool_workers = 50;

std::atomic<uint32_t> pause_ms{950};
std::atomic<int> waiting{0};

// Counts this request among the waits while it lives.
struct wait_slot {
  bool crowded;
  wait_slot() : crowded(waiting.fetch_add(1) >= pool_workers / 2) {}
  ~wait_slot() { waiting.fetch_sub(1); }
};

const std::string* field(const char* name, const cgi_fields& f) {
  for (const auto& [n, v] : f)
    if (::strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}
const std::string* query_or_form(const char* name, const cgi_fields& query, const cgi_fields& body) {
  const std::string* v = field(name, query);
  return v ? v : field(name, body);
}

// A peer that closed or hung up: nothing will read the answer.
bool peer_gone(wsTcp& c) {
  if (!c.IsConnected()) return true;
  pollfd p{static_cast<int>(c.socket()), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms.load())); }

struct event_state {
  int status;  // kx6_viewstate_obj::event_status
  int64_t id;
};
event_state read_event(kx6_viewstate_obj* session) {
  config_lock_guard guard("wait");
  guard.lock_read();
  const event_state s{session->event_status(), session->get_event_id()};
  guard.unlock();
  return s;
}

const char* status_word(int status) {
  static const char* const words[] = {"complete", "cancel", "inprogress", "gone"};
  return status >= 0 && status <= 3 ? words[status] : "gone";
}

// The template waits: answers whether the job ended during the passes; false `answered` when the
// peer left (no reply then).
bool template_wait(wsTcp& c, const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                   bool& answered) {
  const wait_slot slot;
  const uint32_t passes = slot.crowded ? 1 : wait_template_passes(query_or_form("delay", query, body));
  answered = true;
  for (uint32_t i = 0; i < passes; ++i) {
    if (read_event(session).status != 2) return true;
    if (peer_gone(c)) {
      answered = false;
      return false;
    }
    if (i + 1 < passes) pause();
  }
  return false;
}

bool template_page(wsTcp& c, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user, const char* done, const char* wait, bool wizard) {
  bool answered;
  const bool ended = template_wait(c, query, body, session, answered);
  if (!answered) return false;
  cgi_page_vars vars;
  if (wizard)
    if (const std::string* from = query_or_form("fromwiz", query, body)) vars.emplace_back("fromwiz", *from);
  return cgi_render_page(c, keep_alive, session, user, "Event Wait", "self", "", vars, ended ? done : wait);
}

bool send_script(wsTcp& c, bool keep_alive, const std::string& text) {
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}

bool long_poll(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
               kx6_viewstate_obj* session, bool discover) {
  const wait_slot slot;
  const uint32_t asked = cgi_field_uint_capped("delay", query, max_passes, 0);
  const uint32_t delay = slot.crowded ? 0 : asked;
  const std::string* evtid = query_or_form("evtid", query, body);
  const bool redir = !discover && cgi_field_bool("redir", query, false);
  uint32_t seconds = 0, sequence = 0;
  if (discover) {
    const std::string* utc = field("utc", query);
    const std::string u = utc ? *utc : std::string();
    const size_t dot = u.find('.');
    seconds = static_cast<uint32_t>(std::strtoul(u.substr(0, dot).c_str(), nullptr, 10));
    if (dot != std::string::npos) sequence = static_cast<uint32_t>(std::strtoul(u.c_str() + dot + 1, nullptr, 10));
  }
  MemQ text(4080);
  text.append_str("(function(){KX.aux.vsevt({evtid:\"");
  if (evtid) json_escape_string(text, evtid->c_str());
  text.append_str("\"");
  if (asked) text.append(",delay:\"" + std::to_string(asked) + "\"");
  const char* word = nullptr;
  for (uint32_t left = delay;; --left) {
    bool package = false;
    if (discover && wait_pages_hooks().discovery_status_if_newer) {
      std::string status;
      uint32_t s = 0, q = 0;
      if (wait_pages_hooks().discovery_status_if_newer(seconds, sequence, status, s, q)) {
        text.append(",package:{" + status + "utc:'" + std::to_string(s) + (q ? "." + std::to_string(q) : "") + "'}");
        seconds = s;
        sequence = q;
        package = true;
      }
    }
    const event_state e = read_event(session);
    const bool matches = !evtid || (e.status != 3 && *evtid == std::to_string(e.id));
    if (evtid && !matches) {
      word = "gone";
      break;
    }
    if (package) {
      word = status_word(e.status);
      break;
    }
    if (e.status != 2) {
      if (redir && e.status == 0) {
        const std::string path =
            "/volatile/" + std::to_string(session->id()) + "/" + std::to_string(e.id) + "/report.js";
        return http_redirect(c, request, keep_alive, false, path.c_str(), nullptr, nullptr);
      }
      word = status_word(e.status);
      break;
    }
    if (peer_gone(c)) return false;
    if (left == 0) {
      word = "inprogress";
      break;
    }
    pause();
  }
  text.append(std::string(",status:\"") + word + "\"});})();");
  return send_script(c, keep_alive, text.to_string());
}

}  // namespace

wait_pages_hooks_table& wait_pages_hooks() {
  static wait_pages_hooks_table t;
  return t;
}

void wait_pages_set_pause_ms(uint32_t ms) { pause_ms.store(ms); }

uint32_t wait_template_passes(const std::string* delay) {
  std::string text = delay ? *delay : "20";
  if (text.find_first_not_of("0123456789") != std::string::npos) text = "20";
  // Digits only: a value past the cap (or past 32 bits) is the cap.
  const unsigned long long n = text.size() > 6 ? max_passes : std::strtoull(text.c_str(), nullptr, 10);
  return static_cast<uint32_t>(n < 3 ? 3 : n > max_passes ? max_passes : n);
}

bool cgi_self_wait(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return template_page(c, keep_alive, query, body, session, user, "v8_event.subframe.done", "v8_event.subframe.wait",
                       true);
}

bool cgi_self_wait2(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  return template_page(c, keep_alive, query, body, session, user, "v8_scan2.sub.done", "v8_scan2.sub.wait", false);
}

bool cgi_self_waitjs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj*) {
  return long_poll(c, request, keep_alive, query, body, session, false);
}

bool cgi_self_waitdiscover(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                           const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj*) {
  return long_poll(c, request, keep_alive, query, body, session, true);
}
