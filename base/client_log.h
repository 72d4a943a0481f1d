// Log lines a client can cause with every request, before it has signed in (a malformed request, a
// login cookie that does not decrypt), without a line per request: a client looping on them must
// not roll the service log away, and must not go unseen either.
//
// The first occurrence of a condition (a fixed text: the line's title, not its values) from an
// address is written in full by the caller; the repeats after it are counted, and once per interval
// (60 s) a pair that repeated writes "<condition> repeated N times from <address> in the last S s"
// at the level of its first line. An interval without a repeat ends the pair's spell, so its next
// occurrence is written in full again; another condition or another address is written at once.
// 4096 pairs are told apart: a new one beyond them makes room by dropping the pair seen longest ago,
// whose count is written first. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class client_log_level { info, error };

// One occurrence of `condition` from `address`: true when the caller is to write its line now,
// false when it was counted.
bool client_log_first(std::string_view condition, std::string_view address, client_log_level level);

// The error line `text` of `condition`: within a client_log_scope counted by the scope's address
// (written when first), elsewhere written as it is.
void client_log_error(std::string_view condition, const std::string& text);

// Writes the summaries of intervals that have run out (the web server's tick calls it).
void client_log_tick();

// The interval in seconds (60 unless set) and a clean slate; the clock (steady seconds unless set,
// null: back to it). For tests.
void client_log_set_interval(uint32_t seconds);
void client_log_set_clock(int64_t (*now)());

// Names the client whose request this thread serves while it lives, for the base code below the
// web server that logs failures of that client's input (client_log_error).
class client_log_scope {
 public:
  explicit client_log_scope(const char* address);
  ~client_log_scope();
  client_log_scope(const client_log_scope&) = delete;
  client_log_scope& operator=(const client_log_scope&) = delete;

 private:
  const char* outer_;
};
