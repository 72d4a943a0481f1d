// String and value helpers of the base library.
//
// Texts are 8-bit, zero-terminated UTF-8 (the system's "ANSI" code page on Linux). Operations that
// answer a new text answer an `sz_ptr`: the text is allocated with malloc and freed by the pointer, so
// it can also be handed to anything that adopts malloc'd texts (the XML tree, `MemQ` readers).
// The in-place editors change the caller's buffer and answer positions inside it. Everything here is
// stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

class MemQ;
class BitQ;
struct typed_value;

struct sz_free {
  void operator()(char* p) const noexcept { std::free(p); }
};
// An owned, malloc'd, zero-terminated text.
using sz_ptr = std::unique_ptr<char, sz_free>;

// The byte with A-Z made a-z, every other byte as it is (the folding strcasecmp does on keys).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A malloc'd copy of text (null for null), of n bytes of it (terminator added), or of an empty text.
sz_ptr sz_dup(const char* text);
sz_ptr sz_dup(const char* text, size_t n);
sz_ptr sz_empty();

// ---- Conversions and building ------------------------------------------------------------------

// The code point of the UTF-8 sequence at p (p < end), advancing p past it. An invalid, overlong or
// surrogate sequence yields its first byte as a Latin-1 code point and advances by one byte.
uint32_t utf8_next(const unsigned char*& p, const unsigned char* end);

// UTF-16 form of a UTF-8 text (what the designed COM string held); invalid bytes are taken as
// Latin-1. Null gives an empty string.
std::u16string sz_to_bstr(const char* text);
std::u16string sz_to_wide(const char* text);
// a followed by b; null is taken as empty.
sz_ptr sz_concat(const char* a, const char* b);
// Every occurrence of pattern (compared ignoring ASCII case) replaced, left to right, without
// rescanning the replacement. An empty or null pattern leaves the text as it is.
sz_ptr sz_replace_nocase(const char* text, const char* pattern, const char* replacement);
// 2 x n upper-case hexadecimal digits; null for null bytes.
sz_ptr hex_encode(const void* bytes, size_t n);
// Text form of a typed value: see the table in the implementation. Null for null or unknown types.
sz_ptr variant_to_text(const typed_value* v, bool raw, bool allow_line_breaks);

// ---- In-place editing (answers the new end of the text) -----------------------------------------

char* sz_trim(char* text);                          // spaces and tabs at both ends
char* sz_squeeze_char(char* text, char c);          // runs of c become one c
void sz_replace_char(char* text, char from, char to);
char* sz_unquote(char* text);                       // "  \"ab\" " becomes "ab"
// Decodes %h and %hh to that byte and, unless keep_plus, '+' to a space; a '%' without a hex digit stays.
void url_decode(char* text, bool keep_plus);

// ---- Scanning (answers positions in the text; "the end" is its terminating zero) ----------------

// Copies the characters before the first delimiter (at most size - 1) to out, zero-terminated, skips
// the rest of an over-long token and answers the position of the delimiter or of the end.
const char* sz_token(const char* text, char* out, const char* delimiters, size_t size);
const char* sz_find(const char* text, const char* pattern);        // first occurrence, or the end
const char* sz_find_after(const char* text, const char* pattern);  // just after it, or the end
// Last occurrence within the first length characters (-1: the whole text), or the end of those.
const char* sz_rfind(const char* text, const char* pattern, ptrdiff_t length = -1);
const char* sz_rfind_after(const char* text, const char* pattern, ptrdiff_t length = -1);
const char* sz_skip_blanks(const char* text);                      // past spaces and tabs
// First ',', '(' or ')' outside double quotes (a backslash in quotes takes the next byte), or the end.
const char* sz_skip_arg(const char* text);
// Reads one possibly escaped character (\0 \xH \xHH \f \n \r \t \v, any other escaped byte
// literally) and advances the cursor.
char sz_unescape_char(const char*& cursor);

// ---- Numbers and addresses -----------------------------------------------------------------------

uint32_t hex_to_u32(const char* text);  // optional 0x, at most 8 digits; 0 when none
uint64_t hex_to_u64(const char* text);  // optional 0x, at most 16 digits
bool is_ipv4_address(const char* text);
// Four decimal numbers, the first in the lowest byte (network order in memory). end, when given,
// points behind the digits of the last number.
uint32_t parse_ipv4(const char* text, const char** end = nullptr);
// Writes value right-aligned with decimals fraction digits into width characters plus a terminating
// zero (buffer holds width + 1 bytes). False when the number, its point or sign does not fit.
bool format_fixed(char* buffer, int width, double value, int decimals);

// Decimal integers: an optional '-' and at least one digit, nothing else. False when the text is
// not such a number or does not fit the type (never a silently wrapped value).
bool sz_to_int64(const char* text, int64_t& out);
bool sz_to_uint64(const char* text, uint64_t& out);

// ---- Matching --------------------------------------------------------------------------------------

// Whole-text match: * ? [set] [^set] \1 (one or more digits) \n \r \t \xHH \c.
bool wildcard_match(const char* text, const char* pattern);
bool wildcard_match_nocase(const char* text, const char* pattern);  // letters ignore case; sets exact

// ---- Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks) -----------------------------

// n = -1 encodes up to the terminating zero.
sz_ptr base64_encode(const void* bytes, ptrdiff_t n);
// Appends the Base64 form of the bytes of a bit queue (consumed) to out.
void base64_encode_to(MemQ& out, BitQ& in);
// Skips leading spaces and tabs, decodes the Base64 characters that follow (stopping at the first
// other character, '=' included) into out and zero-terminates it. size is the whole buffer including
// the terminator: at most size - 1 bytes are decoded. Answers the number of bytes decoded.
size_t base64_decode(const char* text, void* out, size_t size);

// A size for a person: "512 bytes", "1.5 KB", "12 MB", "229.9 GB" (units of 1024; three digits
// at most before the unit, one decimal below ten).
std::string byte_size_text(uint64_t bytes);
