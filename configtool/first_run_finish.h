// CFirstRunFinish, the wizard's last page "First Run Complete". Activating it starts the finish work
// on a worker thread while a running indicator moves: machine keys, then (not in an upgrade) the
// web server's self-signed certificate and the default configuration, config.xml saved, in an
// upgrade the version 7 service removed, the shortcut files, and a quiet restart of the service
// when a certificate was made. The worker changes the document only while the wizard's buttons are
// disabled and reaches the sheet by posted calls; its boxes go to the window thread.
//
// Finish adds the account "Guest" with a password of 32 random bytes that is never kept, shown or
// logged (nobody logs in as Guest until an administrator sets one), tries the preferred binding,
// starts the service when it is stopped and, where a display exists, opens the web interface; after
// a step that failed it does neither (the folder is not prepared).
#pragma once

#include "configtool/prop_sheet.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kxconfig {

inline constexpr int kIdFinishText = 1076, kIdFinishProgress = 1086;
inline constexpr int kFinishTimerMs = 100;
inline constexpr const char* kGuestName = "Guest";
inline constexpr const char* kNoHostNameFailure = "Critical Failure 0x0111 Generating Self-Signed Certificate.";
inline constexpr const char* kCertificateFailure = "Critical Failure 0x1000 Generating Self-Signed Certificate.";
inline constexpr const char* kSaveFailure =
    "Unable to save vital configuration settings to: config.xml. Any changes previously made will not take effect.";

class CFirstRunFinish final : public CKxPropPage {
 public:
  CFirstRunFinish(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, 141) {}
  ~CFirstRunFinish() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnWizardFinish() override;
  bool OnQueryCancel() override;
  int on_message(page_message message, int arg) override;
  int timer_period_ms() const override { return timer_on_ && !stopped_ ? kFinishTimerMs : 0; }
  void OnTimer() override;
  bool work_running() const override { return running_; }

  std::vector<page_control> controls() const override;

  // The finish steps (the worker's body).
  void first_run_finish_work();
  // After the work: what it could not write (the certificate, the shortcut files, records of the
  // default configuration), one line each with its cause; empty when everything was written.
  const std::vector<std::string>& unwritten() const { return unwritten_; }
  void stop_indicator() { stopped_ = true; }
  bool indicator_stopped() const { return stopped_; }
  int progress() const { return position_; }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<bool> running_{false};
  bool timer_on_ = false;
  bool bar_shown_ = true;
  int position_ = 0;
  std::thread worker_;
  std::vector<std::string> unwritten_;
};

// A prepared installation: config.xml, an administrator account and the stored server settings the
// first run writes. The file alone proves nothing: the tool's start-up writes a bare default one.
bool installation_prepared(config_app& app);
// What an unprepared installation has and lacks of it, and how to prepare it: an administrator
// account and the default settings made by a setup or first run that then stopped are named as
// there, with the run that did not finish and that the next one takes away what it wrote.
std::string not_prepared_text(config_app& app);

// Adds the account "Guest" with a password of random bytes that nobody learns (Finish does this).
// True also when it is there already; false (logged, last_error set when known) when it could not
// be added.
bool add_guest_account(config_app& app);

// The URL line of the shortcut kestrix.url in the current folder ("" when the file or line is missing).
std::string web_interface_url();

// Connects to the preferred binding up to 15 times (0.0.0.0 as 127.0.0.1); true at the first
// connection made.
bool try_preferred_binding(config_app& app);

}  // namespace kxconfig
