#include "service/report_link.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/logger.h"
#include "base/socket.h"
#include "base/sync.h"
#include "clients/rpt_bridge_session.h"
#include "clients/rpt_link_proof.h"
#include "clients/tcp_socket_owner.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/report_link.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/waitable.h"
#include "service/service_startup.h"
#include "service/stats_log.h"
#include "web/pages/reports/system_part.h"
#include "web/ql_emitter.h"

namespace {

using store_hold = config_store_hold;

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

kx::critical_section& link_lock() {
  static kx::critical_section cs;
  return cs;
}
rpt_bridge_session*& published() {
  static rpt_bridge_session* s = nullptr;  // guarded by link_lock
  return s;
}
std::atomic<uint16_t>& port_override() {
  static std::atomic<uint16_t> p{0};
  return p;
}

void put32(MemQ& q, uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  q.append(b, 4);
}
void put64(MemQ& q, uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  q.append(b, 8);
}

// The template as the reporting service reads it, naming the account whose view governs what the
// report shows ("@reader": the records it may not view are named by their ids, their settings left
// out); without one, the service's own view. A reader the template itself names is never taken.
void append_template(MemQ& out, const xml_obj* tpl, int64_t reader) {
  if (!tpl) return;
  xml_ptr sent(xml_clone(tpl));
  xml_remove_values_at_path(sent.get(), "@reader");
  if (reader) xml_set_value(sent.get(), "@reader", std::to_string(reader).c_str());
  xml_write(out, sent.get(), "template", false, -1);
}

// ------------------------------------------------------------------------------------- answer sinks

class reqsink_nowait final : public kx8_rpt_bridge_reqsink {
 public:
  void deliver(uint32_t, int, const char*, uint32_t) override {}
};

// Stores a web render's answer in the session that asked for it, when that render is still its event.
class reqsink_report final : public kx8_rpt_bridge_reqsink {
 public:
  reqsink_report(int64_t session_id, int64_t render_id) : session_id_(session_id), render_id_(render_id) {}
  void deliver(uint32_t, int status, const char* body, uint32_t length) override {
    store_hold hold_("rpt_report_sink", true);
    if (!hold_.held) return;
    config_ref r = cfg_sessions().find(session_id_);
    auto* vs = dynamic_cast<kx6_viewstate_obj*>(r.get());
    if (!vs || vs->get_event_id() != render_id_) return;
    // Only a pass answer carries a report; a fail answer's body is the reporting service's complaint.
    const bool archive = status == rpt_status_pass && body && length;
    xml_ptr results(xml_new());
    xml_set_value(results.get(), "bytes", std::to_string(archive ? length : 0).c_str());
    // A refused render is a failed event for the page that polls it, not an empty report, and the
    // page and the log say why.
    if (status != rpt_status_pass) {
      const char* word = status == rpt_status_fail ? rpt_render_failure_word(body, length) : "lost";
      xml_set_value(results.get(), "errorcode", "1");
      xml_set_value(results.get(), "reason", word);
      rpt_log_render_failure(("of web session " + std::to_string(session_id_)).c_str(), word);
    }
    vs->clear_attachments();
    if (archive) vs->add_attachment("vfs.zip", body, length);
    vs->set_event_results(render_id_, std::move(results));
    vs->render_pending = false;
  }

 private:
  int64_t session_id_;
  int64_t render_id_;
};

// ------------------------------------------------------------------------------------------ handlers

void answer_text(rpt_bridge_session& s, uint32_t seq, bool pass, const std::string& text) {
  MemQ q;
  q.append(text);
  s.send_answer(seq, pass, &q);
}

// Decimal 64-bit ids separated by blanks, commas, CR or LF (other text ends nothing: it is skipped).
std::vector<int64_t> parse_id_list(const char* body, uint32_t length) {
  std::vector<int64_t> ids;
  std::unordered_set<int64_t> seen;
  std::string token;
  auto flush = [&] {
    if (token.empty()) return;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(token.c_str(), &end, 10);
    if (end && !*end && errno == 0 && seen.insert(v).second) ids.push_back(v);
    token.clear();
  };
  for (uint32_t i = 0; i < length; ++i) {
    const char c = body[i];
    if (c == ' ' || c == ',' || c == '\r' || c == '\n' || c == '\t')
      flush();
    else
      token += c;
  }
  flush();
  return ids;
}

void write_ids(std::string& out, const std::vector<int64_t>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
}

class cmd_grplayout final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& s, uint32_t seq, const char* body, uint32_t length) override {
    const std::vector<int64_t> ids = parse_id_list(body, length);
    if (ids.empty()) {
      answer_text(s, seq, true, "<grps />");
      return;
    }
    std::string out = "<grps>";
    {
      store_hold hold_("rpt_getgrp", false);
      if (hold_.held) {
        for (int64_t id : ids) {
          config_ref r = cfg_containers().find(id);
          auto* g = dynamic_cast<kx6_group_obj*>(r.get());
          if (!g) continue;
          config_id_set below, members;
          g->collect_ids_deep(below, members, false, false);
          std::vector<int64_t> m_only, e_only, both;
          for (int64_t m : below) {
            if (!cfg_monitors().contains(m)) continue;
            (members.count(m) ? both : m_only).push_back(m);
          }
          for (int64_t e : members)
            if (!below.count(e) && cfg_monitors().contains(e)) e_only.push_back(e);
          out += "<grp id=\"" + std::to_string(id) + "\"><m>";
          write_ids(out, m_only);
          out += "</m><e>";
          write_ids(out, e_only);
          out += "</e><d>";
          write_ids(out, both);
          out += "</d></grp>";
        }
      }
    }
    out += "</grps>";
    answer_text(s, seq, true, out);
  }
};

