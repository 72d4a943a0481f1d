#include "configtool/first_run_unattended.h"

#include "base/error_text.h"
#include "base/file_replace.h"
#include "base/log_line.h"
#include "base/logger.h"
#include "base/program_usage.h"
#include "clients/rpt_link_proof.h"
#include "base/memq.h"
#include "configtool/config_app.h"
#include "configtool/default_config.h"
#include "configtool/defaults_page.h"
#include "configtool/first_run_finish.h"
#include "configtool/monitoring_service.h"
#include "configtool/prop_sheet.h"
#include "configtool/service_owner.h"
#include "configtool/setup_progress.h"
#include "configtool/user_store.h"
#include "configtool/xml_helper.h"
#include "platform/errors.h"
#include "platform/file.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kxconfig {

namespace {

constexpr const char* kConfigXml = "config.xml";
constexpr size_t kPasswordLength = 16;

// Letters and digits only, so the password can be typed and pasted anywhere; rejection sampling
// keeps every character equally likely.
bool random_password(std::string& out) {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  constexpr unsigned kLimit = 256 - 256 % kSize;
  out.clear();
  while (out.size() < kPasswordLength) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    for (unsigned char b : bytes)
      if (b < kLimit && out.size() < kPasswordLength) out.push_back(kAlphabet[b % kSize]);
    OPENSSL_cleanse(bytes, sizeof bytes);
  }
  return true;
}

// The one binding of a console installation: plain HTTP on the loopback address.
void set_console_binding(xml_obj* doc, uint16_t port) {
  CXmlHelper(doc).RemoveElements("server");
  xml_obj* server = xml_add_new_child(doc, "server");
  xml_add_value(server, "bind", "127.0.0.1");
  xml_add_value(server, "port", std::to_string(port).c_str());
  xml_add_value(server, "secure", "false");
}

// The report link's port of a new installation: 13789 when nothing holds it, else the first free
// one above it, so a second installation on the machine does not share the first one's link. A
// stopped installation's port cannot be seen here; the link's key keeps the two apart then.
uint16_t free_report_link_port() {
  for (uint32_t port = rpt_link_default_port; port < rpt_link_default_port + 200u; ++port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) break;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return static_cast<uint16_t>(port);
  }
  return rpt_link_default_port;
}

void set_report_link_port(xml_obj* doc, uint16_t port) {
  CXmlHelper(doc).RemoveElements("reportingsrv");
  xml_add_value(xml_add_new_child(doc, "reportingsrv"), "port", std::to_string(port).c_str());
}


void print_address(std::FILE* out) {
  const std::string url = web_interface_url();
  if (!url.empty()) std::fprintf(out, "Web interface: %s/\n", url.c_str());
}

// " - <reason>" of the step that failed last (the thread's last error), or nothing when none is known.
std::string cause() {
  const uint32_t e = platform::last_error();
  return e ? " - " + win32_error_text(e) : std::string();
}

// The first stop signal that came, 0 for none.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop(int sig) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, sig);
}

const char* signal_words(int sig) {
  switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "a TERM signal";
    case SIGHUP: return "the terminal's hang-up (SIGHUP)";
    default: return "a signal";
  }
}

// The setup's steps as its output names them, in their order.
enum setup_step { step_undo, step_keys, step_account, step_defaults, step_finish, step_guest, step_save };
constexpr const char* kStepWords[] = {
    "the removal of an interrupted setup's files",
    "the machine keys",
    "the administrator account",
    "this computer's default settings",
    "the default configuration with its certificate",
    "the guest account",
    "config.xml with the web server's binding",
};

std::string step_list(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    if (i == step_undo) continue;  // a step of the earlier setup's, not of this one
    if (!out.empty()) out += i + 1 == to ? " and " : ", ";
    out += kStepWords[i];
  }
  return out;
}

