#include "web/pages/logs/log_pages.h"

#include <strings.h>

#include <cmath>
#include <ctime>
#include <functional>

#include "base/error_text.h"
#include "base/held_logs.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/strutil.h"
#include "base/socket.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/runtime_event_switches.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/file.h"
#include "platform/file_regular.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/site/site_export.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* log_pages_templates_names[] = {"v8_tools.logs.list"};
}  // namespace
const tpl_name_table log_pages_templates{log_pages_templates_names};

namespace {

constexpr size_t path_buffer = 512;
constexpr size_t view_name_limit = 499;
constexpr uint32_t block = 8192;
constexpr uint64_t filetime_per_second = 10000000;

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/?<>:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool is_main_log(const std::string& name, bool roll) {
  for (const char* main : {"kx.log", "kx8.log", "kx7.log"}) {
    if (::strcasecmp(name.c_str(), main) == 0) return true;
    if (!roll) break;
  }
  return false;
}

bool exists_as_file(const std::string& path) {
  const int fd = platform::file_open_regular(path);
  if (fd < 0) return false;
  platform::file_close(fd);
  return true;
}

std::string user_name(config_obj* user) {
  if (!user) return "";
  config_lock_guard guard("logs");
  guard.lock_read();
  std::string out = xml_get_text(user->tree(), "nv/ui/name", "");
  guard.unlock();
  return out;
}

// The two runtime events around a change of a main log; the second is written by the caller once
// the new file can begin with it.
struct main_log_events {
  bool on = false;
  std::string user;
  void before(config_obj* record) {
    user = user_name(record);
    on = runtime_event_switch_on(runtime_event_general);
    if (!on) return;
    log_line line("rolling log file");
    line.add_field("user", user);
    line.emit();
    service_logger()->flush();
  }
  void after() {
    if (!on) return;
    log_line line("creating log file");
    line.add_field("user", user);
    line.emit();
    service_logger()->flush();
  }
};

bool ends_with_nocase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Reads backwards in blocks from `size`: the offsets just after each newline met, newest first,
// until `wanted` newlines were met. `reached_start` tells whether the scan came to offset 0.
std::vector<uint64_t> newline_ends(int fd, uint64_t size, uint64_t wanted, bool& reached_start) {
  std::vector<uint64_t> out;
  reached_start = false;
  char buffer[block];
  uint64_t at = size;
  while (out.size() < wanted) {
    if (at == 0) {
      reached_start = true;
      break;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, at));
    at -= n;
    if (platform::file_seek(fd, static_cast<int64_t>(at), 0) < 0 || platform::file_read(fd, buffer, n) != n) {
      reached_start = true;  // an unreadable part ends the scan as the start of the file would
      break;
    }
    for (uint32_t i = n; i-- > 0 && out.size() < wanted;)
      if (buffer[i] == '\n') out.push_back(at + i + 1);
  }
  return out;
}

// The offset just after the first newline at or after `from`; `size` when there is none.
uint64_t after_newline_from(int fd, uint64_t from, uint64_t size) {
  char buffer[block];
  uint64_t at = from;
  while (at < size) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, size - at));
    if (platform::file_seek(fd, static_cast<int64_t>(at), 0) < 0) return size;
    const int64_t got = platform::file_read(fd, buffer, n);
    if (got <= 0) return size;
    for (int64_t i = 0; i < got; ++i)
      if (buffer[i] == '\n') return at + static_cast<uint64_t>(i) + 1;
    at += static_cast<uint64_t>(got);
  }
  return size;
}

bool refused(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// The operating system's words for the last failure.
std::string os_reason() {
  const std::string text = last_error_text();
  return text.empty() ? "the file system refused it" : text;
}

bool changeable(const std::string& name, std::string* why) {
  if (!plain_name(name) || name.find('.') == std::string::npos) return refused(why, log_refused_name);
  if (log_file_held_by_services(name)) return refused(why, log_refused_held);
  return true;
}

// Delete and roll: "sel" (query, else form), then every form field "id".
std::vector<std::string> chosen_names(const cgi_fields& query, const cgi_fields& body) {
  std::vector<std::string> out;
  if (const std::string* sel = cgi_field_find_either("sel", query, body)) out.push_back(*sel);
  for (const auto& [name, value] : body) {
    const size_t start = name.find_first_not_of("/\\");
    if (start != std::string::npos && name.compare(start, std::string::npos, "id") == 0) out.push_back(value);
  }
  return out;
}

// Runs `change` for every chosen name; the names it did not change, with why, wait on the session
// for the list page and go to the service log.
void change_each(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, const char* done,
                 const std::function<bool(const std::string&, std::string&)>& change) {
  std::string notice;
  for (const std::string& name : chosen_names(query, body)) {
    std::string why;
    if (change(name, why)) continue;
    service_logger()->warn("log file {} was not {}: {}", name, done, why);
    notice += (notice.empty() ? "" : " ") + name + " was not " + done + ": " + why + ".";
  }
  if (notice.empty() || !session) return;
  config_lock_guard guard("logs");
  guard.lock_write();
  if (xml_obj* vs = session->tree()) xml_set_value_at_path(vs, "pending/logs", notice.c_str());
  guard.unlock();
}

}  // namespace

