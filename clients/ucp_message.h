// UCP (EMI-UCP) messages to an SMS or paging centre over a connected modem: operations 01 (call
// input), 30 (SMS message transfer) and 51 (submit short message), framed by STX and ETX, and the
// parsing of the centre's answer. Texts are UTF-8: each code point is taken as its code page 437
// byte and converted by the GSM 03.38 table (a character code page 437 lacks is not sent). The
// AC field (the password) is shown as '*' in the transcript.
#pragma once

#include "base/memq.h"
#include "clients/serial_port.h"

#include <cstdint>
#include <string>
#include <string_view>

// The code page 437 byte of a code point, or -1 when the code page lacks it.
int ucp_cp437_byte(char32_t cp);
// The conversion entry of a code page 437 byte: a GSM code, 0x8000 + an extension code, or 0x8000
// alone for a character that is not sent.
uint16_t ucp_gsm_entry(uint8_t cp437);

// Writes the IRA form (two hex digits per GSM code, "1B" before extension codes) of at most
// `budget` GSM characters of `text`; adds the written characters to `checksum`.
void ucp_encode_text(MemQ& q, std::string_view text, uint32_t& checksum, uint32_t budget);

// A frame body (TRN through checksum) and where its AC field lies.
struct ucp_frame {
  std::string body;
  size_t ac_offset = 0;
  size_t ac_length = 0;
};

// Operation "1"/"01" gives 01, "51" gives 51, anything else 30.
int ucp_operation(std::string_view op);
ucp_frame ucp_build(int operation, bool numeric, std::string_view recipient, std::string_view originator,
                    std::string_view password, std::string_view message);
// Parses the text between STX and ETX of an answer to `operation`: null and accepted for an ACK,
// the error text for a NACK, else a failure text.
const char* ucp_parse_response(int operation, std::string_view text, bool& accepted);

// Sends one message and reads the answer: null on success, else the failure text.
const char* ucp_transaction(sioObj& modem, std::string_view operation, bool numeric, std::string_view recipient,
                            std::string_view originator, std::string_view password, std::string_view message,
                            bool& accepted);
