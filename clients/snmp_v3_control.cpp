/*
 * Carries SNMPv3 Get and GetNext through the control's objects and brings the answers back into
 * the request. snmp_v3_install registers the two entry points as hooks; both lead to exchange,
 * which runs exchange_once up to twice. Each run makes a session from the request's credential,
 * hands over the OIDs, and turns the textual answers into typed slots with snmp_value_from_text.
 * Answered OIDs and byte values go into the request's pool, because the control's own objects are
 * released when the run ends.
 */
#include "clients/snmp_v3_control.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "clients/snmp_query.h"
#include "snmplib/session.h"
#include "snmplib/snmp_interfaces.h"

namespace {

using snmplib::create;
using snmplib::ref_ptr;
using platform::S_OK;

// An answer with this error number gives code 3 and is not tried again by exchange.
constexpr int32_t k_error_timeout = 31040;

// A copy of a secret for one property call, wiped with 0xFF bytes when it ends.
struct secret_copy {
  std::string text;
  explicit secret_copy(const secret_text& s) : text(s.view()) {}
  ~secret_copy() {
    // Written through volatile, since the compiler could otherwise drop writes to a string that is
    // about to be destroyed.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = char(0xFF);
  }
};

// A method other than 0 and 1 gives 0 here and in priv_type, which make_session reads as "none".
int32_t auth_type(uint32_t method) { return method == 0 ? snmplib::Auth_MD5 : method == 1 ? snmplib::Auth_SHA1 : 0; }
int32_t priv_type(uint32_t method) { return method == 0 ? snmplib::Priv_DES : method == 1 ? snmplib::Priv_AES : 0; }

// Each step runs only while ok holds, so the first refused property ends the setup and an empty
// pointer comes back, which exchange_once reports as code 12. The inner blocks end the life of
// each key copy right after its one use.
ref_ptr<snmplib::IV3SessionHandle> make_session(const snmpv3_cred& c) {
  auto s = create<snmplib::IV3SessionHandle>(snmplib::CLSID_V3SessionHandle);
  if (!s) return {};
  const int32_t auth = auth_type(c.auth_method), priv = priv_type(c.priv_method);
  bool ok = s->put_Username(std::string(c.user().view())) == S_OK && s->put_ContextName(c.context()) == S_OK &&
            s->put_AuthType(auth) == S_OK;
  {
    secret_copy key(c.auth_key());
    // The flag tells a ready key from a passphrase, and the two go to different properties.
    ok = ok && (c.auth_pass_is_key ? s->put_AuthKey(key.text) : s->put_AuthPassword(key.text)) == S_OK;
  }
  ok = ok && s->put_PrivacyType(priv) == S_OK;
  {
    secret_copy key(c.priv_key());
    ok = ok && (c.priv_pass_is_key ? s->put_PrivacyKey(key.text) : s->put_PrivacyPassword(key.text)) == S_OK;
  }
  // Privacy needs authentication in SNMPv3, so auth is tested first: auth_method 2 with
  // priv_method 1 still gives noAuthNoPriv.
  const int32_t flag = auth == 0 ? snmplib::noAuthNoPriv : priv == 0 ? snmplib::authNoPriv : snmplib::authPriv;
  ok = ok && s->put_SecurityFlag(flag) == S_OK;
  if (!ok) return {};
  return s;
}

// Resets the slot first and fills it only after the conversion succeeded, so a value that cannot
// be read leaves it unanswered. The slot keeps the oid pointer itself, which must therefore lie in
// the request's pool.
void fill_slot(snmp_request* request, int32_t index, const char* oid, uint8_t tag, const std::string& text) {
  snmp_value_slot* slot = snmp_request_slot(request, index);
  if (!slot) return;
  *slot = snmp_slot_unanswered();
  typed_value v{};
  if (snmp_value_from_text(request, text, tag, &v) < 0) return;
  slot->oid = oid;
  slot->tag = tag;
  slot->value = v;
}

// Does one complete run with a control and session of its own. Failures set the code for their
// stage: 12 for an object that cannot be made, 13 for a missing OID list, 11 for a query that did
// not run or gave no response, 3 for a timeout, 14 for another error number, 5 for an empty
// answer.
bool exchange_once(const char* host, uint16_t port, snmp_request* request, int* code, bool next,
                   int32_t& agent_error) {
  // A control or session that cannot be made is a failure, never the caller's starting code.
  auto control = create<snmplib::ISNMP>(snmplib::CLSID_SNMP);
  if (!control) return *code = 12, false;
  auto session = make_session(request->v3);
  if (!session) return *code = 12, false;
  auto query = create<snmplib::ISNMPRequest>(snmplib::CLSID_SNMPRequest);
  if (!query) return *code = 12, false;

  // The request counts versions from 0 and the control from 1, so SNMPv3 is 2 here and 3 there.
  query->put_SNMPVersion(int16_t(request->version + 1));
  query->put_Community(request->community);
  query->put_TargetPort(port);
  query->put_IPAddress(host);
  query->put_Retries(2);
  query->put_Timeout(1000);
  query->put_Multithreaded(false);
  query->put_QueryType(next ? 1 : 0);
  query->putref_SessionHandle(session.get());

  snmplib::IOIDs* raw_oids = nullptr;
  if (query->get_OIDs(&raw_oids) != S_OK || !raw_oids) return *code = 13, false;
  // adopt takes over the reference the getter handed out, so every return below releases it.
  auto oids = ref_ptr<snmplib::IOIDs>::adopt(raw_oids);
  for (int32_t i = 0; i < snmp_request_count(request); ++i) oids->Add(snmp_request_oid(request, i), "", 4);

  bool ran = false;
  if (control->Query(query.get(), false, &ran) != S_OK || !ran) return *code = 11, false;
  snmplib::ISNMPRequest* raw_answer = nullptr;
  if (control->get_Response(&raw_answer) != S_OK || !raw_answer) return *code = 11, false;
  auto answer = ref_ptr<snmplib::ISNMPRequest>::adopt(raw_answer);
  int32_t error = 0;
  answer->get_ErrorNumber(&error);
  // Passed out because exchange must tell an error number in a response from a failure before any
  // response, which leaves it at 0.
  agent_error = error;
  if (error == k_error_timeout) return *code = 3, false;
  if (error != 0) return *code = 14, false;
  snmplib::IOIDs* raw_bindings = nullptr;
  if (answer->get_OIDs(&raw_bindings) != S_OK || !raw_bindings) return *code = 13, false;
  auto bindings = ref_ptr<snmplib::IOIDs>::adopt(raw_bindings);
  int32_t count = 0;
  bindings->get_Count(&count);
  if (count <= 0) return *code = 5, false;

  int32_t next_slot = 0;
  for (int32_t b = 0; b < count; ++b) {
    snmplib::IOID* raw_item = nullptr;
    if (bindings->Item(b, &raw_item) != S_OK || !raw_item) continue;
    auto item = ref_ptr<snmplib::IOID>::adopt(raw_item);
    std::string oid, value;
    int16_t tag = 0;
    item->get_OID(&oid);
    item->get_Value(&value);
    item->get_ValueType(&tag);
    // Pooled before the lookup, as the slot will point at this copy and not at the local string.
    const char* pooled = snmp_pool_add(request, oid.data(), oid.size());
    if (!pooled) continue;
    int32_t index = -1;
    if (next) {
      while (next_slot < snmp_request_count(request) && snmp_request_slot(request, next_slot)->oid) ++next_slot;
      // Bindings beyond the unanswered slots are dropped; what was filled stands.
      if (next_slot >= snmp_request_count(request)) break;
      // A GetNext answers with OIDs that follow the ones asked, so they cannot be looked up by
      // name; bindings go to unanswered slots in table order.
      index = next_slot++;
    } else {
      // A Get answer is matched by its OID, whatever the order of the bindings; an OID that is not
      // in the table gets an entry of its own.
      index = named_table_find(&request->oids, pooled);
      if (index < 0) index = snmp_request_add_oid_owned(request, oid);
      if (index < 0) continue;
    }
    fill_slot(request, index, pooled, uint8_t(tag), value);
  }
  *code = 0;
  return true;
}

// A refusal by the agent (a report: its clock or engine moved on since this session's discovery,
// or a check failed) is tried once more with a new control and session, which discover again.
bool exchange(const char* host, uint16_t port, snmp_request* request, int* code, bool next) {
  int scratch = 0;
  // Gives exchange_once a place to write, so it never has to test code for null.
  if (!code) code = &scratch;
  if (!host || !request) return false;
  int32_t agent_error = 0;
  if (exchange_once(host, port, request, code, next, agent_error)) return true;
  // Zero means that no error number came back, and a timeout has already used up the control's
  // retries; neither is repeated. After a second run its code stands, whatever the first one was.
  if (agent_error == 0 || agent_error == k_error_timeout) return false;
  return exchange_once(host, port, request, code, next, agent_error);
}

bool parse_u64(const std::string& text, uint64_t& out) {
  // strtoull reads "-1" as 18446744073709551615 without an error, so a leading minus is refused
  // beforehand.
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but never clears it, so an older error would look like a
  // failure here.
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && end && *end == 0 && end != text.c_str();
}

}  // namespace

