#include "snmplib/tlv.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace snmplib {

namespace {

constexpr size_t kMaxArcDigits = 39;

// Leading white space, an optional sign, then decimal digits, as strtoll reads them; saturates.
int64_t read_signed64(const std::string& text) {
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return int64_t(v);  // ERANGE already saturated to the limits
}

int32_t read_signed32(const std::string& text) {
  int64_t v = read_signed64(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// As strtoul reads it: too large saturates at the maximum, a minus sign negates modulo 2^bits.
uint64_t read_unsigned(const std::string& text, int bits) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const uint64_t max = bits == 64 ? UINT64_MAX : UINT32_MAX;
  uint64_t v = 0;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned d = unsigned(*p - '0');
    if (v > (max - d) / 10) saturated = true;
    if (!saturated) v = v * 10 + d;
  }
  if (saturated) return max;
  if (negative) v = (~v + 1) & max;
  return v;
}

// The leading decimal digits of an OID arc; false when they do not fit 64 bits.
bool read_arc(const char* p, size_t n, uint64_t* out) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    unsigned d = unsigned(p[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

std::string upper_hex(const CBuffer& b) {
  std::string s;
  s.reserve(size_t(b.GetLength()) * 2);
  char two[3];
  for (int32_t i = 0; i < b.GetLength(); ++i) {
    std::snprintf(two, sizeof(two), "%02X", b.GetData()[i]);
    s += two;
  }
  return s;
}

}  // namespace

CTLV::CTLV(const CTLV& other)
    : CChainItem(),
      measured_(other.measured_),
      bad_(other.bad_),
      size_(other.size_),
      type_(other.type_),
      valueLength_(other.valueLength_),
      lengthOctets_(other.lengthOctets_),
      text_(other.text_),
      value_(other.value_),
      hexText_(other.hexText_) {}

CTLV& CTLV::operator=(const CTLV& other) {
  if (this == &other) return *this;
  measured_ = other.measured_;
  bad_ = other.bad_;
  size_ = other.size_;
  type_ = other.type_;
  valueLength_ = other.valueLength_;
  lengthOctets_ = other.lengthOctets_;
  text_ = other.text_;
  value_ = other.value_;
  hexText_ = other.hexText_;
  return *this;
}

void CTLV::SetValue(const std::string& text, uint8_t type) {
  text_ = text;
  type_ = type;
}

void CTLV::ResetValue(const std::string& text, uint8_t type) {
  text_ = text;
  type_ = type;
  hexText_.clear();
  value_.Free();
  measured_ = false;
}

int32_t CTLV::SetOctets(const uint8_t* bytes, int32_t n) {
  if (!bytes || n <= 0) return size_;
  type_ = OID_TYPE_STRING;
  value_.Set(bytes, n);
  int32_t count = 0;
  auto octets = BerEncodeLength(n, &count);
  lengthOctets_ = *octets;
  valueLength_ = n;
  size_ = 1 + count + n;
  bad_ = false;
  measured_ = true;
  return size_;
}

uint32_t CTLV::GetInteger() const {
  if (text_.empty()) return 0;
  return uint32_t(uint64_t(read_signed64(text_)));
}

void CTLV::MeasureOid() {
  bad_ = false;
  if (text_.empty()) return;
  std::vector<uint64_t> arcs;
  size_t start = 0;
  while (true) {
    size_t dot = text_.find('.', start);
    size_t end = dot == std::string::npos ? text_.size() : dot;
    uint64_t arc = 0;
    if (end - start > kMaxArcDigits || !read_arc(text_.data() + start, end - start, &arc)) {
      bad_ = true;
      break;
    }
    arcs.push_back(arc);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!bad_ && arcs.size() >= 2) {
    if (arcs[0] > (UINT64_MAX - arcs[1]) / 40) {
      bad_ = true;
    } else {
      arcs[1] += 40 * arcs[0];
      arcs.erase(arcs.begin());
    }
  }
  if (bad_) {
    value_.Free();
    return;
  }
  CBuffer out(int32_t(arcs.size() * 10));
  int32_t position = 0;
  for (uint64_t a : arcs) EncodeSubidentifier(a, &out, &position);
  if (position > 0)
    value_.Set(out.GetData(), position);
  else
    value_.Free();
}

int32_t CTLV::Measure() {
  switch (type_) {
    case OID_TYPE_INTEGER: {
      uint32_t v = uint32_t(read_signed32(text_));
      uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
      int first = 0;
      // Drop a leading byte while the top nine bits of what remains are all equal.
      while (first < 3 && ((b[first] == 0 && !(b[first + 1] & 0x80)) || (b[first] == 0xFF && (b[first + 1] & 0x80))))
        ++first;
      value_.Set(b + first, 4 - first);
      break;
    }
    case OID_TYPE_BIT_STRING:
    case OID_TYPE_STRING:
    case OID_TYPE_OPAQUE:
      if (!text_.empty()) {
        value_.Set(reinterpret_cast<const uint8_t*>(text_.data()), int32_t(text_.size()));
      } else if (!hexText_.empty()) {
        auto bytes = HexToBytes(hexText_);
        if (bytes->GetLength() > 0)
          value_.SetFrom(*bytes);
        else
          value_.Free();
      }
      break;
    case OID_TYPE_NULL:
      value_.Free();
      break;
    case OID_TYPE_OID:
      MeasureOid();
      break;
    case OID_TYPE_IP: {
      in_addr_t a = ::inet_addr(text_.c_str());  // network order; invalid gives 255.255.255.255
      value_.Set(reinterpret_cast<const uint8_t*>(&a), 4);
      break;
    }
    case OID_TYPE_COUNTER32:
    case OID_TYPE_GAUGE32:
    case OID_TYPE_TIMETICKS:
    case OID_TYPE_UNSIGNED32: {
      uint32_t v = uint32_t(read_unsigned(text_, 32));
      uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
      value_.Set(b, 4);
      break;
    }
    case OID_TYPE_COUNTER64: {
      uint64_t v = read_unsigned(text_, 64);
      uint8_t b[8];
      for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
      value_.Set(b, 8);
      break;
    }
    default:
      break;  // no conversion: the value bytes stay as they are
  }
  int32_t n = value_.GetLength();
  int32_t count = 0;
  auto octets = BerEncodeLength(n, &count);
  lengthOctets_ = *octets;
  valueLength_ = n;
  size_ = 1 + count + n;
  measured_ = true;
  return size_;
}

std::unique_ptr<CBuffer> CTLV::Encode() const {
  int32_t n = value_.GetLength();
  auto out = std::make_unique<CBuffer>(1 + BerLengthSize(n) + n);
  out->Append(&type_, 1);
  AppendBerLength(out.get(), n);
  if (n > 0) out->Append(value_.GetData(), n);
  return out;
}

int32_t CTLV::EncodeTo(CBuffer* buffer) const {
  if (!buffer) return 0;
  auto e = Encode();
  buffer->AppendBuffer(*e);
  return e->GetLength();
}

int32_t CTLV::EncodeToFront(CBuffer* buffer) const {
  if (!buffer) return 0;
  auto e = Encode();
  buffer->PrependBuffer(*e);
  return e->GetLength();
}

int32_t CTLV::Decode(const uint8_t* bytes, int32_t available) {
  type_ = 0;
  valueLength_ = 0;
  size_ = 0;
  text_.clear();
  if (!bytes || available < 2) return 0;
  int32_t count = 0;
  int32_t length = BerDecodeLength(bytes + 1, available - 1, &count);
  if (length < 0 || int64_t(1) + count + length > available) {
    value_.Free();
    lengthOctets_.Free();
    hexText_.clear();
    measured_ = false;
    return 0;
  }
  type_ = bytes[0];
  lengthOctets_.Set(bytes + 1, count);
  if (length > 0)
    value_.Set(bytes + 1 + count, length);
  else
    value_.Free();
  valueLength_ = length;
  size_ = 1 + count + length;
  measured_ = true;
  bad_ = false;
  DecodeText();
  return size_;
}

void CTLV::DecodeText() {
  const uint8_t* v = value_.GetData();
  const int32_t n = value_.GetLength();
  char buf[64];
  switch (type_) {
    case OID_TYPE_INTEGER: {
      if (n == 0) {
        hexText_.clear();
        return;
      }
      uint32_t x = (v[0] & 0x80) ? UINT32_MAX : 0;
      for (int32_t i = 0; i < n; ++i) x = (x << 8) | v[i];
      std::snprintf(buf, sizeof(buf), "%d", int32_t(x));
      text_ = buf;
      std::snprintf(buf, sizeof(buf), "%x", x);
      hexText_ = buf;
      return;
    }
    case OID_TYPE_BIT_STRING:
    case OID_TYPE_STRING:
    case OID_TYPE_OPAQUE:
      if (n > 0) text_.assign(reinterpret_cast<const char*>(v), size_t(n));
      hexText_ = upper_hex(value_);
      return;
    case OID_TYPE_OID: {
      if (n == 0) return;
      std::string out;
      uint64_t sub = 0;
      bool first = true;
      for (int32_t i = 0; i < n; ++i) {
        if (sub >> 57) return;  // more than 64 bits: no text
        sub = (sub << 7) | (v[i] & 0x7F);
        if (v[i] & 0x80) continue;
        if (first) {
          uint64_t x = sub < 40 ? 0 : (sub < 80 ? 1 : 2);
          std::snprintf(buf, sizeof(buf), "%" PRIu64 ".%" PRIu64, x, sub - 40 * x);
          first = false;
        } else {
          std::snprintf(buf, sizeof(buf), ".%" PRIu64, sub);
        }
        out += buf;
        sub = 0;
      }
      if (v[n - 1] & 0x80) return;  // last subidentifier unfinished
      text_ = out;
      return;
    }
    case OID_TYPE_IP:
      if (n < 4) return;  // too short for an address: no text
      std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
      text_ = buf;
      std::snprintf(buf, sizeof(buf), "%X%X%X%X", v[0], v[1], v[2], v[3]);
      hexText_ = buf;
      return;
    case OID_TYPE_COUNTER32:
    case OID_TYPE_GAUGE32:
    case OID_TYPE_TIMETICKS:
    case OID_TYPE_UNSIGNED32: {
      if (n == 0) return;
      uint32_t x = 0;
      for (int32_t i = 0; i < n; ++i) x = (x << 8) | v[i];
      std::snprintf(buf, sizeof(buf), "%" PRIu32, x);
      text_ = buf;
      return;
    }
    case OID_TYPE_COUNTER64: {
      if (n == 0) return;
      uint64_t x = 0;
      for (int32_t i = 0; i < n; ++i) x = (x << 8) | v[i];
      std::snprintf(buf, sizeof(buf), "%" PRIu64, x);
      text_ = buf;
      return;
    }
    default:
      return;
  }
}

std::unique_ptr<CBuffer> BerEncodeLength(int32_t n, int32_t* count) {
  uint8_t o[5];
  int k = 0;
  if (n < 0) n = 0;
  if (n < 128) {
    o[0] = uint8_t(n);
    k = 1;
  } else {
    int bytes = n < 256 ? 1 : n <= 65535 ? 2 : n < 16777216 ? 3 : 4;
    o[0] = uint8_t(0x80 + bytes);
    for (int i = 0; i < bytes; ++i) o[1 + i] = uint8_t(uint32_t(n) >> (8 * (bytes - 1 - i)));
    k = bytes + 1;
  }
  if (count) *count = k;
  return std::make_unique<CBuffer>(o, k);
}

int32_t BerLengthSize(int32_t n) {
  if (n < 128) return 1;
  if (n < 256) return 2;
  if (n <= 65535) return 3;
  if (n <= 16777215) return 4;
  return 5;
}

int32_t BerDecodeLength(const uint8_t* octets, int32_t available, int32_t* count) {
  if (count) *count = 0;
  if (!octets || available < 1) return -1;
  uint8_t first = octets[0];
  if (first < 0x80) {
    if (count) *count = 1;
    return first;
  }
  int k = first & 0x7F;
  if (k > 2 || k + 1 > available) return -1;
  int32_t length = 0;
  for (int i = 1; i <= k; ++i) length = (length << 8) | octets[i];
  if (count) *count = k + 1;
  return length;
}

int32_t BerHeaderSize(const uint8_t* element, int32_t available) {
  if (!element || available < 2) return 0;
  int32_t count = 0;
  if (BerDecodeLength(element + 1, available - 1, &count) < 0) return 0;
  return 1 + count;
}

int32_t BerElementSize(const uint8_t* element, int32_t available) {
  if (!element || available < 2) return 0;
  int32_t count = 0;
  int32_t length = BerDecodeLength(element + 1, available - 1, &count);
  if (length < 0) return 0;
  return 1 + count + length;
}

int32_t AppendBerLength(CBuffer* buffer, int32_t n) {
  int32_t count = 0;
  auto octets = BerEncodeLength(n, &count);
  buffer->AppendBuffer(*octets);
  return count;
}

int32_t PrependBerLength(CBuffer* buffer, int32_t n) {
  int32_t count = 0;
  auto octets = BerEncodeLength(n, &count);
  buffer->PrependBuffer(*octets);
  return count;
}

std::string BytesToHex(const uint8_t* bytes, int32_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  if (!bytes || n <= 0) return s;
  s.reserve(size_t(n) * 2);
  for (int32_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 0x0F];
  }
  return s;
}

std::string BytesToHex(const CBuffer& buffer) { return BytesToHex(buffer.GetData(), buffer.GetLength()); }

std::unique_ptr<CBuffer> HexToBytes(const std::string& text) {
  std::string t = text.size() % 2 ? "0" + text : text;
  auto out = std::make_unique<CBuffer>(int32_t(t.size() / 2));
  std::vector<uint8_t> bytes(t.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    char pair[3] = {t[2 * i], t[2 * i + 1], 0};
    bytes[i] = uint8_t(std::strtol(pair, nullptr, 16));
  }
  if (!bytes.empty()) out->Set(bytes.data(), int32_t(bytes.size()));
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  if (!t.empty()) explicit_bzero(t.data(), t.size());
  return out;
}

void EncodeSubidentifier(uint64_t value, CBuffer* buffer, int32_t* position) {
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value);
  uint8_t out[10];
  for (int i = 0; i < n; ++i) out[i] = uint8_t(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  buffer->Append(out, n);
  *position += n;
}

}  // namespace snmplib
