// The property sheet of kxConfig and the base of its pages, as models: the sheet holds the pages,
// the active page, the wizard buttons and the queue of posted messages and presses; the terminal
// view (sheet_view.h) only draws it and turns keys into its commands.
//
// Settings mode: the navigation page is page 0 and every page leads back to it; Back and Next are
// labelled "Cancel" and "OK". First-run mode: Back, Next and Finish walk the pages. Child sheet:
// OK (the page's Next: its save question, then the end), Cancel and Help. Posted messages and
// button presses are queued and run by pump(), after the command that posted them, as the window
// system would deliver them.
#pragma once

#include "configtool/controls.h"
#include "configtool/tool_texts.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kxconfig {

class config_app;
class CKxConfigPropertySheet;

// Sheet control ids.
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdHelp = 9, kIdMoreLess = 646;
inline constexpr int kIdBack = 12323, kIdNext = 12324, kIdFinish = 12325;
// Wizard button flags.
inline constexpr unsigned kWizBack = 1, kWizNext = 2, kWizFinish = 4, kWizDisabledFinish = 8;

class CKxPropPage : public control_host {
 public:
  CKxPropPage(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet, int template_id);
  virtual ~CKxPropPage() = default;
  CKxPropPage(const CKxPropPage&) = delete;
  CKxPropPage& operator=(const CKxPropPage&) = delete;

  std::string m_strTitle;
  std::string m_strSubTitle;
  CKxConfigPropertySheet* m_pSheet = nullptr;
  bool m_bModified = false;
  int template_id = 0;

  // Once, before the page is first shown.
  virtual bool OnInitDialog() { return true; }
  virtual bool OnSetActive();
  virtual bool OnQueryCancel();
  // 0: the default move; -1: stay (the page may have switched pages itself).
  virtual int OnWizardBack();
  virtual int OnWizardNext();
  virtual bool OnWizardFinish();
  virtual bool UsesMoreLess() const { return false; }
  // A page with a running timer answers its period (the view then calls OnTimer); 0: none.
  virtual int timer_period_ms() const { return 0; }
  virtual void OnTimer() {}
  // True while the page's worker thread runs (the view keeps serving its boxes until it ends).
  virtual bool work_running() const { return false; }
  // A posted message; answers 1 when the page handled it.
  virtual int on_message(page_message message, int arg);

  // Opens "file://" + the current folder + the help path; a box when no opener took it.
  void ShowHelp(std::string_view help_path);

 protected:
  config_app& app() const;
};

class CKxConfigPropertySheet {
 public:
  // child: a single-page sheet opened by a page (OK, Cancel and Help).
  CKxConfigPropertySheet(config_app& app, std::string caption, bool child = false);

  config_app& app;
  std::string title;  // the window title
  bool m_bMoreShown = false;
  std::string more_less_text = kMoreText;
  bool first_run() const;
  bool child() const { return child_; }

  void AddPage(CKxPropPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  int GetActiveIndex() const { return active_; }
  CKxPropPage* GetActivePage() const;
  CKxPropPage* GetPage(int index) const;
  int GetPageIndex(const CKxPropPage* page) const;
  // Initialises the sheet and activates page 0.
  void OnInitDialog();
  void SetActivePage(int index);
  void SetWizardButtons(unsigned flags) { wizard_buttons_ = flags; }
  unsigned wizard_buttons() const { return wizard_buttons_; }
  void SetTitle(std::string text) { title = std::move(text); }
  // The wizard's Finish button with that caption and no Back button ("" : the usual buttons).
  void SetFinishText(std::string text) { finish_text_ = std::move(text); }
  const std::string& finish_text() const { return finish_text_; }
  void ResetMoreLess();
  // Ends the sheet's modal run with that result (a child sheet's page closing it).
  void EndDialog(int result) {
    closed_ = true;
    result_ = result;
  }

  // Commands: a sheet button (by id) or the Esc key (kIdCancel).
  void OnCommand(int id);
  void PressButton(int id);         // runs now
  void post_press(int id);          // runs from pump()
  void post_message(page_message message, int arg = 0);  // to the active page
  void post_message_to(CKxPropPage* page, page_message message, int arg = 0);
  void pump();
  // From another thread: the call runs on the window thread in the next pump(); the view's wake
  // function (when set) ends its wait for a key.
  void post_from_thread(std::function<void(CKxConfigPropertySheet&)> call);
  std::function<void()> wake_view;

  bool closed() const { return closed_; }
  int result() const { return result_; }

  // The buttons the view shows, left to right: id, caption, enabled.
  struct button {
    int id;
    std::string caption;
    bool enabled;
  };
  std::vector<button> visible_buttons() const;

 private:
  void move_by(int delta);
  void cancel_sheet();

  struct event {
    bool press;
    int id;
    page_message message;
    int arg;
    CKxPropPage* target;
  };
  std::vector<CKxPropPage*> pages_;
  std::vector<bool> initialised_;
  int active_ = -1;
  unsigned wizard_buttons_ = kWizBack | kWizNext;
  bool child_ = false;
  bool closed_ = false;
  int result_ = 0;
  std::deque<event> queue_;
  std::string finish_text_;
  std::mutex thread_mutex_;
  std::deque<std::function<void(CKxConfigPropertySheet&)>> thread_queue_;
};

}  // namespace kxconfig
