// A wait that tests may shorten through an environment variable.
//
// `seconds_from_text` answers the seconds a text gives when it is a number from 1 to `most`
// in plain digits (no sign, space, unit or leading zero), else 0.
// `seconds_setting` reads variable `name` (at each call; callers keep the answer in a static):
// unset gives `fallback` (`most` unless given); a valid number gives itself and is logged as a
// warning ("<what> <n> s (<name>)"); any other text gives `fallback` and is logged as an error.
#pragma once

#include <cstdint>

// Inline so that a program with a log of its own (the host agent) can read its setting with it.
inline uint32_t seconds_from_text(const char* text, uint32_t most) {
  if (!text || *text < '1' || *text > '9') return 0;  // nothing, a sign, a space or a leading zero
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > most) return 0;
  }
  return static_cast<uint32_t>(v);
}

uint32_t seconds_setting(const char* name, uint32_t most, const char* what, uint32_t fallback);
inline uint32_t seconds_setting(const char* name, uint32_t most, const char* what) {
  return seconds_setting(name, most, what, most);
}
