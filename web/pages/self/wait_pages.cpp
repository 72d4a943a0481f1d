#include "web/pages/self/wait_pages.h"

#include <poll.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <thread>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/socket.h"
#include "base/xml.h"
#include "base/job_queue.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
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

void pass_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms.load())); }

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
    if (i + 1 < passes) pass_pause();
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
    pass_pause();
  }
  text.append(std::string(",status:\"") + word + "\"});})();");
  return send_script(c, keep_alive, text.to_string());
}

constexpr const char* doctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n";
// Every page names its viewport, these hidden ones too, so a phone never lays one out at 980 px.
constexpr const char* head_open = "<html><head><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";

// Sends what is queued; an idle pass counts, and every twelfth idle pass in a row sends a blank
// line. False when the peer no longer takes the stream.
bool flush_pass(wsTcp& c, int& idle) {
  if (c.send_queue.empty()) {
    if (idle <= 10) {
      ++idle;
      return true;
    }
    c.send_queue.append_str("\r\n");
  }
  idle = 0;
  return c.Send(-1) >= 0 && c.send_queue.empty();
}

// The report-service queue as the parent page's kx_waitpush reads it; entries of this session are "us".
std::string queue_entries(const xml_obj* q, const std::string& session_id) {
  std::string out;
  for (const xml_item* it = q ? q->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const std::string kind = xml_get_text(it->child, "t", "");
    std::string entry;
    if (kind == "rpt") entry = std::string("{t:'rpt',us:") + (session_id == xml_get_text(it->child, "own", "") ? "true}" : "false}");
    else if (kind == "roll") entry = "{t:'roll'}";
    else continue;
    out += (out.empty() ? "" : ",") + entry;
  }
  return out;
}

// The common opening of the streams: the view-state steps, then a redirect after a change, or the
// page that sends the frame back through the parent (redir). `answered` tells that the reply went.
bool stream_opening(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, const char* verb, std::string& session_id, uint32_t& position,
                    bool& answered) {
  const bool redir = cgi_field_bool("redir", query, false);
  bool changed;
  {
    config_lock_guard guard(verb);
    guard.lock_write();
    xml_obj* vs = session->tree();
    changed = cgi_viewstate_update(request, query, body, vs, true);
    if (!changed) cgi_pending_to_once(vs);
    session_id = std::to_string(session->id());
    position = static_cast<uint32_t>(std::strtoul(xml_get_text(vs, "addserver2/msgpos", "0"), nullptr, 10));
    guard.unlock();
  }
  answered = true;
  if (changed) return cgi_redirect_action(c, request, keep_alive, "self", verb, redir ? "redir=true&" : nullptr);
  if (redir) {
    const bool wait3 = std::strcmp(verb, "wait3") == 0;
    const std::string utc = std::to_string(std::time(nullptr));
    MemQ page(4080);
    page.append(std::string(doctype) + head_open + (wait3 ? "Kestrix11.2" : "Kestrix11.2.0") +
                " - Waiting...</title></head><body onload=\"window.setTimeout(go,100);\"><script type=\"text/javascript\">"
                "function go() { " +
                (wait3 ? "window.location.replace( window.parent.kx_getcfgloc( 'self', 'wait3', 'utc=" + utc + "' ) );"
                       : "window.location = window.parent.kx_getcfgloc( 'self', 'wait4', 'utc=" + utc + "' );") +
                " }</script></body></html>");
    return http_send_html(c, page, keep_alive, "text/html", false, false, nullptr);
  }
  answered = false;
  return false;
}

// The stream's own head, written straight into the connection.
bool stream_head(wsTcp& c, int& idle) {
  c.send_queue.append("HTTP/1.0 200 OK\r\nServer: Kestrix 11.2\r\nConnection: close\r\nCache-Control: no-cache\r\n"
                      "Content-Type: text/html\r\n" + http_page_policy_lines() + "Date: " +
                      http_format_date(platform::filetime_now()) + "\r\n\r\n" + doctype + head_open +
                      "Kestrix11.2 - Waiting...</title></head><body>");
  return flush_pass(c, idle);
}

// A text for a single-quoted script string.
std::string js(const std::string& text) {
  MemQ q(256);
  json_escape_string(q, text.c_str());
  return q.to_string();
}

// The scan list's entry of a record: its name (first of "names", else its address) and check count.
void scan_entry(int64_t id, std::string& name, std::string& checkcount) {
  name.clear();
  checkcount = "0";
  const std::string file = std::to_string(id);
  config_lock_guard guard("wait4 entry");
  guard.lock_read();
  const config_ref scan = cfg_singleton_get(KX6_NETWORKSCAN_TYPEID);
  const xml_obj* entries = scan ? xml_find_child(scan->tree(), "entries") : nullptr;
  for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next) {
    if (!it->is_element() || ::strcasecmp(it->name, "entry") != 0) continue;
    if (::strcasecmp(xml_get_text(it->child, "file", ""), file.c_str()) != 0) continue;
    name = xml_get_text(it->child, "names/name", "");
    if (name.empty()) name = xml_get_text(it->child, "ip", "");
    checkcount = xml_get_text(it->child, "checkcount", "0");
    break;
  }
  guard.unlock();
}

