/*
 * Converts tagged values between integer, truth-value and text forms, and hands out locators from
 * a replaceable factory. A conversion to an integer or truth value mostly reduces its input to a
 * sign and a 64-bit magnitude, which store_integer then checks against the target's range; text
 * targets leave earlier. The factory is one process-wide function behind a mutex, and with none
 * installed locator creation fails. The enumerator's batch read is built on the virtual single
 * read and spreads one deadline over its calls.
 */
#include "platform/wbem.h"

#include <chrono>
#include <limits>
#include <mutex>

namespace platform {

namespace {

std::mutex factory_lock;
// Built at the first call, so a static initialiser in another source file can already install a
// factory. Callers hold factory_lock while they use the reference.
wbem_locator_factory& factory() {
  static wbem_locator_factory f;
  return f;
}

bool is_signed(uint16_t vt) { return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8 || vt == VT_BOOL; }
bool is_unsigned(uint16_t vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8; }

// The range of an integer target: [lo, hi] as signed, or [0, uhi] for unsigned ones.
bool signed_range(uint16_t vt, int64_t& lo, int64_t& hi) {
  switch (vt) {
    case VT_I1: lo = -128, hi = 127; return true;
    case VT_I2: lo = -32768, hi = 32767; return true;
    case VT_I4: lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max(); return true;
    case VT_I8: lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max(); return true;
    default: return false;
  }
}

uint64_t unsigned_max(uint16_t vt) {
  switch (vt) {
    case VT_UI1: return 0xFF;
    case VT_UI2: return 0xFFFF;
    case VT_UI4: return 0xFFFFFFFFu;
    default: return std::numeric_limits<uint64_t>::max();
  }
}

// A decimal integer with optional blanks around and an optional sign: value as sign and magnitude.
bool parse_decimal(const std::u16string& s, bool& negative, uint64_t& magnitude, bool& overflow) {
  size_t i = 0, n = s.size();
  while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
  while (n > i && (s[n - 1] == u' ' || s[n - 1] == u'\t')) --n;
  negative = false;
  overflow = false;
  if (i < n && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  // Nothing left after blanks and sign is no number: "", "  " and "-" all fail here, before
  // magnitude is written.
  if (i == n) return false;
  magnitude = 0;
  for (; i < n; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    uint64_t d = static_cast<uint64_t>(s[i] - u'0');
    // The limit is tested before multiplying, because the product itself could wrap. With
    // magnitude 1844674407370955161 the digit 5 still fits and 6 overflows. The loop runs on after
    // an overflow so that a later non-digit still makes the text no number; magnitude means
    // nothing once overflow is set.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
    else magnitude = magnitude * 10 + d;
  }
  return true;
}

// Folds only A to Z of `s`, so `word` must be given in lower case.
bool equals_nocase(const std::u16string& s, std::u16string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t a = s[i] >= u'A' && s[i] <= u'Z' ? static_cast<char16_t>(s[i] + 32) : s[i];
    if (a != word[i]) return false;
  }
  return true;
}

std::u16string decimal(bool negative, uint64_t magnitude) {
  std::u16string digits;
  // The body runs once even for zero, which gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

// Stores sign and magnitude into an integer target.
int32_t store_integer(bool negative, uint64_t magnitude, uint16_t vt, wbem_variant& out) {
  // Reset before the range checks, so after an overflow `out` carries the target type with a zero
  // value.
  out = wbem_variant{};
  out.vt = vt;
  if (vt == VT_BOOL) {
    out.i = magnitude ? -1 : 0;
    return 0;
  }
  int64_t lo, hi;
  if (signed_range(vt, lo, hi)) {
    if (negative) {
      // For VT_I1 hi is 127, so magnitude 128 passes as -128 and 129 overflows.
      if (magnitude > static_cast<uint64_t>(hi) + 1) return DISP_E_OVERFLOW;  // lo is -(hi + 1)
      // One is taken off before the cast because 2^63 does not fit int64_t: that magnitude becomes
      // -(2^63 - 1) - 1, the lowest VT_I8 value.
      out.i = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
    } else {
      if (magnitude > static_cast<uint64_t>(hi)) return DISP_E_OVERFLOW;
      out.i = static_cast<int64_t>(magnitude);
    }
    return 0;
  }
  // A negative zero, such as the text "-0", is accepted as 0; "-1" overflows every unsigned
  // target.
  if (negative && magnitude) return DISP_E_OVERFLOW;
  if (magnitude > unsigned_max(vt)) return DISP_E_OVERFLOW;
  out.u = magnitude;
  return 0;
}

}  // namespace

wbem_variant wbem_variant::of_int(uint16_t vt, int64_t v) {
  wbem_variant r;
  r.vt = vt;
  r.i = v;
  return r;
}

wbem_variant wbem_variant::of_uint(uint16_t vt, uint64_t v) {
  wbem_variant r;
  r.vt = vt;
  r.u = v;
  return r;
}

wbem_variant wbem_variant::of_text(std::u16string v) {
  wbem_variant r;
  r.vt = VT_BSTR;
  r.s = std::move(v);
  return r;
}

wbem_variant wbem_variant::of_bool(bool v) { return of_int(VT_BOOL, v ? -1 : 0); }

wbem_variant wbem_variant::null() {
  wbem_variant r;
  r.vt = VT_NULL;
  return r;
}

int32_t variant_change_type(const wbem_variant& in, uint16_t vt, wbem_variant& out) {
  int64_t lo, hi;
  bool integer_target = signed_range(vt, lo, hi) || is_unsigned(vt) || vt == VT_BOOL;
  if (!integer_target && vt != VT_BSTR && vt != VT_EMPTY && vt != VT_NULL) return DISP_E_BADVARTYPE;
  // Comes before the null check below, so null to null is a plain copy and not a mismatch.
  if (in.vt == vt) {
    out = in;
    return 0;
  }
  if (vt == VT_EMPTY || vt == VT_NULL) {
    out = wbem_variant{};
    out.vt = vt;
    return 0;
  }
  if (in.vt == VT_NULL) return DISP_E_TYPEMISMATCH;

  bool negative = false;
  uint64_t magnitude = 0;
  // For integer and truth targets an empty value goes on with magnitude 0 and so becomes 0 or
  // false.
  if (in.vt == VT_EMPTY) {
    if (vt == VT_BSTR) {
      out = wbem_variant::of_text(u"");
      return 0;
    }
  } else if (is_signed(in.vt)) {
    negative = in.i < 0;
    // Adding one before negating avoids overflow at the lowest int64_t: -(in.i + 1) is 2^63 - 1,
    // and the last + 1 is done unsigned.
    magnitude = negative ? static_cast<uint64_t>(-(in.i + 1)) + 1 : static_cast<uint64_t>(in.i);
    if (vt == VT_BSTR) {
      out = wbem_variant::of_text(in.vt == VT_BOOL ? (in.i ? u"True" : u"False") : decimal(negative, magnitude));
      return 0;
    }
  } else if (is_unsigned(in.vt)) {
    magnitude = in.u;
    if (vt == VT_BSTR) {
      out = wbem_variant::of_text(decimal(false, magnitude));
      return 0;
    }
  } else if (in.vt == VT_BSTR) {
    // The words count only for a VT_BOOL target and without blanks around them; "true" to VT_I4
    // reaches the parser and is a mismatch.
    if (vt == VT_BOOL && (equals_nocase(in.s, u"true") || equals_nocase(in.s, u"false"))) {
      out = wbem_variant::of_bool(equals_nocase(in.s, u"true"));
      return 0;
    }
    bool overflow = false;
    if (!parse_decimal(in.s, negative, magnitude, overflow)) return DISP_E_TYPEMISMATCH;
    // A number too big for 64 bits is certainly not zero, which is all a truth value needs.
    if (overflow) return vt == VT_BOOL ? (out = wbem_variant::of_bool(true), 0) : DISP_E_OVERFLOW;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  return store_integer(negative, magnitude, vt, out);
}

int32_t wbem_create_locator(std::unique_ptr<wbem_locator>& out) {
  out.reset();
  wbem_locator_factory f;
  {
    std::lock_guard<std::mutex> l(factory_lock);
    // The function is copied under the lock and called after its release, so a factory may itself
    // call set_wbem_locator_factory without deadlock.
    f = factory();
  }
  if (!f) return REGDB_E_CLASSNOTREG;
  return f(out);
}

void set_wbem_locator_factory(wbem_locator_factory f) {
  std::lock_guard<std::mutex> l(factory_lock);
  factory() = std::move(f);
}

int32_t wbem_enumerator::next_batch(uint32_t timeout_ms, uint32_t count,
                                    std::vector<std::unique_ptr<wbem_object>>& out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (uint32_t n = 0; n < count; ++n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    std::unique_ptr<wbem_object> o;
    // Once the time is used up, next() is still asked with a time-out of 0 for the rest of the
    // count, so it can hand over objects it has ready.
    const int32_t hr = next(left.count() > 0 ? uint32_t(left.count()) : 0, o);
    // The end and time-out codes are not failures but stop the batch too; objects appended so far
    // stay in `out`.
    if (hr != WBEM_S_NO_ERROR) return hr;
    if (o) out.push_back(std::move(o));
  }
  return WBEM_S_NO_ERROR;
}

}  // namespace platform
