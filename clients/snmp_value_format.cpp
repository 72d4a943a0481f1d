/*
 * Turns the typed values in a request's slots into readable text or, for a divisor, into a double.
 * snmp_request_format_values looks up each entry's type through the request's MIB client and hands
 * it to snmp_format_value, which tries the conversions in a fixed order and stops at the first
 * that applies. The hint and tick renderers only build strings; set_text stores the result in the
 * request's pool and points the slot at it. Since values are replaced in place, a second pass over
 * a request sees the formatted values, not the raw ones.
 */
#include "clients/snmp_value_format.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clients/mibdb_client.h"

namespace {

// Relies on the order of the tv_ enumerators: whatever is numbered up to tv_int8 counts as an
// integer.
bool is_integer_value(const typed_value& v) { return v.type <= tv_int8; }

unsigned width_of(uint32_t type) {
  switch (type) {
    case tv_int64: return 64;
    case tv_uint32:
    case tv_int32: return 32;
    case tv_uint16:
    case tv_int16: return 16;
    default: return 8;
  }
}

// The value of a number (integer or double) as 64 bits, a double rounded as everywhere else.
bool number_of(const typed_value& v, int64_t& out) {
  if (is_integer_value(v)) out = typed_value_int(&v);
  else if (v.type == tv_double) out = double_to_int64(v.v.d);
  else return false;
  return true;
}

// The pool copy outlives the local string that the slot would otherwise point into. When the pool
// gives no memory, the old value stays, so the entry remains usable but unformatted.
void set_text(snmp_request* request, typed_value* v, const std::string& text) {
  char* copy = snmp_pool_add(request, text.data(), text.size());
  if (!copy) return;
  *v = tv_from_bytes(copy, uint32_t(text.size()));
}

// Accepts digits and dots plus one NUL in the last place: "1.3.6" with a final NUL (length 6)
// passes, a NUL further in does not. The placing of the dots is not checked.
bool numeric_oid_text(const typed_value& v) {
  if (v.type != tv_string || !v.v.str || v.length == 0) return false;
  for (uint32_t i = 0; i < v.length; ++i) {
    char c = v.v.str[i];
    if (c == 0 && i + 1 == v.length) break;
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  }
  return true;
}

std::string text_of(const typed_value& v) {
  uint32_t n = v.length;
  if (n && v.v.str[n - 1] == 0) --n;
  return std::string(v.v.str, n);
}

// Parses one octet-format hint item at p; false at the end.
struct octet_spec {
  bool star = false;
  size_t length = 1;
  char format = 'a';
  char separator = 0;
  char terminator = 0;
};

// Reads one item and moves p past it, by at least one character. "*1x:/1x:" gives first a repeated
// hex item with separator ':' and terminator '/', then a plain hex item with separator ':'.
bool parse_spec(const char*& p, octet_spec& s) {
  if (!*p) return false;
  s = octet_spec{};
  if (*p == '*') {
    s.star = true;
    ++p;
  }
  size_t length = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // Growth stops at six digits, so a long run cannot overflow; the remaining digits are still
    // skipped.
    if (length < 100000) length = length * 10 + size_t(*p - '0');
    ++p;
  }
  // A missing or zero length becomes 1, so that an item takes at least one octet and the renderer
  // moves on.
  s.length = length ? length : 1;
  // A digit or '*' starts the next item and is therefore not taken as format, separator or
  // terminator.
  if (*p && *p != '*' && !std::isdigit(static_cast<unsigned char>(*p))) s.format = *p++;
  if (*p && *p != '*' && !std::isdigit(static_cast<unsigned char>(*p))) s.separator = *p++;
  if (s.star && *p && *p != '*' && !std::isdigit(static_cast<unsigned char>(*p))) s.terminator = *p++;
  return true;
}

// The loop runs once even for 0, giving "0"; zeros then fill up on the left, so digits(10, 16, 4)
// is "000A".
std::string digits(uint64_t x, unsigned base, size_t min_digits) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), d[x % base]);
    x /= base;
  } while (x);
  while (out.size() < min_digits) out.insert(out.begin(), '0');
  return out;
}

}  // namespace

