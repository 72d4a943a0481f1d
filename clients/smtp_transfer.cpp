#include "clients/smtp_transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <string_view>

#include "base/logger.h"
#include "clients/http_secure.h"
#include "platform/paths.h"

namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

std::atomic<uint64_t> next_id{1};

// The trust of the HTTPS transport, put into each new TLS context (libcurl's own CA file and
// folder are switched off, so only this trust counts).
CURLcode add_trust(CURL*, void* sslctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  const http_secure_config& cfg = http_secure_settings();
  if (cfg.system_store) SSL_CTX_set_default_verify_paths(ctx);
  if (!cfg.ca_file.empty()) {
    std::string native;
    if (platform::native_path(cfg.ca_file, native) == 0) SSL_CTX_load_verify_locations(ctx, native.c_str(), nullptr);
  }
  return CURLE_OK;
}

constexpr size_t kReplyLimit = 200;

// A reply line cleaned for a log line and a page: printable ASCII, bounded.
std::string cleaned(std::string_view line) {
  std::string out;
  for (char c : line.substr(0, kReplyLimit)) out += c >= ' ' && c < 0x7F ? c : '?';
  if (line.size() > kReplyLimit) out += "...";
  return out;
}

// The command of a line the client sent, without its arguments (an address, a login's words):
// "MAIL FROM", "RCPT TO" or the verb; "" for a line that is no step of the delivery (a login's
// answer, or QUIT, which libcurl also sends after a failure).
std::string command_of(std::string_view line) {
  std::string verb;
  for (char c : line.substr(0, line.find(' '))) verb += c >= 'a' && c <= 'z' ? char(c - 32) : c;
  if (verb.rfind("MAIL", 0) == 0 && verb.size() <= 10) return "MAIL FROM";
  if (verb.rfind("RCPT", 0) == 0 && verb.size() <= 8) return "RCPT TO";
  for (const char* known : {"EHLO", "HELO", "STARTTLS", "AUTH", "DATA", "RSET", "NOOP"})
    if (verb == known) return verb;
  return "";
}

// Watches the conversation (nothing of it goes anywhere else): keeps the server's last negative
// reply line, which a later positive reply clears, except the answer to QUIT, which libcurl may
// still send after the failure; and the last reply of all with the command it answered, and the
// command still waiting for its answer, for a transfer whose time ran out.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* watched) {
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  auto& seen = *static_cast<smtp_conversation*>(watched);
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (type == CURLINFO_HEADER_OUT) {
      if (std::string command = command_of(line); !command.empty()) {
        seen.command = std::move(command);
        seen.waiting = true;
      }
      continue;
    }
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || line[1] < '0' || line[1] > '9' || line[2] < '0' ||
        line[2] > '9')
      continue;
    if (line.size() == 3 || line[3] == ' ') {  // the last line of a reply
      seen.reply = cleaned(line);
      seen.replied_to = seen.command;
      seen.waiting = false;
    }
    if (line[0] != '4' && line[0] != '5') {
      if (line.substr(0, 3) != "221") seen.negative.clear();
      continue;
    }
    seen.negative = cleaned(line);
  }
  return 0;
}

// What a transfer whose time ran out had from the server, and which step it waited for; "" when
// the server answered nothing.
std::string timed_out_step(const smtp_conversation& seen) {
  if (seen.reply.empty()) return "";
  std::string text = " (the server's last answer, " +
                     (seen.replied_to.empty() ? std::string("its greeting") : "to " + seen.replied_to) + ": " +
                     seen.reply + "; ";
  if (seen.waiting) text += "its answer to " + seen.command + " did not come in time)";
  else if (seen.replied_to == "DATA") text += "its answer to the end of the message did not come in time)";
  else text += "the step after it did not end in time)";
  return text;
}

}  // namespace

bool smtp_host_text_ok(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

smtp_transfer::smtp_transfer() : prefix_("SMTPSession " + std::to_string(next_id++) + ": ") {
  // curl_easy_init runs libcurl's global set-up itself (thread-safe in this libcurl).
  CURL* e = curl_easy_init();
  curl_ = e;
  if (!e) return;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=*");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_trust);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, smtp_reader::curl_read);
  // libcurl's error text lacks the server's words for some refusals (after DATA): they come from here.
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &seen_);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  set_timeout(300);
}

smtp_transfer::~smtp_transfer() {
  if (curl_) curl_easy_cleanup(handle(curl_));
  curl_slist_free_all(recipients_);
}

void smtp_transfer::set_reader(std::shared_ptr<smtp_reader> reader) {
  reader_ = std::move(reader);
  if (curl_) curl_easy_setopt(handle(curl_), CURLOPT_READDATA, reader_.get());
}

