// GSM 03.38 text conversion and SMS-SUBMIT PDUs (3GPP TS 23.038, 23.040) for the SMS sender.
//
// Texts are UTF-8. Conversion works on code points: those below 256 go through a 256-entry table
// (the GSM default alphabet for the Latin-1 characters it holds, accented letters it lacks folded
// to their base letter, ç to Ç); everything else, the extension-table characters, "`" and control
// characters other than LF and CR are not representable and become a blank. ESC and Ctrl-Z are
// dropped before conversion. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint8_t gsm_not_representable = 0x80;

// The table entry of a Latin-1 character: its GSM code, or gsm_not_representable.
uint8_t gsm_latin1_entry(uint8_t latin1);
// One GSM code (0-127) per character of the text.
std::string gsm_convert_text(std::string_view utf8);
// Septets packed into octets after `fill_bits` zero bits (3GPP TS 23.038 6.1.2.1).
std::string gsm_pack_septets(std::string_view codes, unsigned fill_bits);
// The PDU in upper-case hex of one SMS-SUBMIT part: no service-centre address, relative validity
// 4 days, international destination `digits`; with parts > 1 the 8-bit-reference concatenation
// header (reference, parts, part from 1) and one fill bit before the septets.
std::string gsm_submit_pdu(std::string_view digits, std::string_view codes, unsigned reference, unsigned parts,
                           unsigned part);