// The words and the code of a setup stopped before `next`; `marked` when its mark stands, so the
// next setup takes away what this one wrote below config.
int stopped(std::FILE* err, int next, bool marked) {
  const int sig = stop_signal.load();
  std::string what = std::string("stopped by ") + signal_words(sig) + " before " + kStepWords[next] + "; ";
  if (const std::string done = step_list(step_keys, next); !done.empty()) what += "done: " + done + "; ";
  what += "not done: " + step_list(next, step_save + 1) +
          ". The installation is not prepared: run \"kxConfig setup\" again to finish it" +
          (marked ? " (it first removes what this run wrote below config)." : ".");
  std::fprintf(err, "kxConfig setup: %s\n", what.c_str());
  std::fflush(err);
  service_logger()->warn("Setup: {} (exit code {})", what, 128 + sig);
  return 128 + sig;
}

int fail(std::FILE* out, const std::string& what) {
  std::fprintf(out, "kxConfig setup: %s\n", what.c_str());
  // Standard output that takes nothing (closed, a full disk, a reader gone) would hide why.
  if (std::fflush(out) != 0 || std::ferror(out)) std::fprintf(stderr, "kxConfig setup: %s\n", what.c_str());
  service_logger()->error("Setup: {}", what);
  return 1;
}

}  // namespace

void catch_setup_stops() {
  struct sigaction stop {};
  stop.sa_handler = note_stop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
}

bool unattended_answers_from_environment(unattended_answers& answers, std::string& why) {
  if (const char* port = std::getenv("KX_WEB_PORT"); port && *port) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(port, &end, 10);
    if (*end != '\0' || port[0] < '0' || port[0] > '9' || n < 1 || n > 65535) {
      why = "KX_WEB_PORT must be a port number from 1 to 65535, not \"" + std::string(port) + "\".";
      return false;
    }
    answers.web_port = static_cast<uint16_t>(n);
  }
  if (const char* password = std::getenv("KX_ADMIN_PASSWORD"); password && *password) answers.password = password;
  return true;
}

