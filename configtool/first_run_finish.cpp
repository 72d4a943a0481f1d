/*
 * Does the work behind the wizard's last page and tells whether a folder has been prepared.
 * Showing the page starts a worker thread that carries on after a failure it notes: a local flag
 * holds back the service restart, unwritten_ names what is missing, and the application's
 * save_failed later keeps OnWizardFinish from starting the service. The worker and the window
 * thread share the atomics running_ and stopped_, and sheet changes go back as posted calls. The
 * unattended setup calls first_run_finish_work and add_guest_account directly, without the timer
 * or the Finish button.
 */
#include "configtool/first_run_finish.h"

#include "config/store_init.h"

#include "base/error_text.h"
#include "base/logger.h"
#include "configtool/cert_store.h"
#include "configtool/config_app.h"
#include "configtool/default_config.h"
#include "configtool/first_run_pages.h"
#include "configtool/monitoring_service.h"
#include "configtool/port_check.h"
#include "configtool/service_owner.h"
#include "configtool/setup_progress.h"
#include "configtool/tui/open_url.h"
#include "configtool/user_store.h"
#include "configtool/xml_helper.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kxconfig {

namespace {

constexpr const char* kFinishText =
    "The service account, the HTTP and HTTPS bindings and the administrator accounts have been written to "
    "disk. Press Finish to open the Kestrix web interface.";
constexpr int kConnectTries = 15;
constexpr int kConnectTimeoutMs = 1000;
constexpr uint32_t kOpenDelayMs = 3000;
constexpr size_t kGuestPasswordBytes = 32;

// The socket is non-blocking, so an address that never answers costs the 1000 ms of the poll and
// not the system's much longer connect timeout.
bool connect_once(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Only dotted IPv4 passes; a host name or an IPv6 address ends here, before there is a socket to
  // close.
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT is also reported for a connect that failed, so SO_ERROR decides: a refused port
    // gives poll 1 but err ECONNREFUSED, hence false. A timeout gives poll 0 and is a failed try
    // too.
    ok = ::poll(&p, 1, kConnectTimeoutMs) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(s);
  return ok;
}

}  // namespace

std::string web_interface_url() {
  std::ifstream f("kestrix.url");
  std::string line;
  while (std::getline(f, line)) {
    // getline cuts at the line feed only; in a file with CRLF endings the carriage return would
    // otherwise stay at the end of the address.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("URL=", 0) == 0) return line.substr(4);
  }
  return "";
}

// The mark of an unfinished run outweighs the rest: the account and the settings can both exist
// while later steps of that run are still missing.
bool installation_prepared(config_app& app) {
  return platform::file_attributes("config.xml") != platform::INVALID_FILE_ATTRIBUTES && !setup_unfinished() &&
         !CKxUser(app).GetFirstAdministratorName().empty() && cfg_load_server_settings_tree() != nullptr;
}

// Gathers the facts installation_prepared tests, but separately, so the text can name each. With
// settings, no administrator and no mark it reads "... not prepared yet: it has the default
// settings but no administrator account. Prepare it with ...".
std::string not_prepared_text(config_app& app) {
  const std::string admin = CKxUser(app).GetFirstAdministratorName();
  const bool settings = cfg_load_server_settings_tree() != nullptr;
  const bool left = setup_unfinished();
  std::string text = "This installation is not prepared yet: ";
  if (left)
    text += std::string(setup_mark_of_first_run() ? "a first run (\"kxConfig firstrun\")" : "a \"kxConfig setup\"") +
            " did not finish on it, and ";
  if (!admin.empty() && settings) text += "it has the administrator account \"" + admin + "\" and the default settings";
  else if (!admin.empty()) text += "it has the administrator account \"" + admin + "\" but no default settings";
  else if (settings) text += "it has the default settings but no administrator account";
  else text += "it has no administrator account and no default settings";
  text += ". Prepare it with \"kxConfig setup\" (no questions) or \"kxConfig firstrun\" (the first run's pages)";
  if (left) text += ", which first remove what the unfinished run wrote below config";
  return text + ".";
}

