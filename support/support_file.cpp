#include "support/support_file.h"

#include "base/file_replace.h"
#include "base/local_time.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/program_usage.h"
#include "base/strutil.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/services.h"
#include "platform/temp_files.h"
#include "support/support_entries.h"
#include "support/support_secrets.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

namespace support {

namespace {

std::vector<std::string> files_matching(const std::string& folder, const char* pattern, bool files_only = true) {
  std::vector<platform::dir_entry> entries;
  std::vector<std::string> out;
  if (platform::list_directory(folder, entries) != 0) return out;
  for (const auto& e : entries) {
    if (files_only && (e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (pattern && !wildcard_match_nocase(e.name.c_str(), pattern)) continue;
    out.push_back(e.name);
  }
  return out;
}

bool exists(const std::string& path) { return platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES; }

// Program files are ELF images here.
bool is_program_file(const std::string& path) {
  const auto content = read_file_content(path);
  return content && content->size() >= 4 && content->compare(0, 4, "\x7f" "ELF") == 0;
}

void entry_with_content(MemQ& q, const std::string& path, const std::string& extra, bool contents) {
  write_file_entry(q, read_file_facts(path), path, extra);
  if (!contents) return;
  if (const auto content = read_file_content(path)) write_content_block(q, *content);
}

// A record file or config.xml: its text without secrets (support_secrets.h); a file that is no XML
// is named with "content(unreadable)" and carries none.
void settings_entry(MemQ& q, const std::string& path, const std::string& extra, bool contents) {
  const auto facts = read_file_facts(path);
  const auto bytes = facts && contents ? read_file_content(path) : std::nullopt;
  const auto text = bytes ? content_without_secrets(*bytes) : std::nullopt;
  write_file_entry(q, facts, path, extra + (bytes && !text ? " content(unreadable)" : ""));
  if (text) write_content_block(q, *text);
}

// A save a kill cut short leaves its temporary file (the support text, readable by its owner
// only) beside the program; the next run removes it. One whose writer still runs is its own.
void remove_leftover_saves() {
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(".", entries) != 0) return;
  for (const auto& e : entries) {
    pid_t pid = 0;
    if ((e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || !e.name.starts_with("~kxSupport-") ||
        !platform::temp_file_writer(e.name, pid))
      continue;
    if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    if (platform::delete_file(".\\" + e.name)) service_logger()->info("removed {}, left by an interrupted save", e.name);
  }
}

// The first stop signal that came, 0 for none.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop(int sig) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, sig);
}

// 128 + the signal, said on `out` and in the log (and kept in `said`), when a stop came; 0 otherwise.
int stopped(std::FILE* out, std::string& said) {
  const int sig = stop_signal.load();
  if (!sig) return 0;
  const char* by = sig == SIGINT ? "Ctrl-C (SIGINT)" : sig == SIGTERM ? "a TERM signal" : "the terminal's hang-up (SIGHUP)";
  const std::string what = std::string("stopped by ") + by + " before kxSupport.txt was saved; nothing was written.";
  std::fprintf(out, "\nkxsupport: %s\n", what.c_str());
  std::fflush(out);
  service_logger()->warn("{} (exit code {})", what, 128 + sig);
  said = what;
  return 128 + sig;
}

// The run up to its end; `said` gets what its last line on `out` tells.
int gather_and_save(std::FILE* in, std::FILE* out, std::string& said);

}  // namespace

void catch_support_stops() {
  struct sigaction stop {};
  stop.sa_handler = note_stop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no restart: the question's read ends at the stop
  // SIGINT or SIGHUP that its starter ignores (a background job, nohup) stays ignored.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    if (struct sigaction was {}; ::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
      ::sigaction(sig, &stop, nullptr);
}

std::optional<bool> ask_include_contents(std::FILE* in, std::FILE* out) {
  for (;;) {
    std::fputs("Do you want to include the content of your configured elements from this\nKestrix instance [Y\\N]? ", out);
    std::fflush(out);
    const int c = std::fgetc(in);
    if (c == EOF) return std::nullopt;
    if (c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n') return false;
    std::fputs("\n", out);
  }
}

std::string time_line(time_t now) {
  // The wall clock and offset of the zone the pages and the service's log show, not the C
  // library's rules: the support file tells the time of day those say.
  bool in_zone = false;
  const std::tm w = local_tm(now, &in_zone);
  if (!in_zone) return {};
  const long d = -w.tm_gmtoff;  // positive west of UTC
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long a = d < 0 ? -d : d;
  char buf[96];
  std::snprintf(buf, sizeof buf, "// Time[%s, %02d %s %04d %02d:%02d:%02d %s%02ld%02ld]", days[w.tm_wday], w.tm_mday,
                months[w.tm_mon], w.tm_year + 1900, w.tm_hour, w.tm_min, w.tm_sec, d < 0 ? "+" : "-", a / 3600,
                (a % 3600) / 60);
  return buf;
}

void collect_binaries(MemQ& q) {
  q.append("// Binaries:\r\n");
  for (const std::string& name : files_matching(".", nullptr)) {
    const std::string path = ".\\" + name;
    if (!is_program_file(path)) continue;
    const auto content = read_file_content(path);
    // Programs past the CRC's size limit are told apart by the build id the linker wrote.
    const bool crc = content && content->size() < 0x800000;
    write_file_entry(q, read_file_facts(path), name,
                     describe_version(content) + (crc ? describe_crc(content) : describe_build_id(content)));
  }
}

void collect_critical_logs(MemQ& q) {
  q.append("// CriticalLogs:\r\n");
  const std::string path = ".\\logs\\kxfatal.log";
  const auto content = read_file_content(path);
  if (!content) return;
  write_file_entry(q, read_file_facts(path), path);
  write_content_block(q, *content);
}

void collect_config_file(MemQ& q, bool contents) {
  q.append("// Config:\r\n");
  settings_entry(q, ".\\config.xml", {}, contents);
}

void collect_config_folders(MemQ& q, bool contents) {
  for (const char* folder : {".\\config\\", ".\\config\\groups\\", ".\\config\\monitors\\", ".\\config\\alerts\\",
                             ".\\config\\profiles\\", ".\\config\\reports\\", ".\\config\\maints\\",
                             ".\\config\\rtemplates\\", ".\\config\\filters\\"}) {
    const bool db_flags = std::strcmp(folder, ".\\config\\monitors\\") == 0 && exists(".\\db");
    for (const std::string& name : files_matching(folder, "*.x")) {
      const std::string id = name.substr(0, name.rfind('.'));
      std::string extra;
      if (read_file_facts(".\\state\\" + id + ".state")) extra += " state(true)";
      if (db_flags) {
        extra += " db7(";
        for (const std::string& db : {".\\db\\" + id + ".kxdb", ".\\db\\indexed\\" + id + ".kxdb",
                                      ".\\db\\indexed\\" + id + ".kxix"})
          extra += exists(db) ? "y" : "n";
        extra += ")";
      }
      settings_entry(q, folder + name, extra, contents);
    }
  }
}

void collect_states(MemQ& q, bool contents) {
  q.append("// States:\r\n");
  for (const std::string& name : files_matching(".\\state\\", "*.state")) entry_with_content(q, ".\\state\\" + name, {}, contents);
}

void collect_templates(MemQ& q) {
  q.append("// Templates:\r\n");
  for (const std::string& name : files_matching(".\\internal\\templates\\", "*.t"))
    entry_with_content(q, ".\\internal\\templates\\" + name, {}, false);
}

void collect_db_files(MemQ& q) {
  for (const char* folder : {".\\dbtmp\\", ".\\dbstore\\"}) {
    q.append(std::strcmp(folder, ".\\dbtmp\\") == 0 ? "// DBTemp:\r\n" : "// DBStore:\r\n");
    for (const std::string& name : files_matching(folder, nullptr)) entry_with_content(q, folder + name, {}, false);
  }
}

int support_run(std::FILE* in, std::FILE* out) {
  std::string said;
  const int rc = gather_and_save(in, out, said);
  // A screen that did not take the run's texts (closed, a full disk, a reader that went away) has
  // not told the person how it ended: standard error and the log say it instead.
  std::string unsent;
  const int code = output_delivered("kxsupport", "the screen's text (" + said + ")", rc, &unsent, out);
  if (!unsent.empty()) service_logger()->error("{}", unsent);
  return code;
}

namespace {

int gather_and_save(std::FILE* in, std::FILE* out, std::string& said) {
  std::fputs("Kestrix Support Diagnostic and Information Collection Tool\n\n", out);
  std::fputs("This diagnostic utility will create a text file designed to supply\nKestrix support with details about "
             "your installation that can speed\nup the trouble shooting process.\n\n",
             out);
  const std::optional<bool> answer = ask_include_contents(in, out);
  if (const int rc = stopped(out, said)) return rc;
  // Taking N for a question nobody answered would pass a file the administrator did not choose.
  if (!answer) {
    const int error = std::ferror(in) ? errno : 0;
    const std::string what = std::string("the question was not answered: standard input ") +
                             (error ? "could not be read (" + std::string(std::strerror(error)) + ")" : "ended") +
                             "; nothing was written.";
    std::fprintf(out, "\nkxsupport: %s\n", what.c_str());
    std::fflush(out);
    service_logger()->error("{} (exit code 1)", what);
    said = what;
    return 1;
  }
  const bool contents = *answer;
  MemQ q;
  q.append("--- KESTRIX7SUPPORTFILE[BEGIN] ---\r\n// ---\r\n");
  auto progress = [&](const char* text) {
    std::fputs(text, out);
    std::fflush(out);
  };
  // Between two sections a stop ends the run; nothing is written before the save.
  int rc = 0;
  auto section = [&](const char* text) {
    if (!rc) rc = stopped(out, said);
    if (!rc) progress(text);
    return rc == 0;
  };
  if (section("Enumerating Environment...\r")) {
    auto manager = platform::open_service_manager();
    collect_environment(q, manager.get());
    q.append("// ---\r\n");
  }
  if (section("Enumerating Binaries...   \r")) {
    collect_binaries(q);
    q.append("// ---\r\n");
  }
  if (section("Enumerating Logs...       \r")) {
    collect_critical_logs(q);
    q.append("// ---\r\n");
  }
  if (section("Enumerating Config...     \r")) {
    collect_config_file(q, contents);
    collect_config_folders(q, contents);
    q.append("// ---\r\n");
  }
  if (section("Enumerating State...     \r")) {
    collect_states(q, contents);
    q.append("// ---\r\n");
  }
  if (section("Enumerating Templates...  \r")) collect_templates(q);
  if (section("Enumerating Database Files...  \r")) collect_db_files(q);
  if (rc || (rc = stopped(out, said))) return rc;
  q.append("--- KESTRIX7SUPPORTFILE[END] ---\r\n");
  progress(("\rSaving..." + std::string(36, ' ') + "\r").c_str());
  remove_leftover_saves();
  // Readable by its owner alone: it describes the installation, and with Y holds its settings.
  char cwd[1024];
  // Shown escaped: a control character in the folder's name neither breaks a line of the screen or
  // the log nor reaches the terminal as an escape sequence.
  const std::string where =
      ::getcwd(cwd, sizeof cwd) ? log_line_escape(std::string(cwd) + "/kxSupport.txt") : "kxSupport.txt";
  if (file_replace(".\\kxSupport.txt", q, true)) {
    progress("\rCorrectly Saved: kxSupport.txt\n");
    service_logger()->info("the support file {} was saved, {} the contents of the configuration files", where,
                           contents ? "with" : "without");
    said = where + " was saved";
    return 0;
  }
  std::string why = platform::win32_error_message(platform::last_error());
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
  progress(("\rFailed to Save: kxSupport.txt (" + where + ": " + why + ")\n").c_str());
  service_logger()->error("the support file {} could not be saved: {}", where, why);
  said = where + " could not be saved: " + why;
  return 1;
}

}  // namespace

}  // namespace support