// Uses the items in turn and repeats the last while octets remain: "1x:" on the octets 0A 1B 2C
// gives "0A:1B:2C", with no separator after the final octet.
std::string snmp_render_octet_hint(const char* hint, const unsigned char* bytes, size_t n) {
  std::string out;
  if (!hint || !bytes) return out;
  std::vector<octet_spec> specs;
  const char* p = hint;
  octet_spec s;
  while (specs.size() < 256 && parse_spec(p, s)) specs.push_back(s);
  if (specs.empty()) return out;
  size_t at = 0, next_spec = 0;
  while (at < n) {
    const octet_spec& sp = specs[next_spec < specs.size() ? next_spec : specs.size() - 1];
    ++next_spec;
    size_t repeat = 1;
    // The repeat count is itself an octet of the value and is not printed. A count of 0 prints no
    // field, but its octet is used up.
    if (sp.star) repeat = bytes[at++];
    for (size_t r = 0; r < repeat && at < n; ++r) {
      size_t take = sp.length;
      // Numbers are gathered in 64 bits, so at most eight octets fit; the rest is left for the
      // next pass.
      if (sp.format != 'a' && take > 8) take = 8;
      if (take > n - at) take = n - at;
      if (sp.format == 'a') {
        out.append(reinterpret_cast<const char*>(bytes + at), take);
      } else {
        uint64_t x = 0;
        for (size_t i = 0; i < take; ++i) x = (x << 8) | bytes[at + i];
        switch (sp.format) {
          case 'd': out += digits(x, 10, 1); break;
          // The padding follows the octets taken: the two octets 01 02 (258) give "000402" in
          // octal and "0102" in hex.
          case 'o': out += digits(x, 8, 3 * take); break;
          case 'b': out += digits(x, 2, 8 * take); break;
          default: out += digits(x, 16, 2 * take);
        }
      }
      at += take;
      if (sp.separator && at < n) out += sp.separator;
    }
    if (sp.terminator && at < n) out += sp.terminator;
  }
  return out;
}

// The mask cuts sign extension to the type's width: -1 with width 8 gives "FF" for "x" and "377"
// for "o". With "d-2", 1234 becomes "12.34" and -5 becomes "-0.05".
std::string snmp_render_integer_hint(const char* hint, int64_t value, unsigned width) {
  if (!hint) hint = "";
  // Shifting a 64-bit number by 64 is undefined, hence the separate case.
  uint64_t mask = width >= 64 ? ~uint64_t(0) : ((uint64_t(1) << width) - 1);
  uint64_t u = uint64_t(value) & mask;
  switch (hint[0]) {
    case 'x': return digits(u, 16, (width + 3) / 4);
    case 'o': return digits(u, 8, (width + 2) / 3);
    case 'b': return digits(u, 2, width);
    default: break;
  }
  if (hint[0] && hint[1] == '-') {
    long places = std::strtol(hint + 2, nullptr, 10);
    if (places > 0 && places <= 20) {
      bool negative = value < 0;
      // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
      // form.
      uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
      // One digit more than the decimal places leaves a digit before the point.
      std::string d = digits(magnitude, 10, size_t(places) + 1);
      d.insert(d.size() - size_t(places), ".");
      return negative ? "-" + d : d;
    }
  }
  return std::to_string(value);
}

// A day has 8640000 hundredths, an hour 360000 and a minute 6000, so 12345678 reads "1 days
// 10h:17m:36s.78".
std::string snmp_ticks_text(uint32_t t, bool raw) {
  char b[96];
  std::snprintf(b, sizeof b, "%u days %02uh:%02um:%02us.%u", t / 8640000, (t / 360000) % 24, (t / 6000) % 60,
                (t / 100) % 60, t % 100);
  std::string out = b;
  if (raw) {
    std::snprintf(b, sizeof b, " (%u)", t);
    out += b;
  }
  return out;
}

