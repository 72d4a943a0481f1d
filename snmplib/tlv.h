// CTLV: one BER element (one tag byte, a definite length, a value) that keeps its value as a display
// text, a hexadecimal text and the raw value bytes, plus the free BER helpers the message code uses to
// walk and patch encoded messages.
//
// Measure turns the text into value bytes by the element's type (the tag); Decode reads an element from
// at most `available` bytes and turns the value bytes back into the texts. Lengths are definite, written
// in the shortest form, read up to two octets and bounded by the bytes at hand. OID arcs are 64-bit; a
// text whose arcs do not fit is refused (Measure leaves the value empty and Bad() answers true).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "snmplib/buffer.h"

namespace snmplib {

// The type library's value types; each equals its BER tag.
enum : uint8_t {
  OID_TYPE_NONE = 0,
  OID_TYPE_INTEGER = 2,
  OID_TYPE_BOOLEAN = 2,
  OID_TYPE_BIT_STRING = 3,
  OID_TYPE_STRING = 4,
  OID_TYPE_NULL = 5,
  OID_TYPE_OID = 6,
  OID_TYPE_IP = 64,
  OID_TYPE_COUNTER32 = 65,
  OID_TYPE_GAUGE32 = 66,
  OID_TYPE_TIMETICKS = 67,
  OID_TYPE_OPAQUE = 68,
  OID_TYPE_COUNTER64 = 70,
  OID_TYPE_UNSIGNED32 = 71,
  OID_TYPE_NOSUCHOBJECT = 128,
  OID_TYPE_NOSUCHINSTANCE = 129,
  OID_TYPE_ENDOFMIBVIEW = 130,
};

class CTLV : public CChainItem {
 public:
  CTLV() = default;
  CTLV(const CTLV& other);
  CTLV& operator=(const CTLV& other);
  ~CTLV() override = default;

  // Stores text and type; does not clear the measured mark.
  void SetValue(const std::string& text, uint8_t type);
  // Replaces text and type and forgets the value bytes and hex text, so an empty text encodes empty.
  void ResetValue(const std::string& text, uint8_t type);
  // Raw value bytes as an OCTET STRING, measured at once; no bytes changes nothing.
  int32_t SetOctets(const uint8_t* bytes, int32_t n);
  // 0 for an empty text, else the text as a 64-bit decimal cut to 32 bits.
  uint32_t GetInteger() const;
  int32_t Measure();
  std::unique_ptr<CBuffer> Encode() const;
  int32_t EncodeTo(CBuffer* buffer) const;
  int32_t EncodeToFront(CBuffer* buffer) const;
  // Element size, or 0 when no whole element is readable from the bytes (the element is then empty).
  int32_t Decode(const uint8_t* bytes, int32_t available);

  // Forgets the measured mark, so the next measuring encodes the text again.
  void Invalidate() { measured_ = false; }
  bool IsMeasured() const { return measured_; }
  bool Bad() const { return bad_; }
  int32_t GetSize() const { return size_; }
  uint8_t GetType() const { return type_; }
  int32_t GetValueLength() const { return valueLength_; }
  const std::string& GetText() const { return text_; }
  const std::string& GetHexText() const { return hexText_; }
  void SetHexText(const std::string& hex) { hexText_ = hex; }
  const CBuffer& GetValueBytes() const { return value_; }
  const CBuffer& GetLengthOctets() const { return lengthOctets_; }

 private:
  void MeasureOid();
  void DecodeText();

  bool measured_ = false;
  bool bad_ = false;  // the text could not be turned into value bytes (an OID arc too large)
  int32_t size_ = 0;
  uint8_t type_ = 0;
  int32_t valueLength_ = 0;
  CBuffer lengthOctets_;
  std::string text_;
  CBuffer value_;
  std::string hexText_;
};

// The length octets of n (shortest definite form); *count gets their number.
std::unique_ptr<CBuffer> BerEncodeLength(int32_t n, int32_t* count);
int32_t BerLengthSize(int32_t n);
// Reads a length field from at most `available` octets: the length, or -1 when the octets run out or
// use more than two following octets. The octet 80 reads as length 0. *count gets the octets used.
int32_t BerDecodeLength(const uint8_t* octets, int32_t available, int32_t* count);
// 1 + length octets (respectively + the length), 0 when the length cannot be read.
int32_t BerHeaderSize(const uint8_t* element, int32_t available);
int32_t BerElementSize(const uint8_t* element, int32_t available);
int32_t AppendBerLength(CBuffer* buffer, int32_t n);
int32_t PrependBerLength(CBuffer* buffer, int32_t n);
// Two lowercase hex digits per byte.
std::string BytesToHex(const CBuffer& buffer);
std::string BytesToHex(const uint8_t* bytes, int32_t n);
// A text of odd length gets a leading "0"; each pair becomes one byte (characters that are not hex
// digits end a pair's number as strtol would).
std::unique_ptr<CBuffer> HexToBytes(const std::string& text);
// Appends one base-128 subidentifier (up to ten groups for 64 bits) at *position.
void EncodeSubidentifier(uint64_t value, CBuffer* buffer, int32_t* position);

}  // namespace snmplib
