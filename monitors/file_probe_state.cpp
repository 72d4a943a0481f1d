/*
 * Supplies the claim that keeps two runs of one monitor apart, and the parsing and formatting
 * helpers that the probes share. A stateful probe calls mon_claim_state first, works on the text
 * it returns and writes through the same claim; the id leaves the shared set when the caller's
 * optional is destroyed. The other helpers keep nothing between calls.
 */
#include "monitors/file_probe_state.h"

#include <strings.h>

#include <charconv>
#include <mutex>
#include <set>

namespace {

std::mutex g_claims_lock;
std::set<int64_t> g_claims;  // guarded by g_claims_lock

}  // namespace

mon_state_claim::mon_state_claim(const xml_obj* settings) : file_(mon_open_state_file(settings)) {
  if (!file_.valid()) return;
  std::lock_guard<std::mutex> lock(g_claims_lock);
  // The insert reports false for an id already in the set, so a second claim stays unclaimed while
  // the first is held.
  claimed_ = g_claims.insert(file_.id()).second;
}

mon_state_claim::~mon_state_claim() {
  // Only the holder may erase: a refused claim that erased the id would let a third run in beside
  // the first.
  if (!claimed_) return;
  std::lock_guard<std::mutex> lock(g_claims_lock);
  g_claims.erase(file_.id());
}

std::string mon_setting(const xml_obj* settings, const char* path, bool* present) {
  const char* text = settings ? xml_get_text(settings, path, nullptr) : nullptr;
  if (present) *present = text != nullptr;
  return text ? std::string(text) : std::string();
}

bool mon_truth(std::string_view text) {
  return (text.size() == 4 && ::strncasecmp(text.data(), "true", 4) == 0) || (!text.empty() && text[0] == '1');
}

std::vector<std::string> mon_state_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Blank lines are kept, so a line's index stays its field number: "a\r\n\r\nb" gives a, an
    // empty line and b.
    size_t end = text.find('\n', start);
    size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool mon_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int64_t mon_text_int64(std::string_view text) {
  int64_t v = 0;
  // Parsing stops at the first character that is no digit, so "12x" gives 12; a value outside the
  // 64-bit range gives 0.
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() ? v : 0;
}

bool mon_compare_mode(std::string_view text, mon_compare& mode) {
  static constexpr std::pair<const char*, mon_compare> k_modes[] = {
      {"eq", mon_compare::eq}, {"neq", mon_compare::neq}, {"gte", mon_compare::gte},
      {"lte", mon_compare::lte}, {"gt", mon_compare::gt}, {"lt", mon_compare::lt}};
  for (const auto& [name, m] : k_modes) {
    // Equal lengths are required first, otherwise the text "gt" would match the start of "gte".
    if (text.size() == std::char_traits<char>::length(name) && ::strncasecmp(text.data(), name, text.size()) == 0) {
      mode = m;
      return true;
    }
  }
  return false;
}

bool mon_compare_met(mon_compare mode, int64_t value, int64_t limit) {
  switch (mode) {
    case mon_compare::eq: return value == limit;
    case mon_compare::neq: return value != limit;
    case mon_compare::gte: return value >= limit;
    case mon_compare::lte: return value <= limit;
    case mon_compare::gt: return value > limit;
    case mon_compare::lt: return value < limit;
  }
  return false;
}

std::string digits_grouped(int64_t value) {
  std::string digits = std::to_string(value);
  const size_t sign = digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, sign);
  const size_t n = digits.size() - sign;
  for (size_t i = 0; i < n; ++i) {
    // A comma goes in where a multiple of three digits is left: 12345 has n = 5, so it comes
    // before i = 2 and gives 12,345.
    if (i != 0 && (n - i) % 3 == 0) out += ',';
    out += digits[sign + i];
  }
  return out;
}

bool mon_claim_state(const xml_obj* settings, std::optional<mon_state_claim>& state, std::string& text,
                     monitor_result_buffer& result) {
  state.emplace(settings);
  if (state->ok() && state->file().read(text)) return true;
  mon_result_fail(result, MON_NO_STATE);
  return false;
}

bool mon_impersonate_cred(credential_logon& logon, const xml_obj* nv, monitor_result_buffer& result,
                          bool error_always) {
  logon.select(xml_find_child(nv, "cred"), true);
  int32_t code = 0;
  uint32_t win_error = 0;
  bool is_win_error = false;
  if (logon.impersonate(code, win_error, is_win_error)) return true;
  mon_result_fail(result, code);
  if (error_always || is_win_error) result.append(MON_METRIC_WIN_ERROR, double(win_error));
  return false;
}