void smtp_transfer::set_login(const std::string& user, const char* password) {
  if (!curl_) return;
  if (user.empty()) {
    clear_login();
    return;
  }
  curl_easy_setopt(handle(curl_), CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(handle(curl_), CURLOPT_PASSWORD, password ? password : "");
  login_ = true;
}

void smtp_transfer::clear_login() {
  login_ = false;
  if (!curl_) return;
  curl_easy_setopt(handle(curl_), CURLOPT_USERNAME, nullptr);
  curl_easy_setopt(handle(curl_), CURLOPT_PASSWORD, nullptr);
}

void smtp_transfer::set_timeout(uint32_t seconds) {
  if (!curl_) return;
  curl_easy_setopt(handle(curl_), CURLOPT_TIMEOUT, static_cast<long>(seconds));
  // libcurl waits up to 60 s for each reply on its own, beyond a shorter whole-transfer bound.
  if (seconds > 0 && seconds < 60)
    curl_easy_setopt(handle(curl_), CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(seconds));
  else
    curl_easy_setopt(handle(curl_), CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
}

bool smtp_transfer::send(const std::string& to, const std::string& from, const std::string& cc) {
  if (!curl_ || !reader_) return false;
  if (relay_host.empty()) {
    service_logger()->error("{}No mail relay set", prefix_);
    return false;
  }
  if (!smtp_host_text_ok(relay_host)) {
    service_logger()->error("{}Mail relay host refused: not a host name", prefix_);
    return false;
  }
  CURL* e = handle(curl_);
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist_free_all(recipients_);
  recipients_ = curl_slist_append(nullptr, to.c_str());
  if (!cc.empty()) {
    recipients_ = curl_slist_append(recipients_, cc.c_str());
    service_logger()->debug("{}cc={}", prefix_, cc);
  }
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients_);
  for (int mode = 0; mode <= 1; ++mode)
    if (attempt(mode, to, from)) return true;
  return false;
}

namespace {

// libcurl reports a refused MAIL FROM as "MAIL failed: <code>" and a refused RCPT TO as "RCPT failed".
smtp_failure failure_kind(CURLcode rc, const std::string& said) {
  if (said.rfind("MAIL failed", 0) == 0) return smtp_failure::sender_refused;
  if (said.rfind("RCPT failed", 0) == 0) return smtp_failure::recipient_refused;
  if (rc == CURLE_LOGIN_DENIED) return smtp_failure::login_refused;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) return smtp_failure::no_connection;
  if (rc == CURLE_OPERATION_TIMEDOUT) return smtp_failure::no_answer;
  return smtp_failure::other;
}

}  // namespace

bool smtp_transfer::attempt(int mode, const std::string& to, const std::string& from) {
  CURL* e = handle(curl_);
  url_ = std::string(mode == 1 ? "smtps" : "smtp") + "://" + relay_host + ":" + std::to_string(port);
  if (!greeting.empty()) {
    char* escaped = curl_easy_escape(e, greeting.c_str(), static_cast<int>(greeting.size()));
    url_ += "/";
    url_ += escaped ? escaped : "";
    curl_free(escaped);
  }
  service_logger()->debug("{}url={}", prefix_, url_);
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(login_ ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  reader_->rewind();
  error_[0] = '\0';
  seen_ = smtp_conversation();
  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK) {
    failure_ = smtp_failure::none;
    failure_text_.clear();
    service_logger()->info("{}SMTP msg sent mode={} url={}, to={} from={}", prefix_, mode, url_, to, from);
    return true;
  }
  const std::string said = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(rc));
  const std::string answered = !seen_.negative.empty()            ? " (the server answered: " + seen_.negative + ")"
                               : rc == CURLE_OPERATION_TIMEDOUT ? timed_out_step(seen_)
                                                                 : "";
  service_logger()->debug("{}SMTP mode={} url={}, to={} from={}, failed: CURLE={}: {}{}", prefix_, mode, url_, to,
                          from, static_cast<int>(rc), said, answered);
  // The TLS retry tells more only when the plain port gave no answer at all.
  if (mode == 0 || failure_ == smtp_failure::no_connection ||
      (failure_ == smtp_failure::no_answer && !plain_answered_)) {
    if (mode == 0) plain_answered_ = !seen_.reply.empty();
    failure_ = failure_kind(rc, said);
    // A refusal is said in the server's own words; libcurl's for it ("Weird server reply", "RCPT
    // failed: 550") only repeat them in its jargon and stay in the debug line above.
    failure_text_ = !seen_.negative.empty() ? "the server answered: " + seen_.negative : said + answered;
  }
  return false;
}