bool add_guest_account(config_app& app) {
  if (CKxUser(app).FindUserName(kGuestName) == 1) return true;  // an earlier run's, kept as it is
  std::string password(kGuestPasswordBytes, '\0');
  // The bytes are written straight into the string, which already has its 32 characters. A failure
  // must leave before AddUser, or the account would get the zeros the buffer starts with.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(password.data()), static_cast<int>(password.size())) != 1) {
    service_logger()->error("First run: no random bytes for the guest account; it is not created.");
    return false;
  }
  const bool added = CKxUser(app).AddUser(kGuestName, password, false, false, true);
  // Wiped whether or not the account was added. Unlike a plain fill of a string about to die,
  // OPENSSL_cleanse is not optimised away.
  OPENSSL_cleanse(password.data(), password.size());
  if (!added) service_logger()->error("First run: the guest account could not be added.");
  return added;
}

bool try_preferred_binding(config_app& app) {
  std::string bind = "0.0.0.0", port = "8080";
  bool secure = false;
  if (app.m_pConfigXml) CXmlHelper(app.m_pConfigXml.get()).GetPreferredServer(bind, port, secure);
  if (bind == "0.0.0.0") bind = "127.0.0.1";
  const auto p = static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  for (int i = 0; i < kConnectTries; ++i)
    if (connect_once(bind, p)) return true;
  return false;
}

// Destroying a joinable std::thread terminates the program. The join runs before the members are
// destroyed, so the worker's last writes still reach a live object.
CFirstRunFinish::~CFirstRunFinish() {
  if (worker_.joinable()) worker_.join();
}

bool CFirstRunFinish::OnInitDialog() {
  position_ = 0;
  bar_shown_ = true;
  // Edited bindings are left to the worker, which writes the shortcut files after it has saved
  // config.xml.
  if (!g_bBindingsEdited && app().m_pConfigXml) write_url_files_from_config(app());
  timer_on_ = true;
  if (m_pSheet) m_pSheet->SetTitle(kSheetTitle);
  return false;
}

// The first tick after stop_indicator hides the bar and turns the timer off; until then each tick
// moves it on.
void CFirstRunFinish::OnTimer() {
  if (stopped_) {
    bar_shown_ = false;
    timer_on_ = false;
    return;
  }
  bar_shown_ = true;
  // The position runs 0, 4, ... 96 and back to 0, so one sweep takes 25 ticks, about 2.5 seconds
  // at 100 ms each.
  position_ = position_ + 4 >= 100 ? 0 : position_ + 4;
}

// The wizard's buttons go off here, on the window thread, before the worker starts, so nobody can
// leave the page or finish while the document is being changed.
bool CFirstRunFinish::OnSetActive() {
  const bool r = CKxPropPage::OnSetActive();
  if (m_pSheet) {
    m_pSheet->SetFinishText("&Finish");
    m_pSheet->SetWizardButtons(0);
  }
  // Activation during a running job starts nothing. running_ is raised before the thread is
  // created, so work_running() has no gap in which the work seems to be over.
  if (!running_ && !worker_.joinable()) {
    running_ = true;
    worker_ = std::thread([this] { first_run_finish_work(); });
  } else if (!running_ && worker_.joinable()) {
    // The work runs once per activation: the previous run has ended.
    worker_.join();
    // Assigning to a std::thread that is still joinable would terminate the program, which is why
    // the ended worker is joined before this start.
    running_ = true;
    worker_ = std::thread([this] { first_run_finish_work(); });
  }
  return r;
}