class cmd_props final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& s, uint32_t seq, const char* body, uint32_t length) override {
    xml_ptr tree(length ? xml_parse(body) : nullptr);
    if (!tree) {
      s.send_answer(seq, false, nullptr);
      return;
    }
    std::vector<rpt_link_hooks::column_eval> columns;
    for (unsigned i = 0;; ++i) {
      xml_value* v = xml_find_value(tree.get(), "c", i);
      if (!v) break;
      const char* text = v->is_element() ? nullptr : v->text;
      if (!text || !*text) continue;
      rpt_link_hooks::column_eval eval =
          rpt_link_hooks_table().compile_column ? rpt_link_hooks_table().compile_column(text) : nullptr;
      if (eval) columns.push_back(std::move(eval));
    }
    // Requests "id:mask" separated by ",", CR or LF.
    std::vector<std::pair<int64_t, std::string>> requests;
    std::string q = xml_get_text(tree.get(), "q", "");
    for (size_t p = 0; p <= q.size();) {
      size_t e = q.find_first_of(",\r\n", p);
      if (e == std::string::npos) e = q.size();
      const std::string item = q.substr(p, e - p);
      const size_t colon = item.find(':');
      if (colon != std::string::npos) {
        char* end = nullptr;
        errno = 0;
        const long long id = std::strtoll(item.c_str(), &end, 10);
        if (end == item.c_str() + colon && errno == 0) requests.emplace_back(id, item.substr(colon + 1));
      }
      p = e + 1;
    }
    // The account the report is for ("u"); one that is gone may view nothing. None: every name.
    int64_t reader_id = 0;
    const bool for_reader = config_read_decimal_id(xml_get_text(tree.get(), "u", ""), reader_id) && reader_id != 0;
    std::string out = "<set>";
    {
      store_hold hold_("rpt_getprops", false);
      if (hold_.held) {
        config_ref reader_record = for_reader ? cfg_users().find(reader_id) : config_ref();
        kx6_user_obj nobody(reader_id, KX6_USER_TYPEID);
        const kx6_user_obj* reader = dynamic_cast<const kx6_user_obj*>(reader_record.get());
        if (for_reader && !reader) reader = &nobody;
        for (int pass = 0; pass < 2; ++pass) {
          for (const auto& [id, mask] : requests) {
            config_ref r = pass == 0 ? cfg_containers().find(id) : cfg_monitors().find(id);
            if (!r) continue;
            out += "<r n=\"" + std::to_string(id) + "\">";
            size_t column = 0;
            for (char c : mask) {
              int digit;
              if (c >= '0' && c <= '9') digit = c - '0';
              else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
              else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
              else break;
              for (int bit = 3; bit >= 0 && column < columns.size(); --bit, ++column) {
                out += "<c>";
                std::string value;
                if ((digit >> bit) & 1 && columns[column](r.get(), pass == 0 ? ".grp." : ".mon.", reader, value)) {
                  MemQ esc;
                  xml_escape_text(esc, value.c_str());
                  out += esc.to_string();
                }
                out += "</c>";
              }
              if (column >= columns.size()) break;
            }
            out += "</r>";
          }
        }
      }
    }
    out += "</set>";
    answer_text(s, seq, true, out);
  }
};

class cmd_flush final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& s, uint32_t seq, const char*, uint32_t) override {
    stats_log_roll(0, 0x2000000);
    s.send_answer(seq, true, nullptr);
  }
};

