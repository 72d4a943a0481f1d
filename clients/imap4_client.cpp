#include "clients/imap4_client.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "clients/cram_md5.h"
#include "clients/mail_line.h"
#include "clients/ntlm.h"

namespace {

bool ensure_search(imap_session& session) {
  if (session.search.entries) return true;
  return named_table_init(&session.search, sizeof(imap_search_entry), nullptr, false, true);
}

void clear_search(imap_session& session) {
  if (session.search.entries) named_table_reset(&session.search);
}

// Tag text of a counter value; the counter's bits as unsigned so that no value gives a sign.
void format_tag(char out[32], int32_t counter) { std::snprintf(out, 32, "Z%04x ", uint32_t(counter)); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A decimal number that fits 32 signed bits, nothing else in the text.
bool parse_number(std::string_view w, int32_t& out) {
  if (w.empty() || w.size() > 10) return false;
  int64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

// The next word at pos (blanks and tabs skipped first), ended by a blank, tab, "(" or ")".
std::string_view next_word(std::string_view line, size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  size_t start = pos;
  while (pos < line.size() && !is_blank(line[pos]) && line[pos] != '(' && line[pos] != ')') ++pos;
  return line.substr(start, pos - start);
}

void apply_expunge(imap_session& session, int32_t n) {
  for (int32_t i = 0; i < int32_t(session.search.count); ++i) {
    auto* e = static_cast<imap_search_entry*>(named_table_record(&session.search, i));
    if (e->number == n) {
      e->number = -1;
      e->second = -1;
    } else if (e->number > n) {
      e->number -= 1;
    }
  }
}

void apply_search(imap_session& session, std::string_view rest) {
  clear_search(session);
  if (!ensure_search(session)) return;
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && is_blank(rest[pos])) ++pos;
    size_t start = pos;
    while (pos < rest.size() && !is_blank(rest[pos])) ++pos;
    int32_t n;
    if (!parse_number(rest.substr(start, pos - start), n)) continue;  // e.g. a (MODSEQ ...) tail
    int32_t i = named_table_add(&session.search, nullptr);
    if (i < 0) return;
    auto* e = static_cast<imap_search_entry*>(named_table_record(&session.search, i));
    e->number = n;
    e->second = -1;
  }
}

void untagged(imap_session& session, std::string_view line) {
  size_t pos = 1;
  std::string_view first = next_word(line, pos);
  if (first.empty() || first.size() > 31) return;
  int32_t n;
  if (parse_number(first, n)) {
    std::string_view what = next_word(line, pos);
    if (mail_prefix_nocase(what, "EXISTS") && what.size() == 6) {
      session.exists = n;
    } else if (mail_prefix_nocase(what, "RECENT") && what.size() == 6) {
      session.recent = n;
    } else if (mail_prefix_nocase(what, "EXPUNGE") && what.size() == 7) {
      apply_expunge(session, n);
    }
  } else if (first.size() == 6 && mail_prefix_nocase(first, "SEARCH")) {
    apply_search(session, line.substr(pos));
  }
}

// Length of the literal a line announces by ending in "{n}", or -1.
int64_t literal_length(std::string_view line) {
  if (line.empty() || line.back() != '}') return -1;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return -1;
  std::string_view d = line.substr(open + 1, line.size() - open - 2);
  while (!d.empty() && is_blank(d.front())) d.remove_prefix(1);
  while (!d.empty() && is_blank(d.back())) d.remove_suffix(1);
  if (d.empty() || d.size() > 18) return -1;
  int64_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Skips the literals a line announces, with the text that continues after each (which may announce
// the next one). Literal bytes are never read as lines. 0 or a negative socket result; last_length
// receives the length of the last line read.
int skip_literals(wsObj& s, std::string_view line, int& last_length) {
  std::string rest;
  int64_t n = literal_length(line);
  while (n >= 0) {
    int r = mail_skip_bytes(s, uint64_t(n));
    if (r < 0) return r;
    r = mail_read_line(s, rest);
    if (r < 0) return r;
    last_length = r;
    n = literal_length(rest);
  }
  return 0;
}

enum class completion { none, with_status, without_status };

completion match_completion(std::string_view line, const char* tag) {
  size_t t = std::strlen(tag);  // the tag with its blank
  if (line.size() >= t + 2 && line.compare(0, t, tag) == 0) return completion::with_status;
  if (line.size() + 1 >= t && line.size() <= t + 1 && line.compare(0, t - 1, std::string_view(tag, t - 1)) == 0)
    return completion::without_status;
  return completion::none;
}

// The reader of both imap_command and imap_read_continuation.
int read_responses(wsObj& s, imap_session& session, bool& ok, sz_ptr* completion_line, bool want_continuation,
                   sz_ptr* continuation) {
  char tag[32];
  format_tag(tag, int32_t(uint32_t(session.counter) - 1));
  size_t t = std::strlen(tag);
  std::string line;
  for (;;) {
    int n = mail_read_line(s, line);
    if (n < 0) return n;
    if (want_continuation && !line.empty() && line[0] == '+') {
      if (continuation) *continuation = sz_dup(line.c_str(), line.size());
      ok = true;
      return n;
    }
    if (!line.empty() && line[0] == '*') {
      if (!want_continuation) untagged(session, line);
      int r = skip_literals(s, line, n);
      if (r < 0) return r;
      continue;
    }
    switch (match_completion(line, tag)) {
      case completion::with_status:
        ok = mail_prefix_nocase(std::string_view(line).substr(t), "OK");
        if (completion_line) *completion_line = sz_dup(line.c_str(), line.size());
        return n;
      case completion::without_status:
        if (completion_line) *completion_line = sz_empty();
        return n;
      case completion::none: {
        int r = skip_literals(s, line, n);
        if (r < 0) return r;
        break;
      }
    }
  }
}

int send_and_complete(wsObj* s, imap_session& session, const char* command, bool& ok, sz_ptr* completion_line) {
  ok = false;
  if (!s) return -1;
  int r = imap_send_command(s, session, command);
  if (r < 0) return r;
  return imap_command(s, session, ok, completion_line);
}

// The text of a continuation line after "+" and blanks, Base64-decoded (at most limit bytes).
std::string decode_continuation(const char* line, size_t limit) {
  std::string out(limit + 1, '\0');
  size_t n = base64_decode(line + 1, out.data(), out.size());
  out.resize(n);
  return out;
}

std::string encode(const std::string& bytes) {
  sz_ptr b = base64_encode(bytes.data(), ptrdiff_t(bytes.size()));
  return b ? std::string(b.get()) : std::string();
}

const char* plain_domain(const char* domain) { return !domain || std::strcmp(domain, ".") == 0 ? "" : domain; }

}  // namespace

int imap_send_command(wsObj* s, imap_session& session, const char* command) {
  if (!s) return -1;
  format_tag(session.tag, session.counter);
  session.counter = int32_t(uint32_t(session.counter) + 1);
  std::string line = session.tag;
  line += command ? command : "";
  return mail_send_line(*s, line);
}

int imap_command(wsObj* s, imap_session& session, bool& ok, sz_ptr* completion_line) {
  ok = false;
  if (!s) return -1;
  return read_responses(*s, session, ok, completion_line, false, nullptr);
}

int imap_read_continuation(wsObj* s, imap_session& session, bool& flag, sz_ptr* line) {
  flag = false;
  if (!s) return -1;
  return read_responses(*s, session, flag, nullptr, true, line);
}

int imap_select_inbox_search(wsObj* s, imap_session& session, const char* criteria, bool& ok) {
  ok = false;
  if (!s) return -1;
  clear_search(session);
  ensure_search(session);
  session.exists = 0;
  session.recent = 0;
  session.read_only = 1;
  sz_ptr done;
  bool selected = false;
  int r = send_and_complete(s, session, "SELECT INBOX", selected, &done);
  if (r < 0) return r;
  std::string_view text = done ? std::string_view(done.get()) : std::string_view();
  session.read_only = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (mail_prefix_nocase(text.substr(i), "[READ-ONLY]")) session.read_only = 1;
  if (!selected) return r;
  std::string search = "SEARCH ";
  search += criteria ? criteria : "";
  return send_and_complete(s, session, search.c_str(), ok, nullptr);
}

int imap_store_deleted(wsObj* s, imap_session& session, int32_t message, bool& ok) {
  std::string command = "STORE " + std::to_string(message) + " +FLAGS.SILENT \\Deleted";
  return send_and_complete(s, session, command.c_str(), ok, nullptr);
}

int imap_close_mailbox(wsObj* s, imap_session& session, bool& ok) {
  return send_and_complete(s, session, "CLOSE", ok, nullptr);
}

int imap_auth_cram_md5(wsObj* s, imap_session& session, const char* user, const char* password,
                       const char* domain, bool& ok) {
  ok = false;
  if (!s) return -1;
  int r = imap_send_command(s, session, "AUTHENTICATE CRAM-MD5");
  if (r < 0) return r;
  sz_ptr prompt;
  r = imap_read_continuation(s, session, ok, &prompt);
  if (r < 0 || !prompt) return r;
  ok = false;
  std::string challenge = decode_continuation(prompt.get(), std::strlen(prompt.get()));
  std::string answer = cram_md5_answer(user, password, plain_domain(domain), challenge.data(), challenge.size());
  std::string line = encode(answer);
  mail_wipe(answer);
  r = mail_send_line(*s, line);
  if (r < 0) return r;
  return imap_command(s, session, ok, nullptr);
}

int imap_auth_ntlm(wsObj* s, imap_session& session, const char* user, const char* password,
                   const char* domain, bool& ok) {
  ok = false;
  if (!s) return -1;
  int r = imap_send_command(s, session, "AUTHENTICATE NTLM");
  if (r < 0) return r;
  sz_ptr prompt;
  r = imap_read_continuation(s, session, ok, &prompt);
  if (r < 0 || !prompt) return r;
  ok = false;
  r = mail_send_line(*s, encode(ntlm_negotiate()));
  if (r < 0) return r;
  prompt.reset();
  r = imap_read_continuation(s, session, ok, &prompt);
  if (r < 0 || !prompt) return r;
  ok = false;
  std::string challenge = decode_continuation(prompt.get(), mail_ntlm_max_token);
  std::string token;
  if (!ntlm_authenticate(challenge, user ? user : "", plain_domain(domain), password ? password : "", token)) {
    // "*" cancels the exchange (RFC 3501); the server answers with its tagged completion.
    r = mail_send_line(*s, "*");
    if (r < 0) return r;
    bool ignored = false;
    return imap_read_continuation(s, session, ignored, nullptr);
  }
  std::string line = encode(token);
  mail_wipe(token);
  r = mail_send_line(*s, line);
  if (r < 0) return r;
  return imap_command(s, session, ok, nullptr);
}

int32_t imap_search_count(const imap_session& session) { return int32_t(session.search.count); }

int32_t imap_search_number(const imap_session& session, int32_t index) {
  auto* e = static_cast<const imap_search_entry*>(named_table_record(&session.search, index));
  return e ? e->number : -1;
}
