/*
 * Answers a template name in one of two ways: a variable by writing its value, a function by
 * evaluating its arguments and handing the texts to a helper here or to a shared formatter. Both
 * entry points return false for an unknown name with nothing written. They return true for a known
 * one even when unusable arguments or an unavailable fact leave the output untouched, so true does
 * not mean that text was produced. The helpers take a zone as an index into tz_zone_table, which
 * the entry points fill from the machine's zone or a given id. Nothing is cached here: clock and
 * machine facts are read at each call.
 */
#include "web/server/tpl_system_text.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/memq.h"
#include "base/timezone.h"
#include "base/timezone_table.h"
#include "base/xml.h"
#include "clients/mail_date.h"
#include "config/result_text.h"
#include "config/tpl_format.h"
#include "platform/logon.h"
#include "platform/machine_facts.h"
#include "web/server/tpl_arith.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_date_format.h"
#include "web/server/ubb_markup.h"
#include "web/server/web_listener.h"

namespace {

// False for an empty text and for a lone "-", so a true result means at least one digit. Length is
// not limited: a longer number than the type holds is clamped by the strtoll calls that follow.
bool all_digits(const std::string& s, bool allow_minus) {
  size_t i = allow_minus && !s.empty() && s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

void write_fmt_i64(MemQ& out, int64_t v) {
  // 24 bytes hold the longest value, a sign and 19 digits, with its terminator.
  char b[24];
  std::snprintf(b, sizeof b, "%" PRId64, v);
  out.append_str(b);
}

void write_u64(MemQ& out, uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%" PRIu64, v);
  out.append_str(b);
}

uint32_t now32() { return static_cast<uint32_t>(std::time(nullptr)); }

// Zone index of a zone id text (signed or unsigned decimal), or -1.
int zone_of_text(const std::string& text) {
  uint32_t id = 0;
  if (!tz_zone_id_parse(text.c_str(), id)) return -1;
  return tz_zone_by_id(id);
}

// The values index fn_names, so both lists must keep the same order. The static_assert catches
// only a differing count, not two swapped names.
enum fn { f_scale, f_math, f_date, f_rfc822date, f_toutc, f_tzopts, f_tzarray, f_tzdate, f_calcwidth, f_md5,
          f_snmpdesc, f_ubbs, f_errortext, f_end };
constexpr const char* fn_names[] = {"scale", "math", "date", "rfc822date", "toutc", "tzopts", "tzarray",
                                    "tzdate", "calcwidth", "md5", "snmpdesc", "ubbs", "errortext"};
static_assert(std::size(fn_names) == f_end);

// Compares the length first, because `name` need not end after n characters and strncasecmp alone
// would accept a prefix: "tzdate" with n = 2 must not match "tzdate". Case is ignored.
int find_name(const char* const* names, int count, const char* name, size_t n) {
  for (int i = 0; i < count; ++i)
    if (std::strlen(names[i]) == n && strncasecmp(names[i], name, n) == 0) return i;
  return -1;
}

// `known` is set apart from the output because a value may be empty: ".os_mdac" writes nothing yet
// is known. It is never reset here, so the caller starts it at false.
void write_fixed(MemQ& out, const char* name, size_t n, bool& known) {
  struct pair {
    const char* name;
    const char* value;
  };
  static constexpr pair fixed[] = {{".ver_major", "11"},   {".ver_minor", "2"}, {".ver_minor_mkt", "2.0"},
                                   {".ver_build", "110"},  {".ver_branch", "1"}, {".ver_debug", "false"},
                                   {".os_type", "Linux"},  {".os_servicepack", ""}, {".os_mdac", ""}};
  for (const pair& p : fixed)
    if (std::strlen(p.name) == n && strncasecmp(p.name, name, n) == 0) {
      out.append_str(p.value);
      known = true;
      return;
    }
}

}  // namespace

void tpl_rfc822_date(int zone, const char* time_text, bool has_time, const char* offset_text, MemQ& out) {
  // -1 stays when a time was given but is not plain digits; only a missing time means now.
  int64_t t = -1;
  if (!has_time) t = now32();
  else if (time_text && all_digits(time_text, false)) t = std::strtoll(time_text, nullptr, 10);
  int64_t offset = 0;
  // Only unsigned digits count as an offset; for null or any other text the zone supplies it, and
  // a zone that cannot be selected then ends the call with nothing written.
  if (offset_text && all_digits(offset_text, false)) {
    offset = std::strtoll(offset_text, nullptr, 10);
  } else {
    // The zone's offset at that time, so a date on either side of a daylight-saving change reads
    // its own wall clock; the current offset for times the calendar does not cover.
    tz_calendar cal;
    tz_date d;
    if (!tz_select(cal, zone)) return;
    // The range is tested before the cast, since 4294967296 would wrap to 0 and take the offset of
    // 1970. A time of -1 also fails it and falls through to the current offset.
    if (!(t > 0 && t <= UINT32_MAX && tz_break_down(cal, static_cast<uint32_t>(t), d)) &&
        !tz_break_down(cal, now32(), d))
      return;
    offset = d.offset;
  }
  // The offset of 0 is written "-0000" here.
  char b[mail_date_size];
  if (mail_format_date_at(b, t, offset, true)) out.append_str(b);
}

// Reads year/month/day and writes the time at which that day starts in the zone. "2024/3/15" gives
// the parts 2024, 3, 15 and passes month 2 and day 14, as tz_make_time counts both from 0. A
// missing day stays 0 and writes nothing.
void tpl_to_utc(int zone, const std::string& date, MemQ& out) {
  int parts[3] = {0, 0, 0};
  size_t start = 0;
  // After the last piece `start` is one past the size, which ends the loop before substr could
  // throw. A trailing slash leaves it equal to the size, which substr accepts as an empty piece,
  // read as 0.
  for (int i = 0; i < 3 && start <= date.size(); ++i) {
    size_t slash = date.find('/', start);
    if (slash == std::string::npos) slash = date.size();
    parts[i] = std::atoi(date.substr(start, std::min<size_t>(slash - start, 31)).c_str());
    start = slash + 1;
  }
  if (parts[0] < 1990 || parts[0] > 2035) return;
  // Month 0 or an empty month counts as January: "2024/0/5" is read as 2024/1/5.
  const int month = parts[1] == 0 ? 1 : parts[1];
  tz_calendar cal;
  uint32_t t = 0;
  if (month < 1 || month > 12 || parts[2] < 1 || !tz_select(cal, zone) ||
      !tz_make_time(cal, t, parts[0], month - 1, parts[2] - 1, 0, 0, 0))
    return;
  write_fmt_i64(out, t);
}

namespace {

// The option text of a zone as people on Linux name it: "Europe/Berlin (UTC+01:00)", with the
// zone's standard offset. The zone that keeps UTC all year is the one a machine set to UTC is
// given, so its text says so first: "UTC, Atlantic/Reykjavik (UTC+00:00)".
std::string zone_option_text(int index) {
  const tz_zone& z = tz_zone_table[index];
  // The table stores minutes west, hence the sign change: a bias of -330 becomes 330 and "+05:30".
  // The sign is written separately and abs taken, so 210 becomes "-03:30" without a second minus.
  const int east = -z.bias;  // minutes east of UTC
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", east < 0 ? '-' : '+', std::abs(east) / 60, std::abs(east) % 60);
  const std::string place = z.bias == 0 && z.first_dst < 0 ? std::string("UTC, ") + tz_zone_tz_names[index]
                                                            : std::string(tz_zone_tz_names[index]);
  return place + " (UTC" + offset + ")";
}

}  // namespace

// Writes `<option>` elements, or a script array of 'id;selected;name' strings. A selected_zone of
// -1 matches no index, so no entry is marked.
void tpl_zone_list(int selected_zone, bool as_array, MemQ& out) {
  if (as_array) out.append("[");
  // The options run from west to east, by name within one offset; the script array keeps the
  // table's order and names.
  std::vector<int> order(kTzZoneCount);
  // Indexed by zone, not by place in the list: sorting moves only `order`, and the comparison
  // looks texts up by zone index.
  std::vector<std::string> text(kTzZoneCount);
  for (int i = 0; i < kTzZoneCount; ++i) {
    order[i] = i;
    if (!as_array) text[i] = zone_option_text(i);
  }
  if (!as_array)
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      // The larger bias lies further west, so descending bias puts 480 before -60.
      if (tz_zone_table[a].bias != tz_zone_table[b].bias) return tz_zone_table[a].bias > tz_zone_table[b].bias;
      return text[a] < text[b];
    });
  for (int i : order) {
    const tz_zone& z = tz_zone_table[i];
    char id[16];
    std::snprintf(id, sizeof id, "%d", static_cast<int32_t>(z.id));
    if (as_array) {
      // Index 0 marks the first entry only because the array form leaves `order` unsorted; a
      // sorted array would need a position counter.
      if (i) out.append(",");
      out.append("'");
      out.append_str(id);
      out.append(i == selected_zone ? ";1;" : ";0;");
      out.append_str(z.std_name);
      out.append("'");
    } else {
      out.append("<option value=\"");
      out.append_str(id);
      out.append(i == selected_zone ? "\" selected>" : "\">");
      xml_escape_text(out, text[i].c_str());
      out.append("</option>");
    }
  }
  if (as_array) out.append("]");
}

