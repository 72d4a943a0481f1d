// CKxDefaults, the first run's page "First Run Default Kestrix Server Settings": the primary
// administrator's e-mail address, whether it is told of service starts and stops, the server's name
// and the system-resource monitors to install (one entry per fixed drive, then CPU and memory, all
// ticked at first). It stores nothing itself: Next rebuilds the `defaults` section of the in-memory
// config.xml from the answers, after the address passed the e-mail check, and the finish work turns
// it into records (default_config.h).
#pragma once

#include "configtool/prop_sheet.h"

#include <functional>
#include <string>
#include <vector>

namespace kxconfig {

inline constexpr int kIdDefText = 1105, kIdDefEmail = 1108, kIdDefNotify = 1110, kIdDefServerName = 1142,
                     kIdDefListLabel = 1114, kIdDefFirstEntry = 2000;
inline constexpr const char* kEmailPattern = "^\\s*([^@]+@)+[^@]+\\s*$";
inline constexpr const char* kBadEmailText = "You must enter a valid email address.";

class CKxDefaults final : public CKxPropPage {
 public:
  CKxDefaults(std::string title, std::string subtitle, CKxConfigPropertySheet* sheet)
      : CKxPropPage(std::move(title), std::move(subtitle), sheet, 143) {}

  std::string m_strServerName, m_strEmail;
  int m_nNotify = 0;
  struct entry {
    std::string text;
    bool checked = true;
  };
  std::vector<entry> m_entries;

  // The fixed drives' mount points (platform::fixed_disk_mounts unless a test sets another).
  std::function<bool(std::vector<std::string>&)> list_drives;

  bool OnInitDialog() override;
  int OnWizardNext() override;
  int on_message(page_message message, int arg) override;

  std::vector<page_control> controls() const override;
  void on_control(int id) override;
  void on_text(int id, const std::string& text) override;
};

// True when the text passes the e-mail check of the page (RegExp, flags 0).
bool email_address_passes(const std::string& text);

}  // namespace kxconfig
