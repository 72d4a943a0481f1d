#include "clients/smtp_session.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

#include "base/logger.h"
#include "clients/dns.h"
#include "clients/mail_address.h"
#include "clients/mail_compose.h"
#include "clients/mail_date.h"
#include "clients/smtp_transfer.h"

namespace {

constexpr uint32_t kDefaultTimeout = 300;
constexpr uint32_t kDefaultDeadlineOffset = 600;

// Options 0 and 1 count only as unsigned 32-bit values.
uint32_t u32_option(const smtp_session& s, int32_t id, uint32_t def) {
  const typed_value* v = s.options.find(id);
  return v && v->type == tv_uint32 ? v->v.u32 : def;
}

uint32_t timeout_of(const smtp_session& s) {
  uint32_t t = u32_option(s, SMTP_OPT_TIMEOUT, kDefaultTimeout);
  return t ? t : kDefaultTimeout;  // 0 would leave libcurl without any bound
}

MemQ* trace_of(const smtp_session& s) {
  return static_cast<MemQ*>(const_cast<void*>(s.options.pointer(SMTP_OPT_TRACE)));
}

void trace_line(const smtp_session& s, std::string_view text) {
  if (MemQ* q = trace_of(s)) {
    q->append(text);
    q->append("\r\n");
  }
}

bool name_ok(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == ':' || c == 0x7F) return false;
  }
  return true;
}

// Every run of CR and LF inside the value becomes CR LF and a blank; breaks at either end go, so no
// line of the header block is empty or blank.
std::string fold(const char* value) {
  std::string out;
  bool pending = false;
  for (const char* p = value; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      pending = !out.empty();
      continue;
    }
    if (pending) out += "\r\n ";
    pending = false;
    out += *p;
  }
  return out;
}

xml_obj* find_header(const smtp_session& s, const char* name) {
  if (!s.headers) return nullptr;
  for (unsigned i = 0;; ++i) {
    xml_obj* h = xml_find_child(s.headers.get(), "header", i);
    if (!h) return nullptr;
    const char* n = xml_get_text(h, "name", nullptr);
    if (n && strcasecmp(n, name) == 0) return h;
  }
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A value that is one address and nothing else ("a@b", not "Name <a@b>" or "a@b, c@d").
bool bare_address(const char* value) {
  std::string_view whole = trim(value);
  std::string_view address;
  return !whole.empty() && whole.find('<') == std::string_view::npos && mail_parse_address(whole, address) &&
         address.size() == whole.size();
}

// The bare envelope address of text; false when there is none or it could break the command line.
bool envelope_address(const char* text, std::string& out) {
  if (std::strpbrk(text, "\r\n")) return false;
  std::string_view address;
  if (!mail_parse_address(std::string_view(text), address)) return false;
  out.assign(address);
  return true;
}

void login(smtp_session& s) {
  smtp_transfer& t = *s.transfer;
  t.clear_login();
  if (!s.provider || !s.release) return;
  char* user = nullptr;
  char* domain = nullptr;
  char* password = nullptr;
  if (s.provider(nullptr, s.provider_value, 3, &user, &domain, &password)) {
    std::string name = smtp_login_name(user, domain);
    t.set_login(name, password);
    OPENSSL_cleanse(name.data(), name.size());
  }
  s.release(&s, s.release_value, &user, &domain, &password);
}

// A TCP connection to port 25 of host, kept open until its delivery attempt is over.
bool test_connection(smtp_session& s, const std::string& host) {
  const uint32_t deadline = u32_option(s, SMTP_OPT_DEADLINE, static_cast<uint32_t>(std::time(nullptr)) + kDefaultDeadlineOffset);
  std::unique_ptr<wsTcp> c;
  bool resolved = false;
  if (smtp_host_text_ok(host)) c = wsTcpClientFactory{host, 25}.Create(timeout_of(s), deadline, &resolved);
  if (!resolved) trace_line(s, ">> LOOKUP(" + host.substr(0, host.find(':')) + ") = FAIL");
  trace_line(s, ">> CONNECT(" + host + ") = " + (c ? "PASS" : "FAIL"));
  if (!c) return false;
  s.connections.push_back(std::move(c));
  return true;
}

// Extra name servers of option 7: dotted IPv4 addresses between blanks, commas and semicolons.
void name_servers(const smtp_session& s, MemQ& out) {
  const char* text = s.options.text(SMTP_OPT_DNS_SERVERS);
  if (!text) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of(" \t,;");
    std::string_view token = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (token.empty() || token.size() > 511) continue;
    in_addr a{};
    if (inet_pton(AF_INET, std::string(token).c_str(), &a) == 1) out.append(&a, 4);
  }
}

