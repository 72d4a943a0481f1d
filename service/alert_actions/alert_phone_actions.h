// The telephone alert actions: a numeric pager dialled with the message digits (beeper), TAP and
// UCP paging over a dial-up modem or TAPI line, and short messages through a GSM phone on a COM
// port. Each follows the frame of alert_action_frame.h: missing settings give 101 before any
// equipment is touched, a message that did not get through 301 with why: the last failure text of
// the UCP centre or the GSM phone, else the failure the last dialogue ended with (a modem's answer
// such as "NO CARRIER", a time-out) when there is one.
//
// One process-wide modem lock is held from the creation of a modem, port or line object until it
// is closed, so at most one telephone dialogue runs at a time; other alerts wait behind it. With
// "test" in the content TAP, UCP and GSM make exactly one attempt and add the dialogue transcript
// to the result as "log" (comm_transcript_tree.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/xml.h"

void alert_beeper(xml_obj* action, xml_obj* content, xml_obj* result);       // 1000004
void alert_tap_text(xml_obj* action, xml_obj* content, xml_obj* result);     // 1000003
void alert_tap_numeric(xml_obj* action, xml_obj* content, xml_obj* result);  // 1000002
void alert_ucp_text(xml_obj* action, xml_obj* content, xml_obj* result);     // 1000008
void alert_ucp_numeric(xml_obj* action, xml_obj* content, xml_obj* result);  // 1000009
void alert_gsm_text(xml_obj* action, xml_obj* content, xml_obj* result);     // 1000013

// Shared by the six actions.
std::mutex& alert_modem_lock();

// The COM port number of a "port" text: leading letters skipped, the digits read; 0 when there
// are none or the number is outside 1-255.
unsigned alert_phone_port(const char* text);

// Line settings of "baud", "bits" and "parity": "7" bits gives 7, anything else 8; parity codes
// None 0 (also unknown), Even 1, Space 2, Mark 3, Odd 4; "8N1" and "7E1" override the bits.
struct alert_phone_line {
  uint32_t baud = 2400;
  uint32_t bits = 8;
  uint32_t parity = 0;
};
alert_phone_line alert_phone_line_of(const char* baud, const char* bits, const char* parity);

// Attempts of "dialtries": 0 (or no number) makes 1, above 15 makes 15.
unsigned alert_phone_attempts(const char* dialtries);

// The numeric pager text: every character but digits, dashes and blanks becomes a blank and runs
// of blanks become one.
std::string alert_pager_numeric_text(std::string_view text);

// The beeper's dial string: "T" with TAPI, the carrier number, `pauses` commas (at most 120), then
// the digits, "*" and "#" of the text in their order.
std::string alert_beeper_dial_string(bool tapi, std::string_view carrier, unsigned pauses, std::string_view text);

// "[<seconds since 1970>] <text>" on standard output, flushed.
void alert_phone_say(const std::string& text);
