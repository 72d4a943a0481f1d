#include "base/impersonation.h"

#include "base/dc_restricted.h"
#include "platform/logon.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<cred_owner_resolver> owner_resolver{nullptr};
std::atomic<uint32_t (*)()> cache_clock{nullptr};
std::atomic<uint64_t> logons_made{0};

uint32_t now_seconds() {
  auto f = cache_clock.load();
  return f ? f() : static_cast<uint32_t>(std::time(nullptr));
}

bool give_key(uint64_t /*owner*/, void* arg, uint64_t* key) {
  *key = *static_cast<const uint64_t*>(arg);
  return true;
}

}  // namespace

// A cache entry: the logon's result and the event its waiters wait on.
struct logon_record {
  std::mutex lock;
  std::condition_variable ready_cv;
  bool ready = false;                // the ready event
  std::unique_ptr<logon_token> token;
  int state = 6;                     // 6 logged on, 4 logon failed
  uint32_t error = 0;
  uint32_t created = 0;
  std::atomic<uint32_t> last_used{0};
  uint32_t failed_at = 0;

  void set_ready() {
    {
      std::lock_guard<std::mutex> g(lock);
      ready = true;
    }
    ready_cv.notify_all();
  }
  void wait_ready() {
    std::unique_lock<std::mutex> g(lock);
    ready_cv.wait(g, [this] { return ready; });
  }
};

namespace {

struct logon_cache {
  std::mutex lock;
  std::unordered_map<uint64_t, std::shared_ptr<logon_record>> table;
};

logon_cache& cache() {
  static logon_cache c;
  return c;
}

thread_local const logon_record* current_record = nullptr;

// A failed logon is kept only this long, so a corrected password is tried again soon.
bool expired_failure(const logon_record& r, uint32_t now) {
  std::lock_guard<std::mutex> g(const_cast<std::mutex&>(r.lock));
  return r.ready && r.state == 4 && now - r.failed_at >= impersonation_failure_lifetime;
}

}  // namespace

void cred_access_set_owner_resolver(cred_owner_resolver resolver) { owner_resolver = resolver; }

cred_access::~cred_access() {
  for (auto& s : slots_) s.reset();
  open_ = false;
  id_ = 0;
  kinds_ = 0;
  read_kind_ = 0;
}

int cred_access::open(uint64_t credential_id, const credstore* store) {
  if (open_) return 2;
  if (!store) return 10;
  credstore_entry* entry = nullptr;
  if (credstore_find(store, &entry, credential_id) != 0 || !entry) return 5;
  if (entry->tag != 1) return 9;
  cred_owner_resolver resolve = owner_resolver.load();
  if (!resolve) return 9;
  uint64_t key = 0;
  int rc = resolve(credential_id, &key);
  if (rc != 0) return rc == 4 ? 4 : 9;
  uint64_t kinds = entry->kinds;
  if (dc_restricted.load()) kinds &= ~uint64_t{0xC};
  for (int i = 0; i < 6; ++i) {
    const credstore_slot* s = entry->find_slot(static_cast<uint32_t>(i));
    if (s) credstore_open_secret(s, slots_[i], give_key, &key);
  }
  secret_fill_ff(&key, sizeof key);
  kinds_ = kinds;
  id_ = credential_id;
  open_ = true;
  return 0;
}

int cred_access::get_user_password(secret_text& user, secret_text& password) {
  user.clear();
  password.clear();
  if (!open_) return 1;
  if (!slots_[0]) return 6;
  if (!slots_[1]) return 7;
  if (credstore_read_secret(slots_[0].get(), user, read_kind_) != 0 ||
      credstore_read_secret(slots_[1].get(), password, read_kind_) != 0) {
    user.clear();
    password.clear();
    return 11;
  }
  return 0;
}

int cred_access::get_domain_user_password(secret_text& domain, secret_text& user, secret_text& password,
                                          bool local) {
  domain.clear();
  int rc = get_user_password(user, password);
  if (rc != 0) return rc;
  std::string_view name = user.view();
  if (name.find('@') != std::string_view::npos) return 0;  // user@domain: whole, no domain
  size_t bs = name.find('\\');
  if (bs != std::string_view::npos) {
    domain = secret_text(name.substr(0, bs));
    secret_text only(name.substr(bs + 1));
    user = std::move(only);  // the combined text is wiped as it goes
  } else {
    domain = secret_text(std::string_view("."));
  }
  if (local && domain.view() == ".") domain = secret_text(platform::computer_name());
  return 0;
}