bool mx_lookup(smtp_session& s, const char* to, const std::string& address) {
  s.exchangers.clear();
  size_t at = address.find('@');
  if (at == std::string::npos || at + 1 == address.size()) {
    trace_line(s, std::string(">> PARSEDOMAIN(") + to + ") = FAIL");
    return false;
  }
  std::string domain = address.substr(at + 1);
  MemQ servers(64);
  name_servers(s, servers);
  MemQ answer;
  if (!dns_query_mx(domain.c_str(), answer, servers.empty() ? nullptr : &servers)) {
    trace_line(s, ">> LOOKUPMX(" + domain + ") = FAIL");
    return false;
  }
  if (answer.empty()) return false;
  std::string names = answer.read_string();
  for (size_t from = 0; from < names.size();) {
    size_t end = names.find('\0', from);
    if (end == std::string::npos) end = names.size();
    if (end > from) s.exchangers.push_back(names.substr(from, end - from));
    from = end + 1;
  }
  trace_line(s, ">> MXLOOKUP(" + domain + ") = " + std::to_string(s.exchangers.size()) + " RECORDS");
  return true;
}

}  // namespace

smtp_session::smtp_session() : option_record(smtp_session_kind), transfer(std::make_unique<smtp_transfer>()) {
  unusable = !transfer->usable();
}

smtp_session::~smtp_session() = default;

std::unique_ptr<smtp_session> smtp_session_new() { return std::make_unique<smtp_session>(); }

void smtp_session_free(std::unique_ptr<smtp_session> session) { session.reset(); }

bool smtp_session_set_header(smtp_session* session, const char* name, const char* value) {
  if (!session || session->unusable || !name_ok(name)) return false;
  xml_obj* h = find_header(*session, name);
  if (!value) {
    // Only an existing line loses its value; the line itself stays.
    if (h)
      if (xml_value* v = xml_find_value(h, "value")) xml_remove_value(h, v);
    return true;
  }
  if (!session->headers) session->headers.reset(xml_new());
  if (!h) {
    h = xml_add_new_child(session->headers.get(), "header");
    xml_add_value(h, "name", name);
  }
  xml_set_value(h, "value", fold(value).c_str());
  return true;
}

std::vector<mail_piece> smtp_message_pieces(smtp_session& s, const mail_piece* pieces, size_t count) {
  std::vector<mail_header_line> lines;
  for (unsigned i = 0; s.headers; ++i) {
    const xml_obj* h = xml_find_child(s.headers.get(), "header", i);
    if (!h) break;
    const char* name = xml_get_text(h, "name", nullptr);
    if (!name) continue;
    const char* value = xml_get_text(h, "value", "");
    const bool addressed = strcasecmp(name, "To") == 0 || strcasecmp(name, "From") == 0 || strcasecmp(name, "Cc") == 0;
    lines.push_back({name, value, addressed && bare_address(value)});
  }
  std::string body;
  for (size_t i = 0; pieces && i < count; ++i)
    if (pieces[i].data) {
      if (pieces[i].bracket) body += '<';
      body.append(pieces[i].data, pieces[i].length);
      if (pieces[i].bracket) body += '>';
    }
  char date[mail_date_size];
  std::vector<mail_header_line> missing{{"Message-ID", smtp_message_id(), false}};
  if (mail_format_date(date, static_cast<uint32_t>(std::time(nullptr))))
    missing.insert(missing.begin(), {"Date", date, false});
  s.composed = mail_compose(lines, body, s.options.flag(SMTP_OPT_NO_HEADER_END, false), missing);
  return {mail_piece{s.composed.data(), static_cast<uint32_t>(s.composed.size()), false}};
}

