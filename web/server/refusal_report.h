// Peers refused by the address ranges, reported without a line per refusal: a hostile or
// misconfigured client retrying in a loop must not flood the console and the logs.
//
// The first refusal of a spell prints its own line (the caller's text) and the log line
// "connection refused"; the refusals after it are counted, and once per interval (60 s) the count
// is printed with the number of addresses it came from ("[t] ip address lockout: N more refused
// from K addresses in the last S s"). An interval without a refusal ends the spell with one line
// ("[t] ip address lockout: no refusals for S s; N refused since [t0]"); the next refusal starts a
// new one. Connections and SNMP traps are two spells of their own. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

enum class refusal_kind { connection, trap };

// One refusal of `ip`; `first_line` (whole, with its line end) is printed when it starts a spell.
void refusal_report(refusal_kind kind, const std::string& ip, const std::string& first_line);
// Prints what an interval that has run out owes (the listener calls it every few seconds); the
// failed sign-ins' summaries (signin_report.h) and those of the other lines clients repeat
// (base/client_log.h) are written at the same tick.
void refusal_report_tick();
// The interval in seconds (60 unless set; for tests) and a clean slate.
void refusal_report_set_interval(uint32_t seconds);
// The steady seconds the spells are timed by (null: the steady clock; for tests).
void refusal_report_set_clock(int64_t (*steady_seconds)());