bool log_name_valid_for_change(const std::string& name) { return changeable(name, nullptr); }

bool log_name_valid_for_view(const std::string& name) { return plain_name(name.substr(0, view_name_limit)); }

std::string log_file_path(const std::string& name) { return ".\\logs\\" + name; }

std::string log_rolled_path(const std::string& path, uint32_t now) {
  tz_date d;
  int zone = -1;
  tz_calendar cal;
  if (!(tz_detect_local(zone) && tz_select(cal, zone) && tz_break_down(cal, now, d))) {
    const time_t raw = time_t(now);
    std::tm u{};
    ::gmtime_r(&raw, &u);
    d.year = u.tm_year + 1900;
    d.month = u.tm_mon;
    d.day_of_month = u.tm_mday - 1;
  }
  char date[16];
  std::snprintf(date, sizeof date, "_%04u%02u%02u", unsigned(d.year), unsigned(d.month + 1),
                unsigned(d.day_of_month + 1));
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('\\');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + date;
  return path.substr(0, dot) + date + path.substr(dot);
}

bool log_file_delete(const std::string& name, config_obj* user, std::string* why) {
  if (!changeable(name, why)) return false;
  const std::string path = log_file_path(name);
  if (path.size() >= path_buffer) return refused(why, log_refused_name);
  if (!exists_as_file(path)) return refused(why, log_refused_missing);
  main_log_events events;
  if (::strcasecmp(name.c_str(), "kx.log") == 0) events.before(user);
  const bool deleted = platform::delete_file(path);
  if (!deleted) refused(why, os_reason().c_str());
  events.after();
  return deleted;
}

bool log_file_roll(const std::string& name, config_obj* user, uint32_t now, std::string* why) {
  if (!changeable(name, why)) return false;
  const std::string path = log_file_path(name);
  const std::string rolled = log_rolled_path(path, now);
  if (rolled.size() >= path_buffer) return refused(why, log_refused_name);
  if (!exists_as_file(path)) return refused(why, log_refused_missing);
  // A file is rolled at most once a day.
  if (platform::file_attributes(rolled) != platform::INVALID_FILE_ATTRIBUTES) return refused(why, log_refused_rolled);
  main_log_events events;
  if (is_main_log(name, true)) events.before(user);
  // Never over an existing file: the check above may race with another roll.
  const int fd = platform::file_open(rolled, 6, 0, 0);
  bool renamed = false;
  if (fd < 0) {
    refused(why, platform::last_error() == 80 ? log_refused_rolled : os_reason().c_str());
  } else {
    platform::file_close(fd);
    renamed = platform::move_file_replace(path, rolled);
    if (!renamed) {
      refused(why, os_reason().c_str());
      platform::delete_file(rolled);
    }
  }
  events.after();
  return renamed;
}

std::vector<std::pair<uint64_t, uint64_t>> log_view_stretches(int fd, uint64_t size, const log_view_choice& choice) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (choice.rev) {
    bool start = false;
    std::vector<uint64_t> ends = newline_ends(fd, size, choice.lines, start);
    ends.insert(ends.begin(), size);
    if (start) ends.push_back(0);
    for (size_t i = 0; i + 1 < ends.size(); ++i) out.emplace_back(ends[i + 1], ends[i]);
    return out;
  }
  if (choice.has_percent) {
    if (!(choice.percent < 100)) {
      out.emplace_back(0, size);
      return out;
    }
    const double share = choice.percent > 0 ? static_cast<double>(size) * choice.percent / 100.0 : 0.0;
    const uint64_t cut = static_cast<uint64_t>(std::trunc(share));
    const uint64_t from = size - std::min(cut, size);
    const uint64_t begin = after_newline_from(fd, from, size);
    if (begin < size) out.emplace_back(begin, size);
    return out;
  }
  bool start = false;
  const std::vector<uint64_t> ends = newline_ends(fd, size, choice.lines, start);
  const uint64_t begin = ends.size() == choice.lines && !ends.empty() ? ends.back() : 0;
  if (choice.lines == 0) out.emplace_back(size, size);
  else out.emplace_back(begin, size);
  return out;
}

