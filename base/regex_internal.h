// Instruction set and block layout shared by the regular-expression compiler and matcher.
// Not for other users: the program block's format is described here once.
//
// Code is a concatenation of sub-programs (0 = the whole pattern; every group body and every
// repeated item is one). Instructions have fixed sizes by opcode (low six bits of byte 0); bit 0x40
// marks instructions of a non-final alternative. Wider operands are unaligned little-endian-native
// int32/uint16 values read with memcpy, so a program runs from any address.
#pragma once

#include <cstdint>
#include <cstring>

namespace rxi {

enum : uint8_t {
  op_group = 0,          // 16: int32@4 sub-program, int32@8 group number or -1, uint16@12 flags
  op_end = 1,            // 8: int32@4 group number of the body or -1
  op_repeat_lazy = 2,    // 20: int32@4 item sub-program, int32@8 min, int32@12 max (-1 none), u8@16
  op_repeat = 3,         // 20: as op 2; u8@16 = 1 when the nested-repeat memo applies
  op_alt = 4,            // 2: end of an alternative that has a successor
  op_repeat_end = 5,     // 8: end of a repeated item
  op_char = 6,           // 2: byte 1 the character
  op_char_i = 7,         // 2: byte 1, either case
  op_string = 8,         // 8: int32@4 data offset of {int32 n, bytes}
  op_string_i = 9,       // 8
  op_charlist = 10,      // 8: int32@4 data offset of {int32 n, chars}
  op_any = 11,           // 8
  op_any_nonl = 12,      // 8
  op_assert = 13,        // 2: byte 1 the kind
  op_range = 14,         // 6: uint16@2 low, uint16@4 high
  op_charmap = 15,       // 8: int32@4 data offset of {int32 64, 32-byte map, 32 zero bytes}
  op_backref = 16,       // 8: byte 1 either case, int32@4 reference as written (group n-1)
  op_skip_to = 18,       // 8: byte 1 stop at newline, int32@4 data offset of {int32 256, 256 bytes}
  op_rest_of_line = 19,  // 20: byte 1 empty allowed
  op_rest = 20,          // 20: byte 1 empty allowed
  op_step_back = 21,     // 8: int32@4 characters
};

constexpr uint8_t alt_mark = 0x40;
constexpr uint8_t op_mask = 0x3f;

// Group flags (low byte of op 0's uint16 at 12).
enum : uint8_t {
  rxg_assert = 1,
  rxg_behind = 2,
  rxg_negative = 4,
  rxg_nocapture = 8,
  rxg_atomic = 16,
};

// Assertion kinds of op 13.
enum : uint8_t {
  as_text_start = 0,   // \A, ^
  as_line_start = 1,   // ^ multiline
  as_anchor = 2,       // \G
  as_word_start = 3,   // \<
  as_end_or_nl = 4,    // \Z, $
  as_text_end = 5,     // \z
  as_line_end = 6,     // $ multiline
  as_word_end = 7,     // \>
  as_boundary = 8,     // \b
  as_not_boundary = 9, // \B
};

constexpr int header_size = 300;

inline int op_size(uint8_t byte0) {
  static constexpr int8_t sizes[22] = {16, 8, 20, 20, 2, 8, 2, 2, 8, 8, 8,
                                       8,  8, 2,  6,  8, 8, -1, 8, 20, 20, 8};
  unsigned op = byte0 & op_mask;
  return op < 22 ? sizes[op] : -1;
}

inline int32_t rd32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t rd16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void wr32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Header field offsets.
enum : int {
  h_error = 0,
  h_groups = 4,
  h_flags = 8,
  h_first = 10,
  h_anchored = 266,
  h_subprog_off = 268,
  h_subprog_size = 272,
  h_repmark_off = 276,
  h_repmark_size = 280,
  h_code_off = 284,
  h_code_size = 288,
  h_data_off = 292,
  h_data_size = 296,
};

inline bool is_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline unsigned char to_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline unsigned char to_upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace rxi
