// Small text helpers of the layer: ASCII case folding and an async-signal-safe number formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The text with A-Z folded to a-z; other bytes unchanged.
std::string ascii_lower(std::string_view s);
// Equal ignoring ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Decimal digits of `v`, zero-padded to at least `width`, into `out` (room for 24 bytes); answers
// the length. No allocation, no locale: safe inside a signal handler and after fork.
size_t format_uint(char* out, uint64_t v, size_t width = 1);

}  // namespace platform
