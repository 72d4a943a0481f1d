#include "clients/gsm_pdu.h"

#include "clients/gsm_alphabet.h"

#include "base/strutil.h"

#include <array>
#include <cstdio>

namespace {


std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t;
  t.fill(gsm_not_representable);
  for (unsigned b = 0; b < 256; ++b)
    for (uint8_t g = 0; g < 128; ++g)
      if (gsm_default_alphabet[g] == b) t[b] = g;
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