class cmd_updateinfo final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session&, uint32_t, const char* body, uint32_t length) override {
    xml_ptr tree(length ? xml_parse(body) : nullptr);
    if (!tree) return;
    store_hold hold_("rpt_cinfo", true);
    if (!hold_.held) return;
    config_ref r = cfg_singleton_get(KX8_RPTSRVINFO_TYPEID);
    if (auto* info = dynamic_cast<kx8_rptsrvinfo_obj*>(r.get())) rptsrvinfo_merge(std::move(tree), info);
  }
};

class cmd_gethtml final : public kx8_rpt_bridge_cmdsink {
 public:
  void handle(rpt_bridge_session& s, uint32_t seq, const char* body, uint32_t length) override {
    xml_ptr tree(length ? xml_parse(body) : nullptr);
    std::string a, b;
    if (!tree || ::strcasecmp(xml_get_text(tree.get(), "req", ""), "system.status") != 0 ||
        !rpt_link_hooks_table().system_part_html || !rpt_link_hooks_table().system_part_html(a, b)) {
      s.send_answer(seq, false, nullptr);
      return;
    }
    MemQ q;
    put32(q, static_cast<uint32_t>(a.size()));
    put32(q, static_cast<uint32_t>(b.size()));
    q.append(a);
    q.append(b);
    s.send_answer(seq, true, &q);
  }
};

// ------------------------------------------------------------------------------------ the link task

// Reads lines until one begins with three digits and a blank; its code, or -1 when none came (a
// read failed, a line passed the header limit, the stop event was set or 300 s went by).
int read_banner_code(wsTcp& sock, platform::waitable* stop) {
  const uint32_t until = now_seconds() + 300;
  for (;;) {
    MemQ& in = sock.recv_queue;
    const int64_t end = in.find("\r\n", 2);
    if (end >= 0) {
      if (end > static_cast<int64_t>(rpt_bridge_max_header)) return -1;
      std::string line(static_cast<size_t>(end), '\0');
      if (end) in.peek(line.data(), static_cast<uint32_t>(end), 0);
      in.discard(static_cast<uint32_t>(end) + 2);
      if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
          std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
          line[3] == ' ')
        return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      continue;
    }
    if (in.count() > rpt_bridge_max_header + 1) return -1;
    const uint32_t now = now_seconds();
    if (now >= until) return -1;
    platform::fd_waitable readable(sock.socket());
    uint32_t r;
    if (stop)
      r = platform::wait_for_multiple({stop, &readable}, false, 1000);
    else
      r = platform::wait_for_single(readable, 1000);
    if (stop && r == platform::WAIT_OBJECT_0) return -1;
    if (r == platform::WAIT_TIMEOUT) continue;
    if (r == platform::WAIT_FAILED) return -1;
    sock.Reset(1);
    if (sock.Receive(static_cast<int>(rpt_bridge_max_header)) < 0) return -1;
  }
}

// The link's condition: logged once when it starts (and the word a render sent now fails with);
// null `word`: the link is up.
void link_condition(const char* word, const std::string& text) {
  static std::mutex lock;
  static std::string last;  // guarded by lock
  std::lock_guard<std::mutex> g(lock);
  rpt_set_link_down_reason(word);
  if (text == last) return;
  if (!word && !last.empty()) service_logger()->info("the report link to the reporting service is up");
  last = text;
  if (word) service_logger()->warn("report link: {}", text);
}

// Web sessions still waiting for a render on a link that went: released.
void release_pending_renders() {
  store_hold hold_("rpt_link_end", true);
  if (!hold_.held) return;
  config_obj_array all = cfg_sessions().get_all();
  for (config_obj* r : all) {
    auto* vs = dynamic_cast<kx6_viewstate_obj*>(r);
    if (vs && vs->render_pending) {
      vs->render_pending = false;
      vs->end_event();
    }
  }
}

}  // namespace

rpt_link_hooks& rpt_link_hooks_table() {
  static rpt_link_hooks h;
  return h;
}

void rpt_link_set_port(uint16_t port) { port_override() = port; }
uint16_t rpt_link_port() {
  const uint16_t p = port_override();
  return p ? p : report_link_port().load();
}

bool rpt_link_peer_trusted(uint16_t port, uint16_t local_port, uint32_t uid) {
  int64_t owner = tcp_connected_owner(port, local_port);
  if (owner < 0) owner = tcp_listener_owner(port);
  return owner >= 0 && (owner == 0 || owner == static_cast<int64_t>(uid));
}

rpt_bridge_session* rpt_link_acquire() {
  kx::critical_section_lock hold(link_lock());
  rpt_bridge_session* s = published();
  if (s) s->add_ref();
  return s;
}

