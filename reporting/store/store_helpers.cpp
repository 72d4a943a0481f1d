/*
 * Gives the report store its settings, clock and paths, and helps it find program folders, load
 * XML and print durations. One process-wide settings object feeds the clock, the store paths and
 * the search for the monitoring folder. Each call reads it afresh and without a lock, so it should
 * be filled in before other threads use these functions.
 */
#include "reporting/store/store_helpers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/file_obj.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "reporting/store/store_settings.h"

namespace rptstore {

store_options& store_settings() {
  static store_options o;
  return o;
}

uint32_t store_now() {
  uint32_t (*f)() = store_settings().now;
  return f ? f() : static_cast<uint32_t>(std::time(nullptr));
}

std::string store_path(const std::string& name) {
  std::string folder = store_settings().program_folder;
  if (folder.empty()) folder = ".";
  // Either separator at the end is accepted, so none is doubled: "." and "dbstore" give
  // ".\dbstore".
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + name;
}

xml_ptr read_xml_file(std::string_view path) {
  file_obj f;
  if (!f.open(path, file_obj::hint_random, file_obj::mode_read, file_obj::share_read)) return nullptr;
  const uint64_t size = f.size();
  if (size == ~0ull || size > 0x800000) return nullptr;
  // The extra zero byte ends the text, since the parser gets a pointer without a length; an empty
  // file reaches it as an empty string.
  std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
  if (size && !file_read_all(f, text.data(), static_cast<uint32_t>(size))) return nullptr;
  return xml_ptr(xml_parse(text.data()));
}

bool service_image_folder(std::string_view name, std::string& folder) {
  std::unique_ptr<platform::service_manager> services = platform::open_service_manager();
  platform::service_config cfg;
  if (!services || services->query_config(name, cfg) != 0 || cfg.argv.empty()) return false;
  const std::string& program = cfg.argv.front();
  const size_t cut = program.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  // A separator at position 0 is kept, so "/prog" gives "/" and not an empty folder; "/opt/a/prog"
  // gives "/opt/a".
  folder = program.substr(0, cut == 0 ? 1 : cut);
  return true;
}

bool monitoring_service_folder(std::string& folder) {
  const std::string own = store_settings().program_folder.empty() ? "." : store_settings().program_folder;
  std::string program;
  struct stat st {};
  if (platform::native_path(own + "\\kxservice", program) == 0 && ::stat(program.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    folder = own;
    return true;
  }
  // `folder` is written only on success, so a failed first lookup leaves it untouched for the
  // second.
  return service_image_folder("KestrixSrv", folder) || service_image_folder("Kestrix7", folder);
}

// Only the characters of `s` are lowered, so an upper-case letter in `tail` never matches.
bool ends_with_nocase(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

void append_duration_text(MemQ& q, uint64_t seconds, const char* prefix) {
  if (prefix) q.append_str(prefix);
  // Units written out ("12 min 26 s"): "12:26s" reads as a time of day. The largest unit comes
  // first; the parts below the last non-zero one are left out.
  const uint64_t parts[4] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
  const char* const units[4] = {" d", " h", " min", " s"};
  // Zero parts between the two ends stay: 86460 s is {1, 0, 1, 0} and prints "1 d 0 h 1 min". For
  // 0 both indexes stop at 3, which leaves "0 s".
  int first = 0, last = 3;
  while (first < 3 && parts[first] == 0) ++first;
  while (last > first && parts[last] == 0) --last;
  for (int i = first; i <= last; ++i) {
    if (i > first) q.append(" ", 1);
    q.append_str(std::to_string(parts[i]).c_str());
    q.append_str(units[i]);
  }
}

}  // namespace rptstore
