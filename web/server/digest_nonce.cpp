#include "web/server/digest_nonce.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <list>
#include <mutex>
#include <unordered_map>

namespace {

struct nonce_table {
  std::mutex lock;
  // Oldest first; the index keys are lower-case nonces.
  std::list<digest_nonce_entry> entries;
  std::unordered_map<std::string, std::list<digest_nonce_entry>::iterator> index;
};

nonce_table& table() {
  static nonce_table t;
  return t;
}

std::atomic<digest_clock_fn> g_clock{nullptr};

std::string lower(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void erase(nonce_table& t, std::list<digest_nonce_entry>::iterator it) {
  t.index.erase(it->nonce);
  t.entries.erase(it);
}

void drop_expired(nonce_table& t, int64_t now, const digest_nonce_entry* keep) {
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    auto next = std::next(it);
    if (&*it != keep && it->expiry <= now) erase(t, it);
    it = next;
  }
}

// Makes room for one entry: expired ones go first, then the oldest never used, then the oldest.
void make_room(nonce_table& t, int64_t now) {
  if (t.entries.size() < digest_nonce_limit) return;
  drop_expired(t, now, nullptr);
  if (t.entries.size() < digest_nonce_limit) return;
  auto victim = std::find_if(t.entries.begin(), t.entries.end(), [](const auto& e) { return !e.used; });
  erase(t, victim != t.entries.end() ? victim : t.entries.begin());
}

}  // namespace

void digest_nonce_set_clock(digest_clock_fn fn) { g_clock.store(fn); }

int64_t digest_nonce_now() {
  const digest_clock_fn fn = g_clock.load();
  return fn ? fn() : int64_t(std::time(nullptr));
}

bool random_hex128(char out[33]) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      out[0] = 0;
      return false;
    }
    got += size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = hex[bytes[i] >> 4];
    out[2 * i + 1] = hex[bytes[i] & 15];
  }
  out[32] = 0;
  return true;
}

void digest_nonce_window_reset(digest_nonce_entry& e) {
  for (uint32_t i = 0; i < 8; ++i) e.counts[i] = i + 1;
  e.next_count = 8;
}

bool digest_nonce_new(digest_nonce_entry& out, int64_t user_id, int64_t session_id, int64_t now) {
  char text[33];
  if (!random_hex128(text)) return false;
  if (now == 0) now = digest_nonce_now();
  digest_nonce_entry e;
  e.nonce = text;
  e.user_id = user_id;
  e.session_id = session_id;
  e.expiry = now + 60;
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  make_room(t, now);
  t.entries.push_back(e);
  t.index[e.nonce] = std::prev(t.entries.end());
  out = e;
  return true;
}

int digest_nonce_check(const char* nonce, digest_nonce_entry* out, int64_t session_id, int64_t nc) {
  const int64_t now = digest_nonce_now();
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  const auto found = t.index.find(lower(nonce));
  const auto where = found == t.index.end() ? t.entries.end() : found->second;
  digest_nonce_entry* e = found == t.index.end() ? nullptr : &*where;
  drop_expired(t, now, e);
  if (!e) return nonce_unknown;
  // A challenge nobody answered in its 60 s is gone, as if a walk had dropped it.
  if (e->expiry <= now && !e->used) {
    erase(t, where);
    return nonce_unknown;
  }
  const bool expired = e->expiry <= now;
  if (session_id != 0) e->session_id = session_id;
  int result = nonce_ok;
  if (nc >= 0) {
    e->used = true;
    const uint32_t count = uint32_t(nc);
    bool accepted = false;
    if (count == 1 && nc == 1 && e->counts[0] == 1) {
      e->counts[0] = ++e->next_count;
      accepted = true;
    } else if (count == 1 && nc == 1 && !e->repeat1) {
      e->repeat1 = true;
      accepted = true;
    } else {
      e->repeat1 = true;
      if (uint64_t(nc) <= 0xFFFFFFFFu) {
        for (uint32_t& c : e->counts) {
          if (c == count) {
            c = ++e->next_count;
            accepted = true;
            break;
          }
        }
      }
    }
    if (!accepted) result = nonce_count_refused;
  }
  e->expiry = now + 1200;
  if (expired || result == nonce_count_refused) {
    char text[33];
    digest_nonce_window_reset(*e);
    e->repeat1 = false;
    t.index.erase(e->nonce);
    if (random_hex128(text)) {
      e->nonce = text;
      t.index[e->nonce] = where;
    } else {
      // Without a fresh text the entry cannot be answered safely again.
      const digest_nonce_entry copy = *e;
      t.entries.erase(where);
      if (out) *out = copy;
      return expired ? nonce_stale : result;
    }
    if (expired) result = nonce_stale;
  }
  if (out) *out = *e;
  return result;
}

bool digest_nonce_bind(const char* nonce, int64_t user_id, int64_t session_id) {
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  const auto found = t.index.find(lower(nonce));
  if (found == t.index.end()) return false;
  found->second->user_id = user_id;
  found->second->session_id = session_id;
  found->second->last_result = 0;
  return true;
}

void digest_nonce_sweep() {
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  drop_expired(t, digest_nonce_now(), nullptr);
}

size_t digest_nonce_count() {
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.entries.size();
}

void digest_nonce_clear() {
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.index.clear();
  t.entries.clear();
}
