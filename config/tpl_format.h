// Value formatting of the page templates: a raw number with a unit becomes text under a small
// format language of fields in braces.
//
// `format_value_with_unit` reads a value given in an input unit, converts it to its base unit
// (milliseconds for times, bytes for sizes, MHz for processor speeds, bits for "mbits") and writes
// the format with every field replaced by the value in the field's unit:
//   - "{gb}", "{mins}", ... write the whole quotient and hand the remainder on to the next field;
//   - "{.02mb}", "{.1gb}", ... (a leading ".") write the rest as a real with that many decimals;
//   - leading fields whose quotient is zero are left out with the text after them, so
//     "{days}d {hours}h {mins}m {secs}s" of 61 seconds writes "1m 1s"; the last field always shows.
// Used by the template built-ins, the pages and the records' own status texts.
//
// Pure: no state, no locks; any thread.
// Owned by the template engine of the web server; kept here because the records' status texts use it.
#pragma once

class MemQ;

// Appends `format` to `out` with its fields filled from `value` (decimal text; not a number, a
// negative or an infinite value count as 0) read in the unit `unit` (first word, without case:
// "ms", "100ns", "bytes", "kb", "mb", "gb", "mhz", "ghz", "mbits"; null or any other word: seconds).
// Nothing when `out` or `format` is null.
void format_value_with_unit(const char* format, MemQ* out, const char* value, const char* unit);