std::string smtp_message_id() {
  static std::atomic<uint32_t> counter{0};
  uint64_t random = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) random = 0;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  // The right side is a dot-atom: the host name's letters, digits, hyphens and inner dots.
  std::string domain;
  for (const char* p = host; *p; ++p) {
    const char c = *p;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (word || (c == '.' && !domain.empty() && domain.back() != '.')) domain += c;
  }
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  if (domain.empty()) domain = "localhost";
  char left[64];
  std::snprintf(left, sizeof left, "%llx.%016llx.%x", static_cast<unsigned long long>(std::time(nullptr)),
                static_cast<unsigned long long>(random), counter.fetch_add(1) + 1);
  return std::string("<kx.") + left + "@" + domain + ">";
}

std::string smtp_login_name(const char* user, const char* domain) {
  std::string u = user ? user : "";
  if (!domain || !*domain) return u;
  std::string d = std::strcmp(domain, ".") == 0 ? "local" : domain;
  return d + "\\" + u;
}

std::string smtp_greeting_name(bool fqdn, const std::string& prefix) {
  char name[256] = {};
  if (gethostname(name, 255) != 0) {
    service_logger()->error("{}gethostname: {}", prefix, errno);
    return {};
  }
  name[255] = '\0';
  service_logger()->debug("{}gethostname: {}", prefix, name);
  if (!fqdn) return name;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
    service_logger()->error("{}gethostbyname rtns null", prefix);
    return name;
  }
  std::string canonical = res->ai_canonname ? res->ai_canonname : "";
  freeaddrinfo(res);
  if (canonical.empty()) {
    service_logger()->error("{}gethostbyname rtns empty h_name", prefix);
    return name;
  }
  service_logger()->debug("{}gethostbyname rtns {}", prefix, canonical);
  return canonical;
}

namespace {

// The conditions (failure kind and relay) of the failed sends logged since the last send that went
// out, process-wide: with a relay down every alert fails alike, and one error line tells it.
class failure_conditions {
 public:
  // True when the condition is new since the last success.
  bool first(const std::string& condition) {
    std::lock_guard<std::mutex> hold(lock_);
    if (met_.size() >= kLimit) met_.clear();  // recipients' domains without a relay are not bounded
    return met_.insert(condition).second;
  }
  void sent() {
    std::lock_guard<std::mutex> hold(lock_);
    met_.clear();
  }

 private:
  static constexpr size_t kLimit = 256;
  std::mutex lock_;
  std::set<std::string> met_;
};

failure_conditions& conditions() {
  static auto* c = new failure_conditions;  // never destroyed: a detached alert thread may still send at exit
  return *c;
}

// Whether the relay setting can be used; a setting that cannot is logged at error level once per
// change of it, process-wide (every alert's send meets the same setting), and "as before" after.
bool relay_usable(const std::string& relay, const std::string& prefix) {
  struct last_refusal {
    std::mutex lock;
    bool any = false;
    std::string relay;  // the setting last refused, while no usable one came since
  };
  static auto* last = new last_refusal;  // never destroyed: a detached alert thread may still send at exit
  const char* why = relay.empty()                ? "No mail relay set"
                    : !smtp_host_text_ok(relay) ? "Mail relay host refused: not a host name"
                                                : nullptr;
  std::lock_guard<std::mutex> hold(last->lock);
  if (!why) {
    last->any = false;
    return true;
  }
  if (last->any && last->relay == relay) {
    service_logger()->debug("{}{} (as before)", prefix, why);
  } else {
    service_logger()->error("{}{}", prefix, why);
    last->relay = relay;
    last->any = true;
  }
  return false;
}

// The first server that answered keeps its word on the failure.
void note_failure(smtp_session& s, bool sent) {
  if (sent || s.failure != smtp_failure::none || !s.transfer) return;
  s.failure = s.transfer->failure();
  s.failure_text = s.transfer->failure_text();
}

}  // namespace

