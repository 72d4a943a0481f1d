// The first pages of the first-run wizard: CFirstRunWinServiceAccount (the account KestrixSrv runs
// as; in an upgrade also the account the version 7 service "kestrix7" used, and a question on Next
// when they differ) and CFirstRunWebServer (the listener bindings of config.xml). Their "Change..."
// buttons open the settings pages in a child sheet.
#pragma once

#include "configtool/prop_sheet.h"

#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdFrsText = 1002, kIdFrsAdvanced = 1016, kIdFrsPrevLabel = 1117, kIdFrsPrevious = 1118,
                     kIdFrsLabel = 1015, kIdFrsAccount = 1017, kIdFrsChange = 1018;
inline constexpr int kIdFrwText = 1019, kIdFrwAdvanced = 1020, kIdFrwLabel = 1021, kIdFrwBindings = 1022,
                     kIdFrwChange = 1023;
inline constexpr const char* kOldServiceName = "kestrix7";
inline constexpr const char* kOldAccountQuestion =
    "You have not configured the Kestrix Service to use the same Windows User Account previously assigned to "
    "Kestrix 7. This may cause problems if you have Monitors configured to use the permissions level of the "
    "Windows User Account previously assigned to Kestrix 7. Are you sure you want to continue without "
    "reconfiguring the User Account?";

// Set when the web server page opened its bindings; read and cleared by the finish work.
extern bool g_bBindingsEdited;

// The logon account of "kestrix7" ("" when the manager, the service or its configuration cannot be had).
std::string get_previous_service_account(config_app& app);

class CFirstRunWinServiceAccount final : public CKxPropPage {
 public:
  CFirstRunWinServiceAccount(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, 142) {}

  std::string m_strAccount, m_strPrevious, m_strText;

  bool OnInitDialog() override;
  int OnWizardNext() override;
  bool UsesMoreLess() const override { return true; }
  int on_message(page_message message, int arg) override;
  std::vector<page_control> controls() const override;
  void on_control(int id) override;

 private:
  bool upgrade() const;
  bool advanced_ = true, previous_shown_ = false;
};

class CFirstRunWebServer final : public CKxPropPage {
 public:
  CFirstRunWebServer(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, 107) {}

  std::vector<std::string> m_bindings;
  int m_nSelected = -1;

  bool OnInitDialog() override;
  int OnWizardNext() override;
  bool UsesMoreLess() const override { return true; }
  int on_message(page_message message, int arg) override;
  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_choose(int id, int index) override;

  void FillBindings();

 private:
  bool advanced_ = true;
};

}  // namespace kxconfig
