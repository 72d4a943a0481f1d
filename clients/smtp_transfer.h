// One libcurl SMTP handle and the deliveries made with it (the transfer of a mail session).
//
// A delivery sends the reader's message to one relay host and port, trying STARTTLS on the "smtp"
// port first (mode 0) and then TLS from the start, "smtps" (mode 1). Without a login STARTTLS is used
// when offered; with a login it is required, so a password never crosses in clear. libcurl picks the
// best authentication mechanism offered ("AUTH=*"). Servers are verified (certificate and name)
// against the HTTPS transport's trust (http_secure_settings()), TLS 1.2 at least. Every delivery
// opens its own connection and ends it with QUIT.
//
// Logs go to the service logger, each line beginning with prefix() ("SMTPSession <n>: ").
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "clients/smtp_reader.h"

// Why the last delivery failed, as far as the server's answers tell: `no_answer` when the time
// ran out (a server that took the connection and never answered, or none that took it).
enum class smtp_failure { none, no_connection, no_answer, login_refused, sender_refused, recipient_refused, other };

// What a delivery's conversation showed of the server's replies (cleaned: printable ASCII, bounded).
struct smtp_conversation {
  std::string negative;    // the last 4xx/5xx reply line
  std::string reply;       // the last reply line of all
  std::string replied_to;  // the command it answered ("" the greeting)
  std::string command;     // the last command sent, without its arguments
  bool waiting = false;    // `command` has no answer yet
};

class smtp_transfer {
 public:
  smtp_transfer();
  ~smtp_transfer();
  smtp_transfer(const smtp_transfer&) = delete;
  smtp_transfer& operator=(const smtp_transfer&) = delete;

  // False when libcurl gave no handle (the session is then unusable).
  bool usable() const { return curl_ != nullptr; }
  const std::string& prefix() const { return prefix_; }

  void set_reader(std::shared_ptr<smtp_reader> reader);
  // The user name and password of the login; an empty user: no login.
  void set_login(const std::string& user, const char* password);
  void clear_login();
  bool has_login() const { return login_; }
  // Bounds the whole transfer, and each server reply when shorter than libcurl's 60 s.
  void set_timeout(uint32_t seconds);

  // One delivery to relay_host:port with mode 0, then mode 1. to, from and cc are bare addresses
  // (cc empty: none). True when a server accepted the message.
  bool send(const std::string& to, const std::string& from, const std::string& cc);

  std::string relay_host;
  uint16_t port = 25;
  std::string greeting;  // local name of EHLO/HELO (the URL's path)
  const std::string& url() const { return url_; }
  // The last failed attempt's kind and why: where the server refused, "the server answered: <its last
  // negative reply line>"; else libcurl's words, followed, where the time ran out after the server
  // had answered, by its last answer and the step that waited (" (the server's last answer, to MAIL
  // FROM: 250 OK; its answer to RCPT TO did not come in time)"); none and "" after a delivery that
  // went out. A TLS retry's failure replaces the plain port's only when that port
  // gave no answer at all.
  smtp_failure failure() const { return failure_; }
  const std::string& failure_text() const { return failure_text_; }

 private:
  bool attempt(int mode, const std::string& to, const std::string& from);

  void* curl_ = nullptr;  // CURL*
  char error_[256] = {};
  std::string prefix_;
  std::string url_;
  struct curl_slist* recipients_ = nullptr;
  std::shared_ptr<smtp_reader> reader_;
  bool login_ = false;
  smtp_failure failure_ = smtp_failure::none;
  std::string failure_text_;
  smtp_conversation seen_;       // of this attempt
  bool plain_answered_ = false;  // the plain port's attempt had an answer
};

// Whether text can stand as the host of a URL: a name of letters, digits, '-', '_' and '.', or an
// IPv4 address (names from a DNS answer may hold any byte).
bool smtp_host_text_ok(const std::string& host);