typed_value* snmp_format_value(int32_t flags, snmp_request* request, const xml_obj* type, int32_t index) {
  snmp_value_slot* slot = snmp_request_slot(request, index);
  if (!slot) return nullptr;
  typed_value* v = &slot->value;
  const bool raw = flags & snmp_fmt_raw;
  const char* hint = xml_value_text(type, "hint");
  if (hint && !*hint) hint = nullptr;

  if ((flags & snmp_fmt_divisor) && is_integer_value(*v)) {
    if (const char* d = xml_value_text(type, "divisor")) {
      // Text that is no number parses as 0, and 0 becomes 1, so there is no division by zero; the
      // value still turns into a double.
      double divisor = double(std::strtoll(d, nullptr, 10));
      if (divisor > -0.00005 && divisor < 0.00005) divisor = 1;
      *v = tv_from_double(double(typed_value_int(v)) / divisor);
      return v;
    }
  }
  int64_t number = 0;
  // The option is matched by the number's decimal text. With an option "up" of value 1 the result
  // is "up", or "up (1)" with the raw flag; a number without an option goes on to the later
  // conversions.
  if ((flags & snmp_fmt_enum) && number_of(*v, number)) {
    const std::string key = std::to_string(number);
    const xml_obj* o = xml_find_child_with_value(xml_find_child(type, "options"), "option", "value", key.c_str(), true);
    if (const char* name = xml_value_text(o, "name")) {
      set_text(request, v, raw ? std::string(name) + " (" + key + ")" : std::string(name));
      return v;
    }
  }
  // Tag 6 is a BER object identifier. The call ends here with or without a name, so OID text does
  // not reach the hint or hex steps.
  if (slot->tag == 6) {
    if ((flags & snmp_fmt_oid_names) && request->mib && numeric_oid_text(*v)) {
      std::string oid = text_of(*v);
      xml_ptr paths = request->mib->get_paths(oid.c_str());
      const char* named = xml_value_text(paths.get(), "named");
      if (named) {
        std::string out = named;
        const char* index_part = xml_value_text(paths.get(), "index-part");
        if (index_part && *index_part) out += std::string(".") + index_part;
        if (raw) out += " (" + oid + ")";
        set_text(request, v, out);
      }
    }
    return v;
  }
  if ((flags & snmp_fmt_octet_hint) && v->type == tv_string && hint) {
    set_text(request, v, snmp_render_octet_hint(hint, reinterpret_cast<const unsigned char*>(v->v.str), v->length));
    return v;
  }
  // The width comes from the stored type, so a tv_int32 under "x" shows eight digits.
  if ((flags & snmp_fmt_int_hint) && hint && is_integer_value(*v)) {
    set_text(request, v, snmp_render_integer_hint(hint, typed_value_int(v), width_of(v->type)));
    return v;
  }
  if ((flags & snmp_fmt_hex) && v->type == tv_string && v->v.str) {
    bool printable = true;
    for (uint32_t i = 0; i < v->length && printable; ++i) {
      unsigned char c = static_cast<unsigned char>(v->v.str[i]);
      // A final NUL alone does not make a string unprintable, but once hex is chosen it is printed
      // too.
      if (c == 0 && i + 1 == v->length) break;
      printable = std::isprint(c) || c == '\t' || c == '\n' || c == '\r';
    }
    if (!printable) {
      std::string out = "hex: ";
      char b[8];
      for (uint32_t i = 0; i < v->length; ++i) {
        std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(v->v.str[i]));
        out += b;
      }
      set_text(request, v, out);
      return v;
    }
  }
  if ((flags & snmp_fmt_ip) && slot->tag == 0x40 && number_of(*v, number)) {
    uint32_t a = uint32_t(number);
    char b[24];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    set_text(request, v, b);
    return v;
  }
  if ((flags & snmp_fmt_ticks) && slot->tag == 0x43 && number_of(*v, number)) {
    set_text(request, v, snmp_ticks_text(uint32_t(number), raw));
    return v;
  }
  return v;
}

bool snmp_request_format_values(snmp_request* request, int32_t flags) {
  if (!request || !request->mib) return false;
  for (int32_t i = 0; i < snmp_request_count(request); ++i) {
    snmp_value_slot* slot = snmp_request_slot(request, i);
    if (!slot) return false;
    const char* oid = slot->oid ? slot->oid : snmp_request_oid(request, i);
    // The type node belongs to this description, so d must live until the value is formatted.
    xml_ptr d = request->mib->describe(oid);
    snmp_format_value(flags, request, xml_find_child(d.get(), "type"), i);
  }
  return true;
}