// A noted failure does not return early: later steps still run, so one pass can report several
// problems. Called directly it runs on the caller's thread, and then running_ was never raised.
void CFirstRunFinish::first_run_finish_work() {
  config_app& a = app();
  CKxConfigPropertySheet* sheet = m_pSheet;
  auto buttons = [sheet](unsigned flags) {
    // flags is captured by value because the posted call can run after this function has returned.
    if (sheet) sheet->post_from_thread([flags](CKxConfigPropertySheet& s) { s.SetWizardButtons(flags); });
  };
  buttons(kWizDisabledFinish);
  const bool upgrade = a.m_bFirstRunMode && a.is_upgrade_run();
  bool failed = false, restart = false;
  // A second activation must not report what an earlier run could not write.
  unwritten_.clear();
  {
    auto manager = a.open_manager ? a.open_manager() : nullptr;
    ensure_machine_keys(monitoring_service_account(manager.get()));
  }

  // From its first default on, a failed or stopped finish leaves the mark (a setup made it already),
  // so the next setup or first run removes what this one wrote below config and starts over.
  std::string unmarked;
  if (!upgrade && !setup_mark_begin(unmarked, kFirstRunName)) {
    // Without the mark a later run could not tell that this one stopped halfway, so the
    // certificate and the defaults are not attempted. config.xml is still saved below.
    stop_indicator();
    failed = true;
    unwritten_.push_back(unmarked);
    a.save_failed = true;
    a.box("The first run's defaults were not written: " + unmarked + ".", tui::buttons::ok, tui::icon::error);
  } else if (!upgrade) {
    std::string host;
    CRpcUtils rpc;
    // Only the certificate needs the computer's name; without it the default configuration is
    // still generated.
    if (!rpc.GetHostName(host)) {
      stop_indicator();
      failed = true;
      unwritten_.push_back("the web server's certificate (this computer's name is not known)");
      a.box(kNoHostNameFailure, tui::buttons::ok, tui::icon::error);
    } else {
      // Both certificate failures are thrown so that one handler logs, records and shows them
      // alike.
      try {
        std::string full;
        rpc.GetFullHostName(full);
        x509_ptr cert;
        std::string error;
        const std::string account = CService(a).GetAccountName();
        if (create_self_signed_certificate(full, kFriendlyName, account, cert, error) != 0)
          throw std::runtime_error(error);
        if (!record_certificate_details(a, cert.get(), full)) throw std::runtime_error("no serial number");
        // Reached only with a certificate made and its details recorded. A shortcut file that
        // fails after this leaves failed unset, but its entry in unwritten_ sets save_failed
        // below, and that also prevents the restart.
        restart = true;
        // Cleared so that last_error_text cannot name an error left by an earlier step.
        platform::set_last_error(0);
        if (!write_url_files_from_config(a)) {
          std::string cause = last_error_text();
          unwritten_.push_back("the shortcut files kestrix.url and kestrix_help.url (" +
                               (cause.empty() ? std::string("cause unknown") : cause) + ")");
        }
      } catch (const std::exception& e) {
        service_logger()->error("First run: {}", e.what());
        stop_indicator();
        failed = true;
        unwritten_.push_back(std::string("the web server's certificate (") + e.what() + ")");
        a.box(kCertificateFailure, tui::buttons::ok, tui::icon::error);
      }
    }
    std::vector<std::string> records;
    cfg_generate_default_configuration(a, &records);
    if (!records.empty()) {
      // Without them the installation is not the one the first run promises: said, and the run fails.
      if (!failed) stop_indicator();
      failed = true;
      std::string text = "The default configuration could not be written whole:";
      for (const std::string& r : records) text += "\r\n" + r;
      a.box(text, tui::buttons::ok, tui::icon::error);
      unwritten_.insert(unwritten_.end(), records.begin(), records.end());
    }
    if (!unwritten_.empty()) a.save_failed = true;  // the run did not do what it was asked
    // The service's own settings files too, so its first start finds nothing missing to replace.
    for (const std::string& path : config_store_write_missing_defaults())
      service_logger()->warn("First run: the default settings file {} could not be written; the service makes it at its start.", path);
  }

  // Saved after the certificate and default steps, so whatever they put into the document goes
  // into this one write.
  if (!a.save_config_xml()) {
    stop_indicator();
    failed = true;
    service_logger()->error("First run: config.xml could not be saved.");
    a.box(kSaveFailure, tui::buttons::ok, tui::icon::error);
  } else {
    service_logger()->info("First run: {}config.xml saved; the web server listens on {}.",
                           upgrade ? "" : "the default configuration written, ", bindings_text(a.m_pConfigXml.get()));
  }

  if (upgrade) {
    if (auto manager = a.open_manager ? a.open_manager() : nullptr) manager->remove(kOldServiceName);
  }

  // An upgrade skips the earlier write, so this one brings its edited bindings into the shortcut
  // files. Clearing the flag lets a later OnInitDialog write them itself again.
  if (a.m_pConfigXml && g_bBindingsEdited) {
    g_bBindingsEdited = false;
    write_url_files_from_config(a);
  }
  // A run that failed leaves its mark for the next one, which may take back what it wrote only
  // while the service has not run on the folder since: it is not started on half of it.
  if (restart && !failed && !a.save_failed) restart_service(a, true);
  // The indicator stops in the same window-thread turn that enables Finish.
  if (sheet) {
    // The call uses this page, which must still exist when the sheet runs it. Finish is enabled
    // after a failure too, so the wizard can be closed; the failed step has already stopped the
    // indicator.
    sheet->post_from_thread([this, failed](CKxConfigPropertySheet& s) {
      if (!failed) stop_indicator();
      s.SetWizardButtons(kWizFinish);
    });
  } else if (!failed) {
    stop_indicator();
  }
  // Must stay the last statement: once it is false, OnSetActive takes this run as ended, joins the
  // thread and starts another.
  running_ = false;
}