// The first line starting with a blank sets the indent. With "    a" then "      b" it is 4,
// giving "a" and "  b". A tab counts as one character. The last line gets CR LF even without a
// line feed of its own, while a final line feed adds no extra empty line.
void tpl_snmp_description(const std::string& text, MemQ& out) {
  size_t indent = 0;
  bool found = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    std::string line = text.substr(pos, end - pos);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (!found && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      found = true;
      indent = line.find_first_not_of(" \t");
      // A line of blanks alone sets the indent to its whole length.
      if (indent == std::string::npos) indent = line.size();
    }
    // Stops at the first character that is not a blank, so a line indented less than the first
    // loses no text.
    size_t cut = 0;
    while (found && cut < indent && cut < line.size() && (line[cut] == ' ' || line[cut] == '\t')) ++cut;
    out.append(std::string_view(line).substr(cut));
    out.append("\r\n");
    pos = lf == std::string::npos ? text.size() : lf + 1;
  }
}

// Works strictly left to right: 1000, 200, "/2" gives 400, but 1000, "/2", 200 gives 300. A first
// part that is not digits is replaced by 800; later parts of neither form are skipped.
int64_t tpl_calc_width(int argc, const std::string* parts) {
  int64_t w = argc >= 1 && all_digits(parts[0], false) ? std::strtoll(parts[0].c_str(), nullptr, 10) : 800;
  for (int i = 1; i < argc; ++i) {
    const std::string& p = parts[i];
    if (!p.empty() && p[0] == '/') {
      int64_t d = std::strtoll(p.c_str() + 1, nullptr, 10);
      // "/0" and a slash without a number divide by 1, leaving the width as it is.
      w /= d == 0 ? 1 : d;
    } else if (all_digits(p, false)) {
      w -= std::strtoll(p.c_str(), nullptr, 10);
    }
  }
  return w < 0 ? 0 : w;
}

