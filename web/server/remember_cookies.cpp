#include "web/server/remember_cookies.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <fstream>
#include <mutex>
#include <openssl/rand.h>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "base/client_log.h"
#include "base/digest.h"
#include "base/file_replace.h"
#include "base/http_digest.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/secret.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/store_lookup.h"
#include "platform/errors.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"

namespace {

std::mutex& cookie_lock() {
  static std::mutex m;
  return m;
}

// The scrambler key of "fast_scramble" cookies; the scrambler hides, it does not protect.
constexpr uint64_t cookie_scramble_key = 0x6B78636F6F6B6965ull;

bool request_secure(const xml_obj* request) {
  const char* s = http_value(request, "secure");
  return ::strcasecmp(s, "true") == 0 || s[0] == '1';
}

// The secret as hex digits, with the key it was read from.
struct token_secret_text {
  std::shared_ptr<const platform::machine_key> key;
  std::string hex;
};

std::string token_secret() {
  // Kept while its file stays the same: every page request of a cookie-bound session asks. The
  // file is looked at outside the lock, so that requests do not queue behind one another's look.
  static std::mutex m;
  static std::shared_ptr<const token_secret_text> kept;
  std::shared_ptr<const token_secret_text> secret;
  {
    std::lock_guard<std::mutex> g(m);
    secret = kept;
  }
  if (!secret || !secret->key->file_known_unchanged()) {
    std::unique_ptr<platform::machine_key> fresh;
    if (platform::open_machine_key("kxremember", true, fresh) != 0 || !fresh) return "";
    static const char hex[] = "0123456789abcdef";
    auto text = std::make_shared<token_secret_text>();
    for (size_t i = 0; i < 32; ++i) {
      text->hex += hex[fresh->data()[i] >> 4];
      text->hex += hex[fresh->data()[i] & 15];
    }
    text->key = std::move(fresh);
    secret = text;
    std::lock_guard<std::mutex> g(m);
    kept = secret;
  }
  return secret->hex;
}

std::string upper_hex(MemQ& q) {
  std::string bytes(q.count(), '\0');
  q.read(bytes.data(), uint32_t(bytes.size()));
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of cookie `name` (with "=", case ignored) anywhere in the Cookie field, up to ";", as
// a view into the field.
std::string_view cookie_view(const char* cookie, const char* name, size_t limit) {
  if (!cookie) return {};
  const char* at = ::strcasestr(cookie, name);
  if (!at) return {};
  at += std::strlen(name);
  return std::string_view(at, std::min(std::strcspn(at, ";"), limit));
}

std::string cookie_value(const char* cookie, const char* name, size_t limit) {
  return std::string(cookie_view(cookie, name, limit));
}

// ---- the server's table of remembered logins ----

// One login's token, known by its SHA-256 only: {user, the browser binding, expiry}.
struct remembered_login {
  int64_t user_id = 0;
  std::string binding;   // remember_token of the request that signed in
  int64_t expires = 0;   // seconds since 1970
  bool persistent = false;  // "remember me": kept in the file across restarts
};

struct login_table {
  bool loaded = false;
  std::unordered_map<std::string, remembered_login> logins;  // guarded by cookie_lock
};

login_table& logins() {
  static login_table t;
  return t;
}

std::string table_path() { return platform::keys_folder() + "\\remembered"; }

std::string token_hash(std::string_view token) {
  uint8_t digest[32];
  if (!platform::sha256(token.data(), token.size(), digest)) return "";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void load_logins(login_table& t, int64_t now) {
  if (t.loaded) return;
  t.loaded = true;
  std::ifstream in(platform::native_path(table_path()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hash, binding;
    remembered_login l;
    if (!(fields >> hash >> l.user_id >> l.expires >> binding) || hash.size() != 64 || l.expires <= now) continue;
    l.binding = binding;
    l.persistent = true;
    t.logins[hash] = l;
  }
}

// The persistent logins as the file holds them; a failed write keeps the old file (and says so).
void save_logins(const login_table& t) {
  MemQ q;
  for (const auto& [hash, l] : t.logins) {
    if (!l.persistent) continue;
    const std::string line = hash + " " + std::to_string(l.user_id) + " " + std::to_string(l.expires) + " " +
                             l.binding + "\n";
    q.append(line);
  }
  if (!file_replace(table_path(), q, true))
    service_logger()->error("remembered logins could not be saved - {}", platform::win32_error_message(platform::last_error()));
}

void purge_expired(login_table& t, int64_t now) {
  const size_t before = t.logins.size();
  std::erase_if(t.logins, [now](const auto& e) { return e.second.expires <= now; });
  if (t.logins.size() != before) save_logins(t);
}

// 128 random bits as 32 hex digits (the length the cookie always had).
std::string new_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

constexpr size_t logins_bound = 100000;

// ---- the records already read ----

// A cookie-bound session sends the same "KxUser" with every request, and reading it (a decryption
// of over a kilobyte) cost more than the rest of the check: a record read once is kept by its text,
// while the cookie key's file stays the same, unwritten file and "fast_scramble" is as it was. The
// token, its login and the binding are still checked at every request.
struct read_record {
  int64_t user_id = 0;
  uint32_t flag = 0;
};

// Looked up by a view into the request's Cookie field (a record's text is over 2 KB: no copy).
struct record_text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct record_memo {
  std::mutex lock;
  std::unordered_map<std::string, read_record, record_text_hash, std::equal_to<>> records;  // guarded by lock
  std::shared_ptr<const platform::machine_key> key_file;  // guarded by lock: the key file they were read with
  bool fast_scramble = false;                            // guarded by lock
};

constexpr size_t records_bound = 4096;

record_memo& the_records() {
  static record_memo* m = new record_memo;
  return *m;
}

// The kept record of `value`, when the key it was read with is still the one in force. The key's
// file is looked at outside the lock.
bool record_known(std::string_view value, bool fast_scramble, read_record& out) {
  record_memo& m = the_records();
  std::shared_ptr<const platform::machine_key> key_file;
  {
    std::lock_guard<std::mutex> g(m.lock);
    if (m.records.empty() || m.fast_scramble != fast_scramble) return false;
    const auto it = m.records.find(value);
    if (it == m.records.end()) return false;
    out = it->second;
    key_file = m.key_file;
  }
  if (fast_scramble || (key_file && key_file->file_known_unchanged())) return true;
  std::lock_guard<std::mutex> g(m.lock);
  if (m.key_file == key_file) {
    m.records.clear();
    m.key_file.reset();
  }
  return false;
}

// Keeps a record read now with the key of `key_file` (opened before the read; null with
// "fast_scramble"), when that file is still the same: a key replaced under the read keeps nothing.
void record_keep(std::string_view value, bool fast_scramble, const read_record& r,
                 std::unique_ptr<platform::machine_key> key_file) {
  if (!fast_scramble && (!key_file || !key_file->file_known_unchanged())) return;
  record_memo& m = the_records();
  std::lock_guard<std::mutex> g(m.lock);
  // The records kept belong to the key in force, which is now the one of `key_file`.
  if (m.fast_scramble != fast_scramble || (!fast_scramble && !m.key_file) || m.records.empty()) {
    m.records.clear();
    m.key_file = std::move(key_file);
    m.fast_scramble = fast_scramble;
  }
  if (m.records.size() >= records_bound) m.records.clear();
  m.records.emplace(value, r);
}

// The 20-byte record of a "KxUser" value (hex digits of the protected record), or false.
bool record_read(std::string_view value, bool fast_scramble, read_record& out) {
  if (value.empty() || value.size() % 2) return false;
  std::string bytes(value.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_digit(value[2 * i]), lo = hex_digit(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<char>(hi * 16 + lo);
  }
  MemQ in, out_q;
  in.append(bytes.data(), uint32_t(bytes.size()));
  if (fast_scramble) {
    if (!memq_scramble(in, cookie_scramble_key)) return false;
    out_q.transfer(in, in.count());
  } else {
    unsigned char prefix[4] = {};
    const bool modern = in.count() >= 4 && in.peek(prefix, 4, 0) &&
                        std::memcmp(prefix, "\xFF\xFF\xFF\xFF", 4) == 0;
    if (modern) {
      in.discard(4);
      if (in.count() < 1024) {
        client_log_error("rand_decrypt: initial check failed!", "rand_decrypt: initial check failed!");
        return false;
      }
      if (!with_cookie_key(rand_decrypt, in, out_q)) return false;
    } else if (!decrypt_cookie_legacy(in, out_q)) {
      return false;
    }
  }
  unsigned char record[20];
  if (out_q.count() < sizeof record || out_q.read(record, sizeof record) != sizeof record) return false;
  uint32_t marker = 0;
  std::memcpy(&marker, record, 4);
  std::memcpy(&out.user_id, record + 4, 8);
  std::memcpy(&out.flag, record + 16, 4);
  return marker == remember_marker && out.user_id != 0;
}

}  // namespace

std::string remember_cookie_date(int64_t seconds) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %2d-%s-%4d %2d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string remember_token(const xml_obj* request, int64_t user_id) {
  if (user_id == 0) return "";
  std::string digest2;
  bool found = false;
  config_lock_wait_read();
  if (config_ref u = cfg_users().find(user_id)) {
    found = true;
    if (server_settings_get_bool("use_digest2", true))
      if (const char* d = xml_value_text(u->tree(), "digest2")) digest2 = d;
  }
  config_lock_done_reading();
  const std::string secret = token_secret();
  if (!found || secret.empty()) return "";
  const char* agent = http_field(request, "user-agent");
  const char* host = http_field(request, "host");
  std::string text;
  text.reserve(160 + (agent ? std::strlen(agent) : 0) + digest2.size());
  if (host) text.append(host, std::strcspn(host, ":"));
  text += ':';
  text += secret;
  text += ':';
  text += std::to_string(user_id);
  text += ':';
  if (agent) text += agent;
  text += ':';
  text += digest2;  // empty unless "use_digest2"
  text += ':';
  text += http_digest_realm;
  MD5 md5;
  md5.update(text.data(), text.size());
  md5.finalize();
  return md5.hex_digest();
}

xml_ptr remember_cookies_make(const xml_obj* request, bool remember, int64_t user_id, int64_t now) {
  std::lock_guard<std::mutex> hold(cookie_lock());
  if (now == 0) now = int64_t(std::time(nullptr));
  const bool secure = request_secure(request);
  login_table& table = logins();
  load_logins(table, now);
  purge_expired(table, now);
  // Signing out (or any clearing) ends the login the request's cookies stand for, on the server;
  // so does a new login from them (the token turns over), so no older copy outlives a sign-out.
  {
    const std::string old = cookie_value(http_field(request, "cookie"), "KxToken=", 2803);
    if (!old.empty()) {
      auto it = table.logins.find(token_hash(old));
      if (it != table.logins.end()) {
        const bool persistent = it->second.persistent;
        table.logins.erase(it);
        if (persistent) save_logins(table);
      }
    }
  }
  // A random token per login; the server keeps its hash with the browser binding and the expiry.
  const std::string binding = remember_token(request, user_id);
  std::string token = binding.empty() ? std::string() : new_token();
  std::string expiry;
  if (user_id == 0)
    expiry = remember_cookie_date(now - 100000);
  else if (remember)
    expiry = remember_cookie_date(now + 2592000);
  std::string record_hex;
  if (user_id != 0 && !token.empty()) {
    unsigned char record[20];
    const uint32_t created = uint32_t(now), flag = remember ? 1 : 0;
    std::memcpy(record, &remember_marker, 4);
    std::memcpy(record + 4, &user_id, 8);
    std::memcpy(record + 12, &created, 4);
    std::memcpy(record + 16, &flag, 4);
    MemQ in, out;
    in.append(record, sizeof record);
    if (server_settings_get_bool("fast_scramble", false)) {
      if (memq_scramble(in, cookie_scramble_key)) record_hex = upper_hex(in);
    } else {
      const unsigned char prefix[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      out.append(prefix, 4);
      if (with_cookie_key(rand_encrypt, in, out)) record_hex = upper_hex(out);
    }
  }
  // A record that could not be protected leaves both cookies empty: nothing to remember.
  if (record_hex.empty()) token.clear();
  if (!token.empty()) {
    if (table.logins.size() >= logins_bound) {
      // The table's room: the login that would expire first goes.
      auto oldest = table.logins.begin();
      for (auto it = table.logins.begin(); it != table.logins.end(); ++it)
        if (it->second.expires < oldest->second.expires) oldest = it;
      table.logins.erase(oldest);
    }
    remembered_login l;
    l.user_id = user_id;
    l.binding = binding;
    l.persistent = remember;
    l.expires = now + (remember ? remember_login_lifetime_s : remember_session_idle_s);
    table.logins[token_hash(token)] = l;
    if (remember) save_logins(table);
  }
  auto cookie = [&](const char* name, const std::string& value) {
    std::string text = std::string(name) + value;
    if (!expiry.empty()) text += "; expires=" + expiry;
    // No attribute from the request's Host: the cookie belongs to the host the browser asked.
    text += "; path=/";
    text += secure ? "; Secure; HttpOnly; SameSite=Strict" : "; HttpOnly; SameSite = Strict";
    return text;
  };
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Set-Cookie", cookie("KxUser=", record_hex).c_str());
  http_add_field(fields.get(), "Set-Cookie", cookie("KxToken=", token).c_str());
  return fields;
}

void remember_logins_clear() {
  std::lock_guard<std::mutex> hold(cookie_lock());
  logins() = login_table{};
}

bool remember_cookies_present(const xml_obj* request) {
  return !cookie_value(http_field(request, "cookie"), "KxUser=", 2803).empty();
}

std::string remember_cookie_value(const char* cookie, const char* name) { return cookie_value(cookie, name, 2803); }

int64_t remember_cookies_read(const xml_obj* request, bool* remember) {
  if (remember) *remember = false;
  const char* cookie = http_field(request, "cookie");
  const std::string_view value = cookie_view(cookie, "KxUser=", 2803);
  if (value.empty() || value.size() % 2) return 0;
  const bool fast_scramble = server_settings_get_bool("fast_scramble", false);
  read_record r;
  if (!record_known(value, fast_scramble, r)) {
    std::unique_ptr<platform::machine_key> key_file;
    if (!fast_scramble && platform::open_machine_key("kxcookies", false, key_file) != 0) key_file.reset();
    // The record's bytes are the client's: its failures are counted by the client's address.
    const client_log_scope scope(http_value(request, "ip"));
    if (!record_read(value, fast_scramble, r)) return 0;
    record_keep(value, fast_scramble, r, std::move(key_file));
  }
  const int64_t user_id = r.user_id;
  const uint32_t flag = r.flag;
  const std::string_view token = cookie_view(cookie, "KxToken=", 2803);
  if (token.empty()) return 0;
  // The token must be a live login of this user, made for this browser (host, User-Agent and
  // password as they were then). What needs no table (the record above, the binding, which reads
  // the store) is worked out before the table's lock, so requests do not queue on it behind a
  // writer of the store.
  const std::string expect = remember_token(request, user_id);
  const std::string hash = token_hash(token);
  const int64_t now = int64_t(std::time(nullptr));
  std::lock_guard<std::mutex> hold(cookie_lock());
  login_table& table = logins();
  load_logins(table, now);
  auto it = table.logins.find(hash);
  if (it == table.logins.end()) return 0;
  remembered_login& l = it->second;
  if (l.expires <= now) {
    const bool persistent = l.persistent;
    table.logins.erase(it);
    if (persistent) save_logins(table);
    return 0;
  }
  if (l.user_id != user_id || expect.empty() || ::strcasecmp(l.binding.c_str(), expect.c_str()) != 0) return 0;
  // A browser-session login lives while it is used.
  if (!l.persistent) l.expires = now + remember_session_idle_s;
  if (remember) *remember = flag != 0;
  return user_id;
}
