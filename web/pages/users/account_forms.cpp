#include "web/pages/users/account_forms.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/digest.h"
#include "base/http_digest.h"
#include "base/xml.h"
#include "config/record_file.h"
#include "config/user_obj.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* posted_name(const std::string& raw) {
  const char* n = raw.c_str();
  while (*n == '/') ++n;
  return n;
}

}  // namespace

std::string account_digest_unmask(std::string_view posted, std::string_view key, bool& stopped) {
  static const char hex[] = "0123456789abcdef";
  std::string out(posted);
  stopped = false;
  for (size_t i = 0; i < out.size() && i < key.size(); ++i) {
    const int a = hex_value(out[i]);
    if (a < 0) {
      stopped = true;
      break;
    }
    const int b = hex_value(key[i]);
    out[i] = hex[(a ^ (b < 0 ? 0 : b)) & 15];
  }
  return out;
}

std::string account_digest_unmask_strict(std::string_view posted, std::string_view key) {
  bool stopped = false;
  std::string d = account_digest_unmask(posted, key, stopped);
  if (stopped || d.size() != 32 || key.size() != 32) return {};
  return d;
}

std::string account_name(const config_obj* account) {
  const char* n = account && account->tree() ? xml_get_text(account->tree(), "nv/ui/name", nullptr) : nullptr;
  return n ? n : "";
}

std::string account_form_key(const kx6_user_obj* user, int64_t sid) {
  return http_digest_ha1(account_name(user), std::to_string(sid));
}

std::string account_no_password_digest() {
  std::string out;
  while (out.size() < 32) {
    unsigned char bytes[32];
    const ssize_t r = ::getrandom(bytes, sizeof bytes, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    // 250 is the largest multiple of 10 below 256: no digit is likelier than another.
    for (ssize_t i = 0; i < r && out.size() < 32; ++i)
      if (bytes[i] < 250) out += static_cast<char>('0' + bytes[i] % 10);
  }
  return out;
}

std::string account_password_proof(std::string_view current_digest, int64_t sid) {
  MD5 md5;
  const std::string tail = ":" + std::to_string(sid);
  md5.update(current_digest.data(), current_digest.size());
  md5.update(tail.data(), tail.size());
  md5.finalize();
  return md5.hex_digest();
}

bool account_password_proof_ok(const kx6_user_obj* user, const std::string* proof, int64_t sid) {
  if (!user || !proof || proof->size() != 32) return false;
  const std::string want = account_password_proof(user->digest(), sid);
  unsigned diff = 0;
  for (size_t i = 0; i < 32; ++i) {
    char c = (*proof)[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    diff |= static_cast<unsigned char>(c ^ want[i]);
  }
  return diff == 0;
}

bool account_write_file(kx6_user_obj* account) {
  if (!account) return false;
  xml_ptr image = account->copy_for_save();
  return image && config_write_object_file(std::move(image), account->id());
}

const std::string* account_posted(const cgi_fields& body, const char* name) {
  for (const auto& [n, v] : body)
    if (std::strcmp(posted_name(n), name) == 0) return &v;
  return nullptr;
}

const std::string* account_posted_last(const cgi_fields& body, const char* name) {
  const std::string* last = nullptr;
  for (const auto& [n, v] : body)
    if (std::strcmp(posted_name(n), name) == 0) last = &v;
  return last;
}
