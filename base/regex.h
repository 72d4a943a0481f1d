// The system's own regular-expression engine: a byte-oriented pattern language compiled into one
// relocatable block, run by a backtracking matcher.
//
// Program (`regex_program`): one heap block from regex_compile, owned by the caller and released with
// regex_free (plain free). It holds no pointers: every internal reference is an offset or an index,
// so a byte copy of regex_program_size bytes anywhere in memory (any alignment) runs the same. The
// struct below is the 300-byte header; read its fields directly only on a 4-byte aligned copy.
// A program whose error is not 0 matches nothing; callers test `error` after compiling.
//
// Texts are bytes (start pointer + length, no terminator needed); letters, digits and word
// characters are the ASCII ones, `\s` is space and tab only.
//
// Matching keeps its backtracking state on an explicit heap stack (no machine recursion) and is
// bounded by a step budget: when it runs out the call answers "no match", regex_match_status
// answers regex_step_limit and platform::last_error() is ERROR_TIMEOUT.
//
// Thread-safety: a program is read-only once compiled; any number of threads may match with it at
// once. Each call keeps its own state and takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class MemQ;
struct item_stack;

// Compile flags (the same 16-bit word carries the pattern's own inline changes while compiling).
enum : uint16_t {
  rx_icase = 0x0100,        // letters match either case
  rx_multiline = 0x0200,    // ^ and $ also at line starts / before line ends
  rx_dotall = 0x0400,       // . also matches newline
  rx_extended = 0x0800,     // blanks skipped and # comments outside sets
  rx_no_analysis = 0x1000,  // skip first-character map, anchoring, repeat marks and rewrites
  rx_lenient = 0x4000,      // tolerate most syntax errors
};

// Compile errors (the header's error field).
enum : int32_t {
  rx_ok = 0,
  rx_err_no_pattern = -1,          // null pattern
  rx_err_trailing_backslash = -2,  // backslash at the very end
  rx_err_nothing_to_repeat = -3,   // quantifier with nothing before it
  rx_err_paren = -4,               // unbalanced parentheses, unclosed (?# comment, (?< at the end
  rx_err_group_syntax = -5,        // (?( (?{ unknown (? or (?< construct, second - in flags
  rx_err_set = -6,                 // set not closed by ]
  rx_err_range = -7,               // range end below its start
  rx_err_brace = -8,               // { not closed by } after its numbers
  rx_err_lookbehind = -9,          // look-behind alternative without a fixed length
  rx_err_too_long = -10,           // pattern of 256 characters or more (never compiled)
};

// Longest pattern compiled; longer ones answer rx_err_too_long.
constexpr size_t regex_max_pattern = 255;

struct regex_program {
  int32_t error;           // 0 when compiled, else one of rx_err_*
  int32_t groups;          // capturing groups
  uint16_t flags;          // compile flags as given
  uint8_t first[256];      // first[c] != 0 when a match may begin with byte c
  uint8_t anchored;        // a match can only begin at the text start
  uint8_t spare;
  int32_t subprog_offset;  // sub-program table: one int32 per sub-program (offset within the code)
  int32_t subprog_size;
  int32_t repmark_offset;  // repeat-mark table: one int32 per sub-program
  int32_t repmark_size;
  int32_t code_offset;     // always 300
  int32_t code_size;
  int32_t data_offset;     // literal strings, character lists and maps, skip tables
  int32_t data_size;
};
static_assert(sizeof(regex_program) == 300, "the program header is 300 bytes");

// One capture: {start, length, index}. Index 0 is the whole match, g+1 capturing group g; a group
// that took no part in the match is {null, 0, index}.
struct regex_capture {
  const char* start;
  int32_t length;
  int32_t index;
};

// Compiles a zero-terminated pattern. Never answers null (allocation failure throws
// std::bad_alloc). Errors are in the header; an erroneous program is a bare 300-byte header.
regex_program* regex_compile(const char* pattern, uint16_t flags);
// Releases a program from regex_compile (null is fine).
void regex_free(regex_program* program);
// Bytes of the program block (the largest end of its sections, at least 300); 0 for null.
bool regex_program_size(const regex_program* program, uint32_t* size);
uint32_t regex_program_size(const regex_program* program);

struct regex_deleter {
  void operator()(regex_program* p) const noexcept { regex_free(p); }
};
using regex_ptr = std::unique_ptr<regex_program, regex_deleter>;

enum regex_status : int {
  regex_no_match = 0,
  regex_matched = 1,
  regex_step_limit = -1,  // the step budget ran out before an answer: treated as no match
};

// Steps (instructions run, characters scanned, backtracks) one search may take.
constexpr uint64_t regex_default_step_limit = 50'000'000;

// Finds the first match at or after `search` (trying every start up to search + len, or only the
// first for an anchored program). `text` is the start of the whole text: look-behind, ^, \A and the
// word tests look back as far as it. With `captures` (an item_stack of regex_capture, set up by the
// caller with element size sizeof(regex_capture)) it is emptied and, on a match, filled with one
// record per index 0..groups. False for a null program, text or search start.
bool regex_match_at(const regex_program* program, const char* text, const char* search, size_t len,
                    item_stack* captures);

// As regex_match_at, but copies up to `count` records into `out` (entries past the program's groups
// become {null, 0, 0}); `out` is left as it was when nothing matches.
bool regex_search(const regex_program* program, const char* text, const char* search, size_t len,
                  regex_capture* out, uint32_t count);

// The engine behind both: answers the status and fills up to `count` records of `out` on a match.
regex_status regex_match_status(const regex_program* program, const char* text, const char* search,
                                size_t len, regex_capture* out, uint32_t count,
                                uint64_t step_limit = regex_default_step_limit);

// Appends `text` to `out` with every match replaced by the expansion of `replacement`: \& the whole
// match, \N (N decimal, from 1) group N (nothing when it took no part or does not exist), other
// escapes as in patterns (\0 a zero byte, \n a newline, \xHH ...). An empty match copies the
// character after it and the scan goes on behind it. Does nothing when program, text or
// replacement is null. False when the step budget of one match ran out: the rest of the text is
// then copied unchanged. `unused` is kept for callers that pass it and has no effect.
bool regex_replace(const regex_program* program, MemQ& out, const char* text, size_t len,
                   const char* replacement, uint8_t unused = 0,
                   uint64_t step_limit = regex_default_step_limit);
