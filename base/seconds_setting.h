// A wait that tests may shorten through an environment variable.
//
// `seconds_from_text` answers the seconds a text gives when it is a number from 1 to `most`
// in plain digits (no sign, space, unit or leading zero), else 0.
// `seconds_setting` reads variable `name` (at each call; callers keep the answer in a static):
// unset gives `most`; a valid number gives itself and is logged as a warning
// ("<what> <n> s (<name>)"); any other text gives `most` and is logged as an error.
#pragma once

#include <cstdint>

uint32_t seconds_from_text(const char* text, uint32_t most);
uint32_t seconds_setting(const char* name, uint32_t most, const char* what);
