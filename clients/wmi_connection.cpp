/*
 * Runs WQL queries against a WMI namespace and converts the properties they return, checking
 * progress against one time budget. A connection needs set_budget before connect, because init
 * leaves the budget at zero, which counts as used up. exec_query then gives a wmi_result carrying
 * a copy of the budget and stopwatch; next makes an instance current for the typed reads, while
 * next_batch hands objects straight to the caller. Failures come back as false or null with the
 * code in hr_, and a non-negative code after a false next means the enumeration ended.
 */
#include "clients/wmi_connection.h"

#include "base/impersonation.h"
#include "base/strutil.h"

#include <algorithm>
#include <cstring>

using namespace platform;

namespace {

void wipe(std::u16string& s) {
  // Overwriting comes before clear(), which resets the length but leaves the old characters in the
  // buffer.
  if (!s.empty()) std::memset(s.data(), 0xFF, s.size() * sizeof(char16_t));
  s.clear();
  s.shrink_to_fit();
}

// Straight into the target, so no unwiped copy of a password is left behind.
void widen_into(std::u16string& out, std::string_view s) {
  out.clear();
  // UTF-8 text needs no more UTF-16 units than it has bytes, so the string does not regrow and
  // leave part of a password in a freed buffer.
  out.reserve(s.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    uint32_t cp = utf8_next(p, end);
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the top bits give 0xD83D, the low ten bits 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

bool is_total(const std::u16string& s) {
  static const char16_t word[] = u"_total";
  if (s.size() != 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    // Folds only A to Z, so the result does not depend on the locale.
    char16_t c = s[i] >= u'A' && s[i] <= u'Z' ? static_cast<char16_t>(s[i] + 32) : s[i];
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::string wmi_narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // The bounds test comes before the look ahead, and ++i consumes the low half. 0xD83D followed
    // by 0xDE00 gives back U+1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // U+20AC becomes the bytes E2 82 AC.
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void wmi_connection::init() {
  release();
  budget_ms_ = 0;
  hr_ = 0;
  // The budget runs from here, so time spent between init and connect counts against it.
  clock_.restart();
}

void wmi_connection::set_identity(std::string_view domain, std::string_view user, std::string_view password) {
  // Wiped first because widen_into only clears its target and would leave longer old text partly
  // in place.
  wipe(user_);
  wipe(domain_);
  wipe(password_);
  wipe(logon_user_);
  widen_into(user_, user);
  widen_into(domain_, domain);
  widen_into(password_, password);
  // A domain of "." is treated like an empty one, giving the bare user; domain LAB and user reader
  // give LAB\reader.
  logon_user_ = domain_.empty() || domain_ == u"." ? user_ : domain_ + u"\\" + user_;
  credentials_ = true;
}

int wmi_connection::set_identity(cred_access& credential) {
  secret_text domain, user, password;
  int r = credential.get_domain_user_password(domain, user, password, false);
  // On an error code the identity set earlier stays in force.
  if (r != 0) return r;
  set_identity(domain.view(), user.view(), password.view());
  return 0;
}

bool wmi_connection::budget_used_up() const { return clock_.elapsed_ms() >= budget_ms_; }

bool wmi_connection::fail(int32_t hr) {
  hr_ = hr;
  services_.reset();
  locator_.reset();
  return false;
}

bool wmi_connection::connect(std::string_view path) {
  // Refused before anything is released, so an existing connection stays open.
  if (path.empty()) {
    hr_ = E_INVALIDARG;
    return false;
  }
  services_.reset();
  locator_.reset();
  // Every supported system takes the maximum-wait flag, so ConnectServer returns in bounded time.
  const int32_t flags = WBEM_FLAG_CONNECT_USE_MAX_WAIT;
  int32_t hr = wbem_create_locator(locator_);
  // A success code without an interface is turned into a failure, while a real error code is kept.
  if (hr < 0 || !locator_) return fail(hr < 0 ? hr : WBEM_E_FAILED);
  // A step that succeeded too late is given up as well, and fail() drops both interfaces.
  if (budget_used_up()) return fail(WBEM_E_CALL_CANCELLED);
  // With null user and password, WMI connects under the caller's current security context.
  hr = locator_->connect_server(path, credentials_ ? &logon_user_ : nullptr, credentials_ ? &password_ : nullptr,
                                flags, services_);
  if (hr < 0 || !services_) return fail(hr < 0 ? hr : WBEM_E_FAILED);
  if (budget_used_up()) return fail(WBEM_E_CALL_CANCELLED);
  hr_ = hr;
  return true;
}

std::unique_ptr<wmi_result> wmi_connection::exec_query(std::string_view wql) {
  // Failures in this method set hr_ directly instead of calling fail(), so the connection stays
  // usable for another query.
  if (!services_) {
    hr_ = WBEM_E_FAILED;
    return nullptr;
  }
  if (wql.empty()) {
    hr_ = WBEM_E_INVALID_PARAMETER;
    return nullptr;
  }
  std::unique_ptr<wbem_enumerator> e;
  // The call returns before the instances are ready, so an error in the query may show only at the
  // first fetch.
  int32_t hr = services_->exec_query("WQL", wql, WBEM_FLAG_RETURN_IMMEDIATELY, e);
  if (hr < 0) {
    hr_ = hr;
    return nullptr;
  }
  if (!e) {
    hr_ = WBEM_E_FAILED;
    return nullptr;
  }
  if (budget_used_up()) {
    hr_ = WBEM_E_CALL_CANCELLED;
    return nullptr;
  }
  hr_ = hr;
  return std::make_unique<wmi_result>(std::move(e), budget_ms_, clock_);
}

// The budget, stopwatch and last code are left as they are; init resets those.
void wmi_connection::release() {
  services_.reset();
  locator_.reset();
  wipe(user_);
  wipe(domain_);
  wipe(password_);
  wipe(logon_user_);
  credentials_ = false;
}

uint32_t wmi_result::left_ms() const {
  uint64_t spent = clock_.elapsed_ms();
  // Compared before subtracting, since the unsigned difference would wrap. With a budget of 30000
  // and 4000 spent, 26000 ms are left.
  return spent >= budget_ms_ ? 0 : static_cast<uint32_t>(budget_ms_ - spent);
}

bool wmi_result::fail(int32_t hr) {
  hr_ = hr;
  return false;
}

bool wmi_result::fetch(std::unique_ptr<wbem_object>& out) {
  out.reset();
  if (!enumerator_) return fail(WBEM_E_FAILED);
  if (used_up()) return fail(WBEM_E_CALL_CANCELLED);
  int32_t hr = enumerator_->next(left_ms(), out);
  // The time-out code is a success code in COM terms; unless it became an error here,
  // count_instances would take a slow target for the end of the list.
  if (hr == WBEM_S_TIMEDOUT) {
    out.reset();
    return fail(WBEM_E_CALL_CANCELLED);
  }
  hr_ = hr;
  if (hr != WBEM_S_NO_ERROR || !out) {
    out.reset();
    return false;
  }
  return true;
}

bool wmi_result::next() {
  std::unique_ptr<wbem_object> o;
  // At the end or on failure the previous instance stays current and readable.
  if (!fetch(o)) return false;
  current_ = std::move(o);
  return true;
}

bool wmi_result::next_batch(uint32_t count, std::vector<std::unique_ptr<wbem_object>>& out, bool& at_end) {
  at_end = false;
  if (!enumerator_) return fail(WBEM_E_FAILED);
  if (used_up()) return fail(WBEM_E_CALL_CANCELLED);
  const int32_t hr = enumerator_->next_batch(left_ms(), count, out);
  // End and time-out codes are folded to 0. Only WBEM_S_FALSE sets at_end, so after a time-out the
  // caller can ask again until the budget is gone.
  hr_ = hr < 0 ? hr : 0;
  if (hr < 0) return false;
  at_end = hr == WBEM_S_FALSE;
  return true;
}

bool wmi_result::count_instances(uint32_t& count, bool& has_total) {
  count = 0;
  has_total = false;
  for (;;) {
    std::unique_ptr<wbem_object> o;
    if (!fetch(o)) {
      // The sign separates a failed fetch from the normal end. Failures return without the reset,
      // leaving the enumeration where it stopped.
      if (hr_ < 0) return false;
      break;
    }
    wbem_variant v;
    int32_t type = 0;
    int32_t hr = o->get("Name", v, type);
    if (hr < 0) return fail(hr);
    if (v.vt != VT_BSTR) return fail(WBEM_E_TYPE_MISMATCH);
    // The total row is counted too: "0", "1" and "_Total" give 3 with has_total set.
    ++count;
    if (is_total(v.s)) has_total = true;
  }
  // Reset works because the query was not sent as forward-only; the instances can then be walked
  // again.
  int32_t hr = enumerator_->reset();
  hr_ = hr;
  return hr >= 0;
}

bool wmi_result::read(std::string_view name, wbem_variant& v, int32_t& type) {
  if (!current_) return fail(WBEM_E_FAILED);
  type = 0;
  int32_t hr = current_->get(name, v, type);
  if (hr < 0) return fail(hr);
  hr_ = hr;
  return true;
}

bool wmi_result::get_int64(std::string_view name, int64_t& out, bool strict) {
  wbem_variant v;
  int32_t type;
  if (!read(name, v, type)) return false;
  bool known = type == CIM_SINT64 || type == CIM_UINT64;
  if (!known && strict) return fail(WBEM_E_TYPE_MISMATCH);
  // WMI carries 64-bit integers as text, so the declared type picks the conversion. An unsigned
  // 18446744073709551615 fits only VT_UI8 and is returned as -1, with the same bits.
  uint16_t target = type == CIM_UINT64 ? VT_UI8 : VT_I8;
  if (v.vt == VT_I8 || v.vt == VT_UI8) {
    out = v.vt == VT_I8 ? v.i : static_cast<int64_t>(v.u);
    return true;
  }
  wbem_variant c;
  int32_t hr = variant_change_type(v, target, c);
  if (hr < 0) return fail(hr);
  out = target == VT_I8 ? c.i : static_cast<int64_t>(c.u);
  return true;
}

bool wmi_result::get_int32(std::string_view name, int32_t& out, bool strict) {
  wbem_variant v;
  int32_t type;
  if (!read(name, v, type)) return false;
  bool known = type == CIM_SINT32 || type == CIM_UINT32;
  if (!known && strict) return fail(WBEM_E_TYPE_MISMATCH);
  if (v.vt == VT_I4 || v.vt == VT_UI4) {  // WMI delivers uint32 as VT_I4: the bits are the value
    out = v.vt == VT_I4 ? static_cast<int32_t>(v.i) : static_cast<int32_t>(static_cast<uint32_t>(v.u));
    return true;
  }
  wbem_variant c;
  // A strict read also gets here when the declared type fits but the value arrived in another
  // form; out is unchanged if the conversion fails.
  int32_t hr = variant_change_type(v, VT_I4, c);
  if (hr < 0) return fail(hr);
  out = static_cast<int32_t>(c.i);
  return true;
}

bool wmi_result::get_int16(std::string_view name, int16_t& out) {
  wbem_variant v;
  int32_t type;
  if (!read(name, v, type)) return false;
  if (v.vt == VT_I2 || v.vt == VT_UI2) {
    out = v.vt == VT_I2 ? static_cast<int16_t>(v.i) : static_cast<int16_t>(static_cast<uint16_t>(v.u));
    return true;
  }
  // WMI delivers uint16 as VT_I4; its whole range must read, not only the half VT_I2 holds.
  if (type == CIM_UINT16 && v.vt == VT_I4 && v.i >= 0 && v.i <= 0xFFFF) {
    // The bits are kept: 40000 is returned as -25536, and a cast to uint16_t restores it.
    out = static_cast<int16_t>(static_cast<uint16_t>(v.i));
    return true;
  }
  wbem_variant c;
  int32_t hr = variant_change_type(v, VT_I2, c);
  if (hr < 0) return fail(hr);
  out = static_cast<int16_t>(c.i);
  return true;
}

bool wmi_result::get_text(std::string_view name, std::string& out, bool strict) {
  wbem_variant v;
  int32_t type;
  if (!read(name, v, type)) return false;
  if (type != CIM_STRING && strict) return fail(WBEM_E_TYPE_MISMATCH);
  if (v.vt != VT_BSTR) {
    wbem_variant c;
    int32_t hr = variant_change_type(v, VT_BSTR, c);
    if (hr < 0) return fail(hr);
    // Converted into a separate variant and moved back, so both cases share the UTF-8 step below.
    v = std::move(c);
  }
  out = wmi_narrow(v.s);
  return true;
}

bool wmi_result::property_names(bool non_system_only, std::vector<std::string>& out) {
  out.clear();
  if (!current_) return fail(WBEM_E_FAILED);
  const int32_t hr = current_->property_names(non_system_only, out);
  if (hr < 0) return fail(hr);
  hr_ = 0;
  return true;
}

bool wmi_result::get_bool_text(std::string_view qualifier, std::string& out) {
  if (!current_) return fail(WBEM_E_FAILED);
  wbem_variant v, c;
  // Reads a qualifier, which describes the class or instance, not a property value, so read() is
  // not used.
  int32_t hr = current_->get_qualifier(qualifier, v);
  if (hr < 0) return fail(hr);
  hr = variant_change_type(v, VT_BOOL, c);
  if (hr < 0) return fail(hr);
  hr_ = 0;
  out = c.i ? "true" : "false";
  return true;
}