bool cred_access::get_user_and_password_text(secret_text& user_text, secret_text& password) {
  secret_text domain, user;
  user_text.clear();
  if (int rc = get_domain_user_password(domain, user, password, false); rc != 0) {
    error_ = rc;
    return false;
  }
  if (domain.held() && domain.view() != ".") {
    std::string joined;
    joined.reserve(domain.size() + 1 + user.size());
    joined.append(domain.view()).append("\\").append(user.view());
    user_text = secret_text(joined);
    secret_fill_ff(joined.data(), joined.size());
  } else {
    user_text = std::move(user);
  }
  return true;
}

int cred_secret_read_one(cred_access& access, secret_text& out) {
  out.clear();
  if (!access.is_open()) return 1;
  const credstore_secret* s = access.slot(1);
  if (!s) return 7;
  if (credstore_read_secret(s, out, access.read_kind()) != 0) {
    out.clear();
    return 11;
  }
  return 0;
}

void cred_wipe_strings(char* a, char* b, char* c) {
  for (char* p : {a, b, c})
    if (p && *p) secret_fill_ff(p, std::strlen(p));
}

impersonation_guard::~impersonation_guard() { impersonation_end(*this); }

bool impersonation_begin(impersonation_guard& guard, cred_access& access, uint32_t& error) {
  if (!access.is_open()) return false;
  if (!(access.allowed_kinds() & 4)) {
    access.set_read_kind(0);
    return false;
  }
  access.set_read_kind(4);
  impersonation_end(guard);

  logon_cache& c = cache();
  uint32_t now = now_seconds();
  std::shared_ptr<logon_record> rec;
  bool mine = false;
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.table.find(access.id());
    if (it != c.table.end() && expired_failure(*it->second, now)) {
      c.table.erase(it);
      it = c.table.end();
    }
    if (it != c.table.end()) {
      rec = it->second;
    } else {
      rec = std::make_shared<logon_record>();
      rec->created = now;
      rec->last_used = now;
      c.table.emplace(access.id(), rec);
      mine = true;
    }
  }

  if (mine) {
    // The "new credentials" logon: the credential itself is the token.
    auto token = std::make_unique<logon_token>();
    int rc = access.get_domain_user_password(token->domain, token->user, token->password, true);
    ++logons_made;
    {
      std::lock_guard<std::mutex> g(rec->lock);
      if (rc != 0) {
        rec->state = 4;
        rec->error = static_cast<uint32_t>(rc);
        rec->failed_at = now;
      } else {
        rec->token = std::move(token);
        rec->state = 6;
        rec->error = 0;
      }
    }
    rec->set_ready();
    if (rc != 0) {
      error = static_cast<uint32_t>(rc);
      return false;
    }
  } else {
    rec->wait_ready();
  }

  rec->last_used = now_seconds();
  if (!rec->token || rec->state != 6) return false;
  guard.record_ = rec;
  current_record = rec.get();
  return true;
}

void impersonation_end(impersonation_guard& guard) {
  if (!guard.record_) return;
  if (current_record == guard.record_.get()) current_record = nullptr;
  guard.record_.reset();
}

const logon_token* impersonation_current() {
  return current_record ? current_record->token.get() : nullptr;
}

void impersonation_cache_sweep(uint32_t idle_seconds, uint32_t max_age_seconds) {
  logon_cache& c = cache();
  uint32_t now = now_seconds();
  std::lock_guard<std::mutex> g(c.lock);
  for (auto it = c.table.begin(); it != c.table.end();) {
    logon_record& r = *it->second;
    bool old = now - r.last_used.load() > idle_seconds || now - r.created > max_age_seconds ||
               expired_failure(r, now);
    it = old ? c.table.erase(it) : std::next(it);
  }
}

void impersonation_cache_forget(uint64_t credential_id) {
  logon_cache& c = cache();
  std::lock_guard<std::mutex> g(c.lock);
  c.table.erase(credential_id);
}

uint64_t impersonation_logons_made() { return logons_made.load(); }

void impersonation_set_clock(uint32_t (*now)()) { cache_clock = now; }