bool cgi_logs_view(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj*, kx6_user_obj*) {
  const std::string* sel = cgi_field_find_either("sel", query, body);
  const std::string name = sel ? sel->substr(0, view_name_limit) : "";
  const int fd = sel && log_name_valid_for_view(name) ? platform::file_open_regular(log_file_path(name)) : -1;
  if (fd < 0) {
    xml_ptr fields(xml_new());
    http_add_field(fields.get(), "Cache-Control", "no-cache");
    return http_send_status_page(c, 404, "Object not found", keep_alive, fields.get(), -1, false);
  }
  const std::string* percent = cgi_field_find("percent", query);
  const std::string* lines = cgi_field_find("lines", query);
  const bool rev = cgi_field_bool("rev", query, false);
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) {
    platform::file_close(fd);
    MemQ q(256);
    q.append("sel=");
    memq_append_url_encoded(q, name);
    q.append("&");
    if (percent) {
      q.append("percent=");
      memq_append_url_encoded(q, *percent);
      q.append("&");
    }
    if (lines) {
      q.append("lines=");
      memq_append_url_encoded(q, *lines);
      q.append("&");
    }
    if (rev) q.append("rev=true&");
    return cgi_redirect_action(c, request, keep_alive, "logs", "view", q.to_string().c_str());
  }
  log_view_choice choice;
  choice.rev = rev;
  if (percent && !percent->empty()) {
    char* end = nullptr;
    const double p = std::strtod(percent->c_str(), &end);
    if (end != percent->c_str() && std::isfinite(p)) {
      choice.has_percent = true;
      choice.percent = p;
    }
  }
  const int64_t n = cgi_field_int64("lines", query, 250);
  choice.lines = n >= 0 ? static_cast<uint64_t>(n) : 250;
  const int64_t size = platform::file_size(fd);
  const auto stretches = log_view_stretches(fd, size > 0 ? static_cast<uint64_t>(size) : 0, choice);

  const http_streamed_reply streamed(c);
  c.send_queue.append(site_text_stream_head());
  bool sending = c.Send(-1) >= 0 && c.send_queue.empty();
  char buffer[block];
  for (const auto& [begin, end] : stretches) {
    uint64_t at = begin;
    while (sending && at < end) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(block, end - at));
      if (platform::file_seek(fd, static_cast<int64_t>(at), 0) < 0) break;
      const int64_t got = platform::file_read(fd, buffer, want);
      if (got <= 0) break;
      c.send_queue.append(buffer, static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
      sending = c.Send(-1) >= 0 && c.send_queue.empty();
    }
  }
  platform::file_close(fd);
  return false;
}

bool cgi_logs_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                  kx6_viewstate_obj* session, kx6_user_obj* user) {
  change_each(query, body, session, "deleted",
              [&](const std::string& name, std::string& why) { return log_file_delete(name, user, &why); });
  return cgi_redirect_action(c, request, keep_alive, "logs", "list");
}

bool cgi_logs_roll(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  change_each(query, body, session, "rolled",
              [&](const std::string& name, std::string& why) { return log_file_roll(name, user, now, &why); });
  return cgi_redirect_action(c, request, keep_alive, "logs", "list");
}

bool cgi_logs_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  config_lock_guard guard("logs list");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  const cgi_list_next next = cgi_list_page_cycle(request, query, body, vs, "logs", {"sort"}, true);
  // The page reads its own tree, so the notices of the view state go with the files.
  const xml_obj* once_now = xml_find_child(vs, "once");
  xml_ptr once(once_now ? xml_clone(once_now) : nullptr);
  guard.unlock();
  if (next == cgi_list_next::cancel) return cgi_redirect_action(c, request, keep_alive, "self", "config");
  if (next == cgi_list_next::reload) return cgi_redirect_action(c, request, keep_alive, "logs", "list");

  xml_ptr list(xml_new());
  std::vector<platform::dir_entry> entries;
  platform::list_directory(".\\logs", entries);
  for (const platform::dir_entry& e : entries) {
    if (e.name.empty() || e.name[0] == '.' || !(ends_with_nocase(e.name, ".log") || ends_with_nocase(e.name, ".txt")))
      continue;
    const int fd = platform::file_open_regular(log_file_path(e.name));
    if (fd < 0) continue;
    platform::file_info info;
    const bool known = platform::file_get_info(fd, info);
    platform::file_close(fd);
    if (!known || (info.attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) continue;
    xml_obj* file = xml_add_new_child(list.get(), "file");
    xml_set_value(file, "name", e.name.c_str());
    xml_set_value(file, "length", std::to_string(info.size).c_str());
    xml_set_value(file, "lengthtext", byte_size_text(info.size).c_str());
    const uint64_t seconds = info.last_write_time > platform::filetime_unix_epoch
                                 ? (info.last_write_time - platform::filetime_unix_epoch) / filetime_per_second
                                 : 0;
    xml_set_value(file, "time", std::to_string(static_cast<uint32_t>(seconds)).c_str());
  }
  xml_sort_spec by_name;
  xml_sort_key_add(&by_name, "name", 0);
  xml_sort_children(&by_name, list.get(), nullptr);
  if (once) xml_add_child(list.get(), "once", once.release());

  cgi_render_options options;
  options.xml_tree = list.get();
  const std::string text = cgi_render_text_with(session, user, "Log File List", "logs", "list",
                                                {{"hhint", "logs0"}, {"is.config", "true"}}, "v8_tools.logs.list",
                                                true, {}, options);
  MemQ page(4080);
  page.append(text);
  return http_send_html(c, page, keep_alive, "text/html", false, true, nullptr);
}