bool rpt_link_is_connected() {
  kx::critical_section_lock hold(link_lock());
  return published() != nullptr;
}

bool rpt_send_nowait(const char* command, MemQ* body) {
  rpt_bridge_session* s = rpt_link_acquire();
  if (!s) return false;
  auto* sink = new reqsink_nowait();
  MemQ empty;
  const bool sent = s->send_request(command, body ? body : &empty, sink) >= 0;
  sink->release();
  s->release();
  return sent;
}

void rpt_render_body_web(MemQ& out, int64_t session_id, int64_t render_id, uint8_t option, const xml_obj* tpl,
                         int64_t reader) {
  put32(out, static_cast<uint32_t>(option) << 2);
  put64(out, static_cast<uint64_t>(session_id));
  out.append("/volatile/" + std::to_string(session_id) + "/" + std::to_string(render_id) + "/\r\n");
  out.append("report.htm\r\n");
  append_template(out, tpl, reader);
}

void rpt_render_body_mail(MemQ& out, const xml_obj* tpl, int64_t reader) {
  put32(out, 1);
  put64(out, 0);
  out.append("cid:\r\nreport.htm\r\n");
  append_template(out, tpl, reader);
}

void rpt_render_body_file(MemQ& out, int64_t id, const char* target_path, const xml_obj* tpl, int64_t reader) {
  std::string path = target_path ? target_path : "";
  const size_t crlf = path.find("\r\n");
  if (crlf != std::string::npos) path.resize(crlf);
  const size_t slash = path.find_last_of("\\/");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  base += '_';
  put32(out, 2);
  put64(out, static_cast<uint64_t>(id));
  out.append(base + "\r\n" + path + "\r\n");
  append_template(out, tpl, reader);
}

bool rpt_send_render(int64_t session_id, int64_t render_id, uint8_t option, const xml_obj* template_tree,
                     int64_t reader, int64_t* sequence_out) {
  rpt_bridge_session* s = rpt_link_acquire();
  if (!s) return false;
  MemQ body;
  rpt_render_body_web(body, session_id, render_id, option, template_tree, reader);
  auto* sink = new reqsink_report(session_id, render_id);
  const int64_t seq = s->send_request("render.1", &body, sink);
  sink->release();
  s->release();
  if (sequence_out) *sequence_out = seq;
  return seq >= 0;
}

namespace {
bool render_waiting(MemQ& body, MemQ& output, uint32_t wait_seconds, bool& failure, const char** reason) {
  failure = false;
  const char* word = nullptr;
  rpt_bridge_session* s = rpt_link_acquire();
  if (!s) {
    if (reason) *reason = rpt_link_down_reason();
    return false;
  }
  MemQ answer;
  int status = rpt_status_closed;
  const bool ok = s->request_wait(&answer, &body, wait_seconds, "render.1", &status);
  s->release();
  if (!ok) {
    failure = true;
    if (status == rpt_status_fail) {
      const std::string text = answer.to_string();
      word = rpt_render_failure_word(text.data(), uint32_t(text.size()));
    } else {
      word = status == rpt_status_closed ? "lost" : "timeout";
    }
    output.free_blocks();
  } else {
    output.take(answer);
  }
  if (reason) *reason = word;
  return ok;
}
}  // namespace

bool rpt_render_for_mail(const xml_obj* template_tree, int64_t reader, MemQ& output, uint32_t wait_seconds,
                         bool& failure, const char** reason) {
  MemQ body;
  rpt_render_body_mail(body, template_tree, reader);
  return render_waiting(body, output, wait_seconds, failure, reason);
}

bool rpt_render_to_file(int64_t id, const char* target_path, const xml_obj* template_tree, int64_t reader,
                        MemQ& output, bool& failure, const char** reason) {
  MemQ body;
  rpt_render_body_file(body, id, target_path, template_tree, reader);
  return render_waiting(body, output, 1800, failure, reason);
}

void rpt_add_unit_settings(xml_obj* report_tree, bool lock_held) {
  if (!report_tree) return;
  std::string bandwidth, temp;
  {
    config_lock_guard guard("rpt_units");
    const bool locked = !lock_held && guard.lock_read();
    config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
    if (site) {
      sz_ptr v;
      if (site->get_property("units/bandwidth/metric", v) && v) bandwidth = v.get();
      sz_ptr t;
      if (site->get_property("units/temp/metric", t) && t) temp = t.get();
    }
    if (locked) guard.unlock();
  }
  xml_obj* units = xml_make_path(report_tree, "units");
  auto unset = [&](const char* path) {
    const char* v = xml_get_text(units, path, nullptr);
    return !v || ::strcasecmp(v, "auto") == 0;
  };
  if (unset("bandwidth/metric") && bandwidth != "kilobytes") xml_set_value_at_path(units, "bandwidth/metric", "kilobits");
  if (unset("temp/metric") && temp != "C") xml_set_value_at_path(units, "temp/metric", "F");
}