// Fixed values come first, then those read from the clock or the machine. The final else is the
// one place that returns false.
bool tpl_system_text_var(const char* name, size_t n, MemQ& out) {
  auto is = [&](const char* v) { return std::strlen(v) == n && strncasecmp(v, name, n) == 0; };
  bool known = false;
  write_fixed(out, name, n, known);
  if (known) return true;
  if (is(".now")) {
    write_u64(out, now32());
  } else if (is(".today")) {
    tz_calendar cal;
    uint32_t start = 0;
    if (tz_select(cal, tpl_local_zone()) && tz_day_start(cal, start, now32())) write_u64(out, start);
  } else if (is(".tzrule")) {
    const int z = tpl_local_zone();
    // A zone without a standard name is shown by its daylight-saving name.
    if (z >= 0) out.append_str(*tz_zone_table[z].std_name ? tz_zone_table[z].std_name : tz_zone_table[z].dst_name);
  } else if (is(".trapsenabled")) {
    out.append_str(snmp_trap_listener_active.load() ? "true" : "false");
  } else if (is(".res_cputype")) {
    std::string cpu;
    out.append_str(platform::cpu_model_name(cpu) && cpu.size() < 256 ? cpu.c_str() : "n/a");
  } else if (is(".res_cpunum")) {
    write_u64(out, platform::cpu_count());
  } else if (is(".res_cpuspeed")) {
    uint32_t mhz = 0;
    if (platform::cpu_mhz(mhz)) write_u64(out, mhz);
    else out.append_str("n/a");
  } else if (is(".res_cpuname")) {
    out.append(platform::computer_name().substr(0, 511));
  } else if (is(".res_runtime") || is(".res_runcpu") || is(".res_runavg")) {
    int64_t run = 0, cpu = 0;
    const bool have_run = platform::process_run_seconds(run) && run > 0;
    const bool have_cpu = platform::process_cpu_milliseconds(cpu) && cpu > 0;
    // Zero counts as not available, which also keeps the division for .res_runavg from dividing by
    // 0. That name needs both figures, the other two only their own.
    if (is(".res_runtime") ? !have_run : is(".res_runcpu") ? !have_cpu : !(have_run && have_cpu)) {
      out.append_str("n/a");
    } else if (is(".res_runtime")) {
      write_fmt_i64(out, run);
    } else if (is(".res_runcpu")) {
      write_fmt_i64(out, cpu);
    } else {
      char b[48];
      // Milliseconds are cut to whole seconds first: 90500 ms over 600 s is 90 / 600, written
      // "15.00".
      std::snprintf(b, sizeof b, "%.2f", static_cast<double>(cpu / 1000) / static_cast<double>(run) * 100.0);
      out.append_str(b);
    }
  } else if (is(".res_memphys") || is(".res_memphys_avail") || is(".res_memswap") || is(".res_memswap_avail")) {
    platform::memory_facts m;
    if (!platform::read_memory_facts(m)) out.append_str("n/a");
    else if (is(".res_memphys")) write_u64(out, m.physical);
    else if (is(".res_memphys_avail")) write_u64(out, m.physical_available);
    else if (is(".res_memswap")) write_u64(out, m.swap);
    else write_u64(out, m.swap_available);
  } else if (is(".res_instdrive")) {
    uint64_t free_bytes = 0;
    // Measures the file system of the current working directory, so the result follows the
    // directory the process runs in.
    if (platform::free_disk_bytes(".", free_bytes)) write_u64(out, free_bytes);
  } else if (is(".os_major") || is(".os_minor") || is(".os_build")) {
    uint32_t v[3] = {0, 0, 0};
    if (platform::kernel_version(v[0], v[1], v[2])) write_u64(out, v[is(".os_major") ? 0 : is(".os_minor") ? 1 : 2]);
  } else {
    return false;
  }
  return true;
}

