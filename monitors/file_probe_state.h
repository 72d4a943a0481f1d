// Shared pieces of the file, file property and folder probes: the one-run-at-a-time claim on a
// monitor's state file, the small text readers of their settings and state lines, and the
// comparison modes of their thresholds.
//
// Linux has no share modes, so the claim stands in for the exclusive open of the state file: the
// monitor id is kept in a process-wide set (guarded by its own mutex) while a run holds it, and a
// second claim of the same id fails. Everything else is stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.h"
#include "config/credential_logon.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"

class mon_state_claim {
 public:
  // Claims the state file of the settings' monitor; ok() false when id 0 or already claimed.
  explicit mon_state_claim(const xml_obj* settings);
  ~mon_state_claim();
  mon_state_claim(const mon_state_claim&) = delete;
  mon_state_claim& operator=(const mon_state_claim&) = delete;

  bool ok() const { return claimed_; }
  const mon_state_file& file() const { return file_; }

 private:
  mon_state_file file_;
  bool claimed_ = false;
};

// For a stateful run: claims the monitor's state file and reads it into `text`; false, with 139
// in the result, when it cannot be claimed or read.
bool mon_claim_state(const xml_obj* settings, std::optional<mon_state_claim>& state, std::string& text,
                     monitor_result_buffer& result);
// Impersonates the "cred" of `nv`; false with the failure code in the result, and the system error
// as entry 9 (always, or only when the failure was a system error).
bool mon_impersonate_cred(credential_logon& logon, const xml_obj* nv, monitor_result_buffer& result,
                          bool error_always);

// The settings text at the path, "" when missing; `present` tells whether the value exists.
std::string mon_setting(const xml_obj* settings, const char* path, bool* present = nullptr);
// True for "true" in any letter case or a text beginning with '1'.
bool mon_truth(std::string_view text);
// The text split at "\n" with one trailing "\r" of each line dropped (text after the last "\n" is
// a line; an empty text has no lines).
std::vector<std::string> mon_state_lines(std::string_view text);
// Decimal digits only (at least one).
bool mon_all_digits(std::string_view text);
// Signed 64-bit decimal, 0 when not a number.
int64_t mon_text_int64(std::string_view text);

// A threshold comparison mode ("eq", "neq", "gte", "lte", "gt", "lt" in any case); false for an
// unknown mode.
enum class mon_compare { eq, neq, gte, lte, gt, lt };
bool mon_compare_mode(std::string_view text, mon_compare& mode);
bool mon_compare_met(mon_compare mode, int64_t value, int64_t limit);

// Decimal digits grouped by three with ',' ("-1,234,567").
std::string digits_grouped(int64_t value);