bool smtp_session_send(smtp_session* s, const char* to, const char* from, const mail_piece* pieces, size_t count) {
  if (!s || !to || !from || !pieces || s->unusable || !s->transfer) return false;
  smtp_transfer& t = *s->transfer;
  std::string to_address, from_address, cc_address;
  s->failure = smtp_failure::none;
  s->failure_text.clear();
  if (!envelope_address(to, to_address) || to_address.empty()) {
    service_logger()->error("{}Recipient address refused", t.prefix());
    s->failure = smtp_failure::recipient_refused;
    return false;
  }
  if (!envelope_address(from, from_address)) {
    service_logger()->error("{}Sender address refused", t.prefix());
    s->failure = smtp_failure::sender_refused;
    return false;
  }
  if (const xml_obj* cc = find_header(*s, "Cc")) {
    const char* value = xml_get_text(cc, "value", nullptr);
    if (value && !trim(value).empty() && !envelope_address(value, cc_address)) {
      service_logger()->error("{}Carbon-copy address refused", t.prefix());
      return false;
    }
  }

  t.set_reader(std::make_shared<smtp_reader>(smtp_message_pieces(*s, pieces, count), t.prefix()));
  login(*s);
  t.greeting = smtp_greeting_name(s->options.number(SMTP_OPT_FQDN_HELO, 0) == 1, t.prefix());
  t.set_timeout(timeout_of(*s));

  bool sent = false;
  if (const char* relay = s->options.text(SMTP_OPT_RELAY); relay && relay_usable(relay, t.prefix())) {
    t.relay_host = relay;
    t.port = static_cast<uint16_t>(s->options.number(SMTP_OPT_RELAY_PORT, 25) & 0xFFFF);
    sent = t.send(to_address, from_address, cc_address);
    note_failure(*s, sent);
  }
  // The relay's account is for the relay: other servers never see it.
  t.clear_login();
  if (!sent && mx_lookup(*s, to, to_address)) {
    while (!sent && !s->exchangers.empty() && !s->unusable) {
      std::string exchanger = std::move(s->exchangers.front());
      s->exchangers.pop_front();
      if (!test_connection(*s, exchanger)) continue;
      t.relay_host = exchanger;
      t.port = 25;
      sent = t.send(to_address, from_address, cc_address);
      note_failure(*s, sent);
      s->connections.clear();
    }
  }
  if (!sent) {
    size_t at = to_address.find('@');
    std::string host = at == std::string::npos ? std::string() : to_address.substr(at + 1);
    if (!host.empty() && test_connection(*s, host)) {
      t.relay_host = host;
      t.port = 25;
      sent = t.send(to_address, from_address, cc_address);
      note_failure(*s, sent);
    }
    s->connections.clear();
  }
  if (!sent && s->failure == smtp_failure::none) s->failure = smtp_failure::no_connection;
  if (sent) {
    s->failure = smtp_failure::none;
    s->failure_text.clear();
  }
  if (sent) {
    conditions().sent();
  } else {
    const char* relay = s->options.text(SMTP_OPT_RELAY);
    std::string condition = std::to_string(static_cast<int>(s->failure)) + " ";
    if (relay) condition += std::string(relay) + ":" + std::to_string(s->options.number(SMTP_OPT_RELAY_PORT, 25));
    if (conditions().first(condition)) service_logger()->error("{}Unable to send mail message", t.prefix());
    else service_logger()->debug("{}Unable to send mail message (as before)", t.prefix());
  }
  // The pieces are the caller's: the reader must not outlive the call.
  t.set_reader(nullptr);
  return sent;
}