int run_unattended_first_run(config_app& app, const unattended_answers& answers, std::FILE* out) {
  // One preparation per folder: a second beside it would add its own administrator and defaults to
  // the first one's.
  if (preparation_runs_elsewhere()) return fail(out, kPreparationRunsText);
  if (installation_prepared(app)) {
    // Prepared is not usable when its config.xml is damaged: the service does not start on it.
    bool failed = false;
    if (!app.m_pConfigXml) app.LoadConfigXml(failed);
    if (!app.m_pConfigXml)
      return fail(out, "the installation is prepared, but its config.xml cannot be read (" +
                           (app.config_xml_unread.empty() ? std::string("it is damaged or cannot be opened")
                                                          : app.config_xml_unread) +
                           "), and the monitoring service does not start on it. Nothing was changed: repair "
                           "config.xml or restore it from a backup with kxrestore.");
    std::fprintf(out, "kxConfig setup: the installation is prepared already; nothing was changed.\n");
    print_address(out);
    std::string unsent;
    const int rc = output_delivered("kxConfig setup", "that the installation is prepared already", 0, &unsent, out);
    if (!unsent.empty()) service_logger()->error("Setup: {}", unsent);
    return rc;
  }
  service_logger()->info("Setup: preparing the installation with the first run's defaults.");
  app.m_bFirstRunMode = true;
  app.m_params = {kSetupWord};
  // A stop noted meanwhile ends the run here, between two steps.
  const auto stop_at = [](int next, bool marked) { return stop_signal.load() ? stopped(stderr, next, marked) : 0; };
  // A setup that was interrupted (killed, Ctrl-C, its terminal closed) left its mark: what it wrote
  // below config goes, and this run prepares the folder whole.
  if (setup_unfinished()) {
    if (const int rc = stop_at(step_undo, true)) return rc;
    size_t removed = 0;
    std::string why;
    if (!setup_mark_undo(removed, why)) return fail(out, "an earlier setup was interrupted, and " + why + ".");
    const std::string said = std::string(setup_mark_of_first_run() ? "an earlier first run (\"kxConfig firstrun\") did "
                                                                     "not finish"
                                                                   : "an earlier setup was interrupted") +
                             "; the " + std::to_string(removed) +
                             (removed == 1 ? " file it wrote below config was" : " files it wrote below config were") +
                             " removed and the setup starts over.";
    std::fprintf(out, "kxConfig setup: %s\n", said.c_str());
    service_logger()->warn("Setup: {}", said);
  }
  if (const int rc = stop_at(step_keys, setup_unfinished())) return rc;
  {
    auto manager = app.open_manager ? app.open_manager() : nullptr;
    std::string why;
    if (!ensure_machine_keys(monitoring_service_account(manager.get()), &why))
      return fail(out, "the machine keys could not be made: " + why + ".");
  }

  // A config.xml without accounts and defaults (the tool's bare default file, or one left by a
  // cancelled first run) is taken over; a failed step puts back what was there before, or takes
  // away the file this run made, so the next run starts over.
  std::string before;
  const bool had_file = platform::file_read_whole(kConfigXml, before);
  // One that stands there but cannot be read (a folder in its place, no right) is no missing one:
  // the undo below would remove it.
  if (!had_file && platform::last_error() != platform::ERROR_FILE_NOT_FOUND &&
      platform::last_error() != platform::ERROR_PATH_NOT_FOUND)
    return fail(out, std::filesystem::is_directory(kConfigXml)
                         ? std::string("config.xml is a folder, where the settings file belongs; the installation was not prepared.")
                         : "config.xml cannot be read" + cause() + "; the installation was not prepared.");
  auto undo = [&](const std::string& what) {
    if (had_file) {
      MemQ q;
      q.append(before.data(), before.size());
      file_replace(kConfigXml, q, false);
    } else {
      std::error_code ec;
      std::filesystem::remove(kConfigXml, ec);
    }
    return fail(out, what);
  };
  bool failed = false;
  platform::set_last_error(0);  // the cause a failed write names
  if (had_file) {
    if (!app.LoadConfigXml(failed) || !app.m_pConfigXml) return fail(out, "config.xml could not be read.");
    service_logger()->info("Setup: config.xml holds no prepared installation; its web server bindings are replaced.");
  } else if (!app.CreateDefaultConfigXml(failed) || !app.m_pConfigXml) {
    return fail(out, "config.xml could not be written" + cause() + ".");
  }
  if (const int rc = stop_at(step_account, setup_unfinished())) return rc;
  // From the first write below config on, an interruption leaves the mark for the next run.
  if (std::string why; !setup_mark_begin(why)) return undo(why + "; nothing was written below config.");
  set_console_binding(app.m_pConfigXml.get(), answers.web_port);
  const uint16_t link_port = free_report_link_port();
  set_report_link_port(app.m_pConfigXml.get(), link_port);
  service_logger()->info("Setup: the report link listens on 127.0.0.1:{}.", link_port);
  service_logger()->info("Setup: the web server listens on http://127.0.0.1:{}/.", answers.web_port);

  // An account left by an earlier run that failed later keeps its password.
  std::string password = answers.password;
  const bool existed = CKxUser(app).FindUserName(answers.admin_name) == 1;
  const bool generated = password.empty() && !existed;
  if (generated && !random_password(password)) return undo("no random bytes for the password.");
  platform::set_last_error(0);
  if (!existed && !CKxUser(app).AddUser(answers.admin_name, password, false, false, false)) {
    const std::string why = cause();
    OPENSSL_cleanse(password.data(), password.size());
    return undo("the administrator account \"" + answers.admin_name + "\" could not be added" + why + ".");
  }

  const auto stop_after_account = [&](int next) {
    const int rc = stop_at(next, true);
    if (rc) OPENSSL_cleanse(password.data(), password.size());
    return rc;
  };
  if (const int rc = stop_after_account(step_defaults)) return rc;

  // The wizard's own pages, without a view: the defaults page takes this computer's answers and
  // the finish page does its work as it does after the last Next.
  CKxConfigPropertySheet sheet(app, app.m_strCaption);
  CKxDefaults defaults("First Run Default Kestrix Server Settings", "Set the required default settings for Kestrix.",
                       &sheet);
  CFirstRunFinish finish("First Run Complete", "Writing configuration settings to disk.", &sheet);
  const bool settings_stored = cfg_load_server_settings_tree() != nullptr;
  if (!settings_stored) sheet.AddPage(&defaults);
  sheet.AddPage(&finish);
  if (!settings_stored) {
    defaults.OnInitDialog();
    defaults.OnWizardNext();
  }
  if (const int rc = stop_after_account(step_finish)) return rc;
  finish.OnInitDialog();
  finish.first_run_finish_work();
  // A default left unwritten leaves the folder short of what the setup prepares: it fails, and its
  // mark has the next setup start over.
  const auto not_prepared = [&](const std::string& what) {
    OPENSSL_cleanse(password.data(), password.size());
    return undo(what + ". " + setup_run_again_text(kSetupRunName));
  };
  if (!finish.unwritten().empty()) {
    std::string what = "the first run's files could not all be written: ";
    for (size_t i = 0; i < finish.unwritten().size(); ++i) what += (i ? ", " : "") + finish.unwritten()[i];
    return not_prepared(what);
  }
  if (const int rc = stop_after_account(step_guest)) return rc;
  platform::set_last_error(0);
  if (!add_guest_account(app)) return not_prepared("the guest account could not be added" + cause());
  if (const int rc = stop_after_account(step_save)) return rc;
  platform::set_last_error(0);
  if (!app.save_config_xml()) {
    const std::string why = cause();
    OPENSSL_cleanse(password.data(), password.size());
    // Settings of this run beside the old config.xml would make the folder count as prepared
    // without the setup's bindings: they go, so the next run starts over.
    if (!settings_stored) platform::delete_file(".\\config\\serversettings.x");
    return undo("config.xml could not be saved" + why + ".");
  }
  if (std::string why; !setup_mark_end(why)) {
    OPENSSL_cleanse(password.data(), password.size());
    return fail(out, "config.xml was saved, but " + why + ": the next setup starts over.");
  }

  // The finish restarted nothing when the registered service is another folder's: say whose it is.
  std::string other_notice;
  if (const std::string other = CService(app).other_installation(); !other.empty()) {
    other_notice = other_installation_text(other);
    service_logger()->info("Setup: {}", other_notice);
  }

  errno = 0;  // the cause of a failed write below
  // A control character of the folder's name shown escaped: it neither breaks the line nor reaches
  // the terminal as an escape sequence.
  std::fprintf(out, "kxConfig setup: prepared %s with the first run's defaults.\n",
               log_line_escape(std::filesystem::current_path().string()).c_str());
  print_address(out);
  std::fprintf(out, "Sign in as \"%s\"", answers.admin_name.c_str());
  if (generated)
    std::fprintf(out,
                 " with the password: %s\n(shown this once; kxConfig's \"Add Administrator Account\" adds others)\n",
                 password.c_str());
  else if (existed)
    std::fprintf(out, " with the password it was given before.\n");
  else
    std::fprintf(out, " with the password from KX_ADMIN_PASSWORD.\n");
  if (!other_notice.empty()) std::fprintf(out, "%s\n", other_notice.c_str());
  const bool shown = std::fflush(out) == 0 && !std::ferror(out);
  const int unshown = errno ? errno : EIO;
  OPENSSL_cleanse(password.data(), password.size());
  if (!shown) {
    // Prepared, but whoever ran it does not know how to sign in: a generated password is shown once.
    const std::string what = std::string("the installation is prepared, but its sign-in lines could not be written (") +
                             std::strerror(unshown) + ")" +
                             (generated ? ": the generated password of \"" + answers.admin_name +
                                              "\" is shown nowhere; kxConfig's \"Add Administrator Account\" adds "
                                              "an administrator with a password of your own"
                                        : std::string()) +
                             ".";
    std::fprintf(stderr, "kxConfig setup: %s\n", what.c_str());
    service_logger()->error("Setup: {}", what);
    return 1;
  }
  service_logger()->info("Setup: the installation is prepared.");
  return 0;
}

}  // namespace kxconfig
