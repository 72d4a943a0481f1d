/*
 * Turns the settings' texts into numbers and dial strings for the telephone alerts, and supplies
 * their shared lock and console output. The number parsers accept null and read digits up to the
 * first other character.
 */
#include <strings.h>

#include <cstdio>
#include <ctime>

#include "service/alert_actions/alert_phone_actions.h"

std::mutex& alert_modem_lock() {
  static std::mutex m;
  return m;
}

unsigned alert_phone_port(const char* text) {
  if (!text) return 0;
  while ((*text >= 'A' && *text <= 'Z') || (*text >= 'a' && *text <= 'z')) ++text;
  unsigned port = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    port = port * 10 + unsigned(*text - '0');
    // Leaving at once also keeps the number from overflowing. "COM12" gives 12, "COM256" gives 0.
    if (port > 255) return 0;
  }
  return port;
}

alert_phone_line alert_phone_line_of(const char* baud, const char* bits, const char* parity) {
  alert_phone_line line;
  uint64_t rate = 0;
  // The limit is tested before each digit, so rate can pass 32 bits by one digit at most, which 64
  // bits hold easily. Such a rate becomes 0 below.
  for (const char* p = baud ? baud : ""; *p >= '0' && *p <= '9' && rate <= 0xFFFFFFFFu; ++p) rate = rate * 10 + unsigned(*p - '0');
  // The port object maps rates it does not support to 2400.
  line.baud = rate > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(rate);
  line.bits = bits && bits[0] == '7' && bits[1] == 0 ? 7 : 8;
  const char* p = parity ? parity : "";
  if (!strcasecmp(p, "8N1")) {
    line.bits = 8;
    line.parity = 0;
  } else if (!strcasecmp(p, "7E1")) {
    line.bits = 7;
    line.parity = 1;
  } else if (!strcasecmp(p, "Even")) {
    line.parity = 1;
  } else if (!strcasecmp(p, "Space")) {
    line.parity = 2;
  } else if (!strcasecmp(p, "Mark")) {
    line.parity = 3;
  } else if (!strcasecmp(p, "Odd")) {
    line.parity = 4;
  }
  return line;
}

unsigned alert_phone_attempts(const char* dialtries) {
  unsigned n = 0;
  // Stops once n passes 15, so long numbers cannot overflow: "200" is read as 2, then 20, and
  // gives 15.
  for (const char* p = dialtries ? dialtries : ""; *p >= '0' && *p <= '9' && n <= 15; ++p) n = n * 10 + unsigned(*p - '0');
  return n == 0 ? 1 : n > 15 ? 15 : n;
}

std::string alert_pager_numeric_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '-')) c = ' ';
    // "Call 555-1234!" becomes " 555-1234 ": the word and its blank shrink to one leading blank.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string alert_beeper_dial_string(bool tapi, std::string_view carrier, unsigned pauses, std::string_view text) {
  std::string out = tapi ? "T" : "";
  out += carrier;
  // With TAPI, carrier "555", two pauses and the text "12 a#" the result is "T555,,12#".
  out.append(pauses > 120 ? 120 : pauses, ',');
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') out += c;
  return out;
}

void alert_phone_say(const std::string& text) {
  std::printf("[%u] %s", static_cast<unsigned>(std::time(nullptr)), text.c_str());
  std::fflush(stdout);
}