// The name is looked up before the arguments are parsed, so an unknown name leaves the text at
// `paren` unchanged. Every argument is evaluated, used or not, one level deeper than this call.
bool tpl_system_text_call(const char* name, size_t n, char* paren, MemQ& out, tpl_context& ctx, int32_t depth) {
  const int f = find_name(fn_names, f_end, name, n);
  if (f < 0) return false;
  char* args[tpl_max_args];
  const int argc = tpl_parse_args(paren, args);
  std::string a[tpl_max_args];
  for (int i = 0; i < argc; ++i) a[i] = tpl_eval_arg(ctx, args[i], depth + 1);
  switch (f) {
    case f_scale:
      if (argc >= 2) format_value_with_unit(a[0].c_str(), &out, a[1].c_str(), argc >= 3 ? a[2].c_str() : nullptr);
      return true;
    case f_math:
      if (argc >= 1) tpl_eval_arith(out, a[0].c_str(), ctx, depth);
      return true;
    case f_date: {
      if (argc < 1) return true;
      uint32_t t = now32();
      // The signed step keeps the low 32 bits, so 3000000000 comes back unchanged where long has
      // 64 bits. Text that is no number gives 0, not the current time.
      if (argc >= 2) t = static_cast<uint32_t>(static_cast<int32_t>(std::strtol(a[1].c_str(), nullptr, 10)));
      tpl_format_date(a[0].c_str(), out, t);
      return true;
    }
    case f_rfc822date:
      tpl_rfc822_date(tpl_local_zone(), argc >= 1 ? a[0].c_str() : nullptr, argc >= 1,
                      argc >= 2 ? a[1].c_str() : nullptr, out);
      return true;
    case f_toutc:
      if (argc >= 1) tpl_to_utc(tpl_local_zone(), a[0], out);
      return true;
    case f_tzopts:
    case f_tzarray: {
      // An id that is not in the table leaves no option selected; the machine's zone stands in
      // only when the argument is missing or not a number. tzdate below falls back to it in both
      // cases.
      int zone = argc >= 1 && all_digits(a[0], true) ? zone_of_text(a[0]) : tpl_local_zone();
      tpl_zone_list(zone, f == f_tzarray, out);
      return true;
    }
    case f_tzdate: {
      if (argc < 1) return true;
      int zone = argc >= 3 && all_digits(a[2], true) ? zone_of_text(a[2]) : -1;
      if (zone < 0) zone = tpl_local_zone();
      tz_calendar cal;
      if (!tz_select(cal, zone)) return true;
      uint32_t t = 0;
      // A missing or unreadable date means now.
      if (argc < 2 || !tz_parse_date(cal, t, a[1])) t = now32();
      tz_format(cal, t, a[0], out);
      return true;
    }
    case f_calcwidth: write_fmt_i64(out, tpl_calc_width(argc, a)); return true;
    case f_md5: {
      if (argc < 1) return true;
      MD5 md5;
      md5.update(a[0].data(), a[0].size());
      md5.finalize();
      out.append(md5.hex_digest());
      return true;
    }
    case f_snmpdesc:
      if (argc >= 1) tpl_snmp_description(a[0], out);
      return true;
    case f_ubbs:
      if (argc >= 1) ubb_to_html(a[0], out);
      return true;
    case f_errortext:
      // A minus is accepted, so negative result codes have texts looked up too; anything else
      // writes nothing.
      if (argc >= 1 && all_digits(a[0], true)) out.append_str(monitor_result_text(static_cast<int32_t>(std::strtol(a[0].c_str(), nullptr, 10))));
      return true;
    default: return false;
  }
}
