#include "clients/gsm_pdu.h"

#include "base/strutil.h"

#include <array>
#include <cstdio>

namespace {

// The GSM 03.38 default alphabet by code (0x1B, the escape to the extension table, is no character).
constexpr char16_t kGsmBasic[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7, u'\n', 0x00D8, 0x00F8, u'\r', 0x00C5, 0x00E5,
    0x0394, u'_', 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0xFFFF, 0x00C6, 0x00E6, 0x00DF, 0x00C9,
    u' ', u'!', u'"', u'#', 0x00A4, u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    0x00A1, u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00BF, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t;
  t.fill(gsm_not_representable);
  for (unsigned b = 0; b < 256; ++b)
    for (uint8_t g = 0; g < 128; ++g)
      if (kGsmBasic[g] == b) t[b] = g;
  const std::pair<const char*, char> folds[] = {
      {"\xC0\xC1\xC2\xC3", 'A'}, {"\xC8\xCA\xCB", 'E'}, {"\xCC\xCD\xCE\xCF", 'I'}, {"\xD2\xD3\xD4\xD5", 'O'},
      {"\xD9\xDA\xDB", 'U'},     {"\xDD", 'Y'},         {"\xE1\xE2\xE3", 'a'},     {"\xEA\xEB", 'e'},
      {"\xED\xEE\xEF", 'i'},     {"\xF3\xF4\xF5", 'o'}, {"\xFA\xFB", 'u'},         {"\xFD\xFF", 'y'},
  };
  for (auto& [from, to] : folds)
    for (const char* p = from; *p; ++p) t[static_cast<uint8_t>(*p)] = t[static_cast<uint8_t>(to)];
  t[0xE7] = 0x09;  // ç is written Ç
  return t;
}

const std::array<uint8_t, 256>& table() {
  static const std::array<uint8_t, 256> t = make_table();
  return t;
}

void hex2(std::string& out, unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  out += b;
}

}  // namespace

uint8_t gsm_latin1_entry(uint8_t latin1) { return table()[latin1]; }

std::string gsm_convert_text(std::string_view utf8) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    uint32_t cp = utf8_next(p, end);
    if (cp == 0x1B || cp == 0x1A) continue;
    uint8_t g = cp < 256 ? table()[cp] : gsm_not_representable;
    out += static_cast<char>(g == gsm_not_representable ? 0x20 : g);
  }
  return out;
}

std::string gsm_pack_septets(std::string_view codes, unsigned fill_bits) {
  size_t bits = fill_bits + 7 * codes.size();
  std::string out((bits + 7) / 8, '\0');
  size_t at = fill_bits;
  for (char c : codes) {
    unsigned s = static_cast<unsigned char>(c) & 0x7F;
    size_t byte = at / 8, shift = at % 8;
    out[byte] = static_cast<char>(static_cast<unsigned char>(out[byte]) | (s << shift & 0xFF));
    if (shift > 1) out[byte + 1] = static_cast<char>(static_cast<unsigned char>(out[byte + 1]) | s >> (8 - shift));
    at += 7;
  }
  return out;
}

std::string gsm_submit_pdu(std::string_view digits, std::string_view codes, unsigned reference, unsigned parts,
                           unsigned part) {
  bool several = parts > 1;
  std::string pdu = "00";
  pdu += several ? "51" : "11";
  pdu += "00";
  hex2(pdu, static_cast<unsigned>(digits.size()));
  pdu += "91";
  for (size_t i = 0; i < digits.size(); i += 2) {
    pdu += i + 1 < digits.size() ? digits[i + 1] : 'F';
    pdu += digits[i];
  }
  pdu += "0000AA";
  hex2(pdu, static_cast<unsigned>(codes.size()) + (several ? 7 : 0));
  if (several) {
    pdu += "050003";
    hex2(pdu, reference);
    hex2(pdu, parts);
    hex2(pdu, part);
  }
  for (unsigned char o : gsm_pack_septets(codes, several ? 1 : 0)) hex2(pdu, o);
  return pdu;
}