// Returns true on each path, so a failure does not hold the wizard open; it only leaves the
// service unstarted and the browser closed.
bool CFirstRunFinish::OnWizardFinish() {
  config_app& a = app();
  if (m_pSheet) {
    m_pSheet->SetWizardButtons(kWizDisabledFinish);
    m_pSheet->SetFinishText("Finishing..");
  }
  if (!add_guest_account(a)) {
    a.save_failed = true;
    a.box("The guest account \"Guest\" could not be added.", tui::buttons::ok, tui::icon::error);
  }
  stop_indicator();
  // A folder the run could not prepare is not served: the next run takes back what this one wrote.
  if (a.save_failed) return true;
  try_preferred_binding(a);
  // The browser is opened only after a start that succeeded, and 3 seconds later, to give the web
  // server time to listen. The sleep_ms hook replaces the real wait when it is set.
  if (start_service_if_stopped(a)) {
    if (a.sleep_ms) a.sleep_ms(kOpenDelayMs);
    else std::this_thread::sleep_for(std::chrono::milliseconds(kOpenDelayMs));
    const std::string url = web_interface_url();
    if (tui::desktop_present() && !url.empty() && a.open_url) a.open_url(url);
  }
  return true;
}

// This ends the moving bar only, not the worker; whether the wizard may close is the base class's
// answer.
bool CFirstRunFinish::OnQueryCancel() {
  stop_indicator();
  return CKxPropPage::OnQueryCancel();
}

int CFirstRunFinish::on_message(page_message message, int) {
  if (message != page_message::do_help) return 0;
  stop_indicator();
  ShowHelp(kHelpAbout);
  return 1;
}

std::vector<page_control> CFirstRunFinish::controls() const {
  // Integer division onto 40 cells: position 4 gives 1 mark and 96 gives 38, so the bar never
  // looks full, which would suggest finished work.
  const int filled = position_ * 40 / 100;
  const std::string bar = "Working [" + std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(40 - filled), ' ') + "]";
  return {
      {.id = kIdFinishText, .kind = control_kind::label, .caption = kFinishText},
      {.id = kIdFinishProgress, .kind = control_kind::label, .caption = bar, .visible = bar_shown_ && !stopped_},
  };
}

}  // namespace kxconfig