void rpt_link_register_handlers(rpt_bridge_session& session) {
  kx8_rpt_bridge_cmdsink* handlers[] = {new cmd_grplayout(), new cmd_props(), new cmd_flush(), new cmd_updateinfo(),
                                        new cmd_gethtml()};
  const char* names[] = {"getgrp", "getprops", "flush", "cinfo.1", "gethtml.1"};
  for (size_t i = 0; i < 5; ++i) {
    session.add_handler(names[i], handlers[i]);
    handlers[i]->release();  // the endpoint holds its own reference
  }
}

void rpt_link_thread(void* user) {
  auto* stop = static_cast<platform::waitable*>(user);
  const uint16_t port = rpt_link_port();
  wsTcpClientFactory factory{"127.0.0.1", port};
  std::unique_ptr<wsTcp> sock = factory.Create(300, ws_no_deadline);
  if (!sock)
    return link_condition("notrunning", "the reporting service is not running: nothing answers on 127.0.0.1:" +
                                            std::to_string(port));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(sock->socket(), reinterpret_cast<sockaddr*>(&local), &len);
  if (!rpt_link_peer_trusted(port, ntohs(local.sin_port), static_cast<uint32_t>(::geteuid())))
    return link_condition("refused", "refused: the listener on 127.0.0.1:" + std::to_string(port) +
                                         " belongs to another account");
  const rpt_proof_result proof = rpt_link_prove_connecting(sock->socket(), stop);
  if (proof.status != rpt_proof_status::proven) {
    if (stop && platform::wait_for_single(*stop, 0) == platform::WAIT_OBJECT_0) return;
    return link_condition(proof.status == rpt_proof_status::no_key ? "nokey" : "refused",
                          "the reporting service on 127.0.0.1:" + std::to_string(port) +
                              " is not this installation's: " + proof.why);
  }
  const int code = read_banner_code(*sock, stop);
  if (code < 0 || code > 399)
    return link_condition("refused", "the reporting service on 127.0.0.1:" + std::to_string(port) +
                                         " sent no banner");
  link_condition(nullptr, {});
  auto* session = new rpt_bridge_session();
  session->set_stop_event(stop);
  session->set_socket(std::move(sock));
  rpt_link_register_handlers(*session);
  {
    kx::critical_section_lock hold(link_lock());
    session->add_ref();
    published() = session;
  }
  rpt_send_nowait("setdefcon.1", nullptr);
  std::printf("[%u] Connected to Reporting Services\n", now_seconds());
  std::fflush(stdout);
  session->run(true);
  {
    kx::critical_section_lock hold(link_lock());
    published() = nullptr;
  }
  // The service's own stop ends the link as planned: no warning for that.
  if (stop && platform::wait_for_single(*stop, 0) == platform::WAIT_OBJECT_0) {
    rpt_set_link_down_reason("notrunning");
    service_logger()->info("the report link to the reporting service closed for the stop");
  } else {
    link_condition("notrunning", "the link to the reporting service ended");
  }
  session->release();  // the published reference
  session->abort();
  session->release();
  release_pending_renders();
}

namespace {
void send_cancel_through_link(const char* command, const void* body, uint32_t length) {
  MemQ q;
  q.append(body, length);
  rpt_send_nowait(command, &q);
}
}  // namespace

namespace {

// "getprops" columns are query-language texts ("p(name)", "x(nv/addr)", ...), rendered as the
// report's reader reads them: a record it may not view gives its id for its name and nothing else.
// A report is read and mailed by people who may not change the records, so it carries none of their
// secrets.
rpt_link_hooks::column_eval compile_ql_column(const char* expression) {
  auto column = std::make_shared<ql_column>();
  if (!expression || !column->set_query(expression)) return nullptr;
  column->hide_secrets();
  return [column](config_obj* record, const char*, const kx6_user_obj* reader, std::string& out) {
    MemQ text;
    column->render(record, reader, text);
    if (text.empty()) return false;
    out = text.to_string();
    return true;
  };
}

}  // namespace

void rpt_link_install() {
  rpt_set_command_sender(send_cancel_through_link);
  rpt_set_session_probe(rpt_link_is_connected);
  rpt_link_hooks_table().compile_column = compile_ql_column;
  rpt_link_hooks_table().system_part_html = system_part_texts;
}

void rpt_link_release(rpt_bridge_session* session) {
  if (session) session->release();
}