// The wizard calls of one job record; every text and name goes out escaped for its string.
std::vector<std::string> wizard_calls(const job_record& r) {
  const std::string t = js(r.text ? *r.text : std::string());
  const std::string id = std::to_string(r.id);
  std::string name, checks;
  if (r.kind == 0 || r.kind == 2 || r.kind == 5) scan_entry(r.id, name, checks);
  const std::string n = js(name), cc = js(checks);
  const std::string raw = r.text ? *r.text : std::string();
  std::vector<std::string> calls;
  switch (r.kind) {
    case 0:
      if (raw == "scanning") {
        if (!name.empty()) calls.push_back("insertStatusline('feedback','Performing device scan for " + n + "');");
        calls.push_back("stateChange('" + id + "', '" + t + "');");
      } else if (raw == "scanned") {
        if (!name.empty()) calls.push_back("insertStatusline('feedback','Finished performing device scan for " + n + "');");
        calls.push_back("stateChange('" + id + "', '" + t + "','" + cc + "');");
      } else if (raw == "queued" || raw == "updating" || raw == "error") {
        calls.push_back("stateChange('" + id + "', '" + t + "');");
      } else if (raw == "include") {
        calls.push_back("moveFromManualList('" + id + "', '" + t + "');");
        calls.push_back("stateChange('" + id + "', 'queued');");
      } else if (raw == "reinit") {
        calls.push_back("stateChange('" + id + "', 'queued');");
      } else if (raw == "manual") {
        calls.push_back("moveToManualList('" + id + "', '" + t + "');");
      }
      break;
    case 1: calls.push_back("insertStatusline('feedback','" + t + "');"); break;
    case 2: calls.push_back("insertStatusline('found','" + t + "', '" + n + "');"); break;
    case 3: calls.push_back("insertIPscanStatusline('ipscan','" + t + "');"); break;
    case 4: calls.push_back("stateChange('enginestate', '" + t + "', '');"); break;
    case 5: calls.push_back("stateChange('" + id + "', '" + t + "','" + cc + "');"); break;
    default: break;
  }
  return calls;
}

}  // namespace

bool cgi_self_wait4(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj*) {
  std::string session_id;
  uint32_t position = 0;
  bool answered = false;
  const bool result = stream_opening(c, request, keep_alive, query, body, session, "wait4", session_id, position, answered);
  if (answered) return result;
  const wait_slot slot;
  const http_streamed_reply streamed(c);
  int idle = 0;
  if (!stream_head(c, idle)) return false;
  // A stream holds a worker: it ends after its passes (the wizard's frame asks again and goes on at
  // the stored position) or at once when the pool is crowded.
  const uint32_t passes = slot.crowded ? 1 : max_passes;
  for (uint32_t pass = 0; pass < passes && !peer_gone(c); ++pass) {
    uint32_t end = position;
    for (const job_record& r : job_queue_snapshot(position, end)) {
      for (const std::string& call : wizard_calls(r))
        c.send_queue.append("<script type=\"text/javascript\">window.parent." + call + "</script>");
      if (!c.send_queue.empty() && (c.Send(-1) < 0 || !c.send_queue.empty())) return false;
    }
    position = end;
    {
      config_lock_guard guard("wait4 position");
      guard.lock_write();
      xml_set_value_at_path(session->tree(), "addserver2/msgpos", std::to_string(position).c_str());
      session->last_access_time = static_cast<uint32_t>(std::time(nullptr));
      guard.unlock();
    }
    if (!flush_pass(c, idle)) return false;
    pass_pause();
  }
  return false;
}

bool cgi_self_wait3(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj*) {
  std::string session_id;
  uint32_t position = 0;
  bool answered = false;
  const bool result = stream_opening(c, request, keep_alive, query, body, session, "wait3", session_id, position, answered);
  if (answered) return result;
  const wait_slot slot;
  const http_streamed_reply streamed(c);
  int idle = 0;
  if (!stream_head(c, idle)) return false;
  uint32_t last_q = UINT32_MAX, last_rt = UINT32_MAX;
  // A stream holds a worker: it ends after its passes (the page frame asks again) or at once
  // when the pool is crowded.
  const uint32_t passes = slot.crowded ? 1 : max_passes;
  for (uint32_t pass = 0; pass < passes && !peer_gone(c); ++pass) {
    {
      config_lock_guard guard("wait3 pass");
      guard.lock_read();
      if (session->event_status() != 2) {
        guard.unlock();
        c.send_queue.append_str("<script type=\"text/javascript\">window.parent.kx_waitpush({t:'done'});</script></body></html>");
        c.Send(-1);
        return false;
      }
      const config_ref record = cfg_singleton_get(KX8_RPTSRVINFO_TYPEID);
      if (const auto* info = dynamic_cast<const kx8_rptsrvinfo_obj*>(record.get());
          info && (info->q_count != last_q || info->rt_count != last_rt)) {
        std::string s = "<script type=\"text/javascript\">";
        if (info->rt_count != last_rt)
          s += "window.parent.kx_waitpush({t:'rt',utc:" + std::to_string(info->start) + ",seen:" +
               std::to_string(info->seen) + "});";
        if (info->q_count != last_q)
          s += "window.parent.kx_waitpush({t:'q',col:[" + queue_entries(xml_find_child(info->tree(), "q"), session_id) +
               "]});";
        s += "</script>\r\n";
        c.send_queue.append(s);
        last_q = info->q_count;
        last_rt = info->rt_count;
      }
      guard.unlock();
    }
    if (!flush_pass(c, idle)) return false;
    pass_pause();
  }
  return false;
}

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
