// Result codes and their explanation texts.
//
// A result code is the signed 32-bit outcome of a probe run (metric 1 of its result buffer), an alert
// action or a protocol client. Codes run in blocks: -1 to 87 (connection, protocol, content and
// probe outcomes), 101 to 251 without 147 (configuration, credential, threshold and counter
// outcomes), 300 to 323 (alert delivery and printer states), 330 to 345 (further threshold
// outcomes). The texts are the system's own wording, shown by pages, status and alert texts and
// kept byte for byte, odd punctuation included.
//
// Pure: no state, no locks; any thread.
// The texts belong to the service core and the probes; they live with the monitor model that shows them.
#pragma once

#include <cstdint>

// The code's text, or "unknown error" for a code without one. Never null; a constant, not freed.
const char* monitor_result_text(int32_t code);