bool snmp_v3_get(const char* host, uint16_t port, snmp_request* request, int* code) {
  return exchange(host, port, request, code, false);
}

bool snmp_v3_getnext(const char* host, uint16_t port, snmp_request* request, int* code) {
  return exchange(host, port, request, code, true);
}

void snmp_v3_install() {
  snmp_v3_hooks hooks;
  hooks.get = snmp_v3_get;
  hooks.getnext = snmp_v3_getnext;
  snmp_set_v3_hooks(hooks);
}

// Converts the control's text for a value into the typed value that its BER tag calls for. The
// answer is the number of bytes for strings and raw values, 16 for the other types, and -1 when
// refused, in which case out is untouched.
int64_t snmp_value_from_text(snmp_request* request, const std::string& text, uint8_t tag, typed_value* out) {
  if (!request || !out) return -1;
  typed_value v{};
  switch (tag) {
    case 2: {
      errno = 0;
      char* end = nullptr;
      const long long x = std::strtoll(text.c_str(), &end, 10);
      if (errno != 0 || !end || *end != 0 || end == text.c_str()) return -1;
      // The narrowest signed type that holds the number is taken: 100 becomes 8 bits wide, 200 16
      // bits, 40000 32 bits and 3000000000 64 bits.
      if (x >= INT8_MIN && x <= INT8_MAX)
        v = tv_from_i8(int8_t(x));
      else if (x >= INT16_MIN && x <= INT16_MAX)
        v = tv_from_i16(int16_t(x));
      else if (x >= INT32_MIN && x <= INT32_MAX)
        v = tv_from_i32(int32_t(x));
      else
        v = tv_from_i64(x);
      break;
    }
    case 0x46: {
      uint64_t x = 0;
      if (!parse_u64(text, x)) return -1;
      v = tv_from_i64(int64_t(x));
      break;
    }
    case 4:
    case 6: {
      char* copy = snmp_pool_add(request, text.data(), text.size());
      if (!copy) return -1;
      v = tv_from_bytes(copy, uint32_t(text.size()));
      break;
    }
    case 5: v = tv_make_null(); break;
    case 0x40: {
      // The control writes an IpAddress dotted; held as the v1/v2c decoder holds its four octets.
      in_addr a{};
      uint64_t x = 0;
      if (inet_pton(AF_INET, text.c_str(), &a) == 1)
        v = tv_from_u32(ntohl(a.s_addr));
      else if (parse_u64(text, x) && x <= 0xFFFFFFFFull)
        v = tv_from_u32(uint32_t(x));
      else
        return -1;
      break;
    }
    case 0x41:
    case 0x42:
    case 0x43: {
      uint64_t x = 0;
      // These types are 32 bits wide, so 4294967296 is refused rather than cut to 0.
      if (!parse_u64(text, x) || x > 0xFFFFFFFFull) return -1;
      v = tv_from_u32(uint32_t(x));
      break;
    }
    // The SNMPv2 exceptions (noSuchObject, noSuchInstance, endOfMibView) count as converted, so
    // fill_slot records the OID and tag while the value stays "not set".
    case 0x80:
    case 0x81:
    case 0x82: v = typed_value_make(tv_notset); break;
    default: {
      // Two bytes more than the text: the tag in front and a zero behind. The length counts only
      // the tag, so "abc" takes 5 bytes and has length 4.
      char* raw = static_cast<char*>(std::malloc(text.size() + 2));
      if (!raw) return -1;
      raw[0] = char(tag);
      std::memcpy(raw + 1, text.data(), text.size());
      raw[text.size() + 1] = 0;
      // A failed adopt has already freed raw, so it must not be freed here.
      if (!snmp_pool_adopt(request, raw)) return -1;
      v = typed_value_make(snmp_tv_raw);
      v.length = uint32_t(text.size() + 1);
      v.v.ptr = raw;
    }
  }
  *out = v;
  return v.type == tv_string ? int64_t(text.size()) : v.type == snmp_tv_raw ? int64_t(v.length) : 16;
}
