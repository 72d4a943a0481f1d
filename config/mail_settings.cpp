#include "config/mail_settings.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/cred_store.h"
#include "base/strutil.h"
#include "clients/smtp_session.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"

namespace {

std::string site_text(config_obj* site, const char* key) {
  sz_ptr v;
  if (!site->get_property(key, v) || !v) return {};
  return v.get();
}

// A decimal number that fits in 64 bits, else 0.
uint64_t read_u64(const std::string& text) {
  if (text.empty() || text.size() > 20) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t d = uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

void set_u32(smtp_session* s, int32_t id, uint32_t v) {
  typed_value t = tv_from_u32(v);
  http_client_set_option(s, id, &t);
}

void set_text(smtp_session* s, int32_t id, const std::string& v) {
  typed_value t = tv_from_text(v.c_str());
  http_client_set_option(s, id, &t);
}

char* copy_out(const secret_text& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.c_str(), s.size());
  p[s.size()] = 0;
  return p;
}

void wipe_free(char* p) {
  if (!p) return;
  std::memset(p, 0xFF, std::strlen(p));
  std::free(p);
}

}  // namespace

void alert_mail_configure(smtp_session* session, alert_mail_credential& holder, uint32_t timeout_seconds,
                          uint32_t deadline_offset_seconds) {
  if (!session) return;
  if (config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID)) {
    const std::string relay = site_text(site.get(), "mail/smtp/addr");
    if (!relay.empty()) {
      set_text(session, SMTP_OPT_RELAY, relay);
      const std::string port = site_text(site.get(), "mail/smtp/port");
      const uint64_t number = read_u64(port);
      // A port that is no number or out of range is left at the default rather than wrapped.
      if (!port.empty() && number != 25 && number > 0 && number <= 65535)
        set_u32(session, SMTP_OPT_RELAY_PORT, uint32_t(number));
      const uint64_t cred = read_u64(site_text(site.get(), "mail/smtp/credid"));
      if (cred != 0 && holder.access.open(cred, credstore_current()) == 0 && !session->unusable) {
        session->provider = alert_mail_credential_provide;
        session->provider_value = &holder;
        session->release = alert_mail_credential_release;
        session->release_value = &holder;
      }
    }
    const std::string dns = site_text(site.get(), "mail/dns/addr");
    if (!dns.empty()) set_text(session, SMTP_OPT_DNS_SERVERS, dns);
    if (strcasecmp(site_text(site.get(), "sitecom/fqdnhelo").c_str(), "true") == 0)
      set_u32(session, SMTP_OPT_FQDN_HELO, 1);
  }
  set_u32(session, SMTP_OPT_DEADLINE, uint32_t(std::time(nullptr)) + deadline_offset_seconds);
  set_u32(session, SMTP_OPT_TIMEOUT, timeout_seconds);
}

bool alert_mail_credential_provide(void*, void* value, int kind, char** user, char** domain, char** password) {
  if (user) *user = nullptr;
  if (domain) *domain = nullptr;
  if (password) *password = nullptr;
  auto* holder = static_cast<alert_mail_credential*>(value);
  if (!holder || !holder->access.is_open() || !user || !domain || !password) return false;
  uint64_t usage = 0;
  switch (kind) {
    case 1: usage = 0x10; break;
    case 2: usage = 0x2; break;
    case 3: usage = 0x40; break;
    default: return false;
  }
  if (!(holder->access.allowed_kinds() & usage)) {
    holder->kind = 0;
    return false;
  }
  holder->kind = kind;
  holder->access.set_read_kind(usage);
  secret_text d, u, p;
  if (holder->access.get_domain_user_password(d, u, p, true) != 0) return false;
  *user = copy_out(u);
  *domain = d.held() ? copy_out(d) : nullptr;
  *password = copy_out(p);
  return *user && *password;
}

void alert_mail_credential_release(smtp_session*, void*, char** user, char** domain, char** password) {
  char* texts[3] = {user ? *user : nullptr, domain ? *domain : nullptr, password ? *password : nullptr};
  if (user) *user = nullptr;
  if (domain) *domain = nullptr;
  if (password) *password = nullptr;
  for (char* t : texts) wipe_free(t);
}
