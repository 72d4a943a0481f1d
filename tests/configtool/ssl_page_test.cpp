// The SSL page as a model over a certificate store and config.xml in a temporary installation
// (boxes and dialogs answered from scripts, config.xml read back with xmllint): the mode each
// recorded section shows, what leaving the page asks and saves, and the self-signed command.
#include "configtool/cert_store.h"
#include "configtool/navigation_page.h"
#include "configtool/ssl_page.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <functional>

namespace {

using namespace kxconfig;
using kx_test::xpath;

constexpr const char* kSaveQuestion = "Kestrix Certificate Settings have changed, Save New Settings ?";

// Two certificates in the store; config.xml holds the section the case gives.
struct ssl_sheet {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  std::deque<std::function<void(CKxDialog&)>> dialogs;
  std::string serial1, serial2;
  std::unique_ptr<CKxConfigPropertySheet> sheet;
  std::unique_ptr<CKxNavigationPage> nav;
  std::vector<std::unique_ptr<CKxPropPage>> others;
  std::unique_ptr<CKxSSL> page;

  // `section` may name the serials as "$1" and "$2".
  explicit ssl_sheet(std::string section, bool first_run = false) {
    x509_ptr cert;
    std::string error;
    create_self_signed_certificate("one.test", kFriendlyName, "LocalSystem", cert, error);
    serial1 = cert_serial_text(cert.get());
    create_self_signed_certificate("two.test", "", "LocalSystem", cert, error);
    serial2 = cert_serial_text(cert.get());
    if (serial2 < serial1) std::swap(serial1, serial2);  // rows follow the file names: $1 is row 1
    for (auto [mark, serial] : {std::pair{"$1", serial1}, std::pair{"$2", serial2}})
      for (size_t at; (at = section.find(mark)) != std::string::npos;) section.replace(at, 2, serial);
    kx_test::write_file(dir.path("config.xml"), "<config><server><port>8080</port></server>" + section + "</config>");
    bool failed = false;
    s.app.LoadConfigXml(failed);
    s.app.m_bFirstRunMode = first_run;
    s.app.run_dialog = [this](CKxDialog& d) {
      if (dialogs.empty()) return d.OnCancel();
      auto step = dialogs.front();
      dialogs.pop_front();
      step(d);
    };
    sheet = std::make_unique<CKxConfigPropertySheet>(s.app, "");
    if (!first_run) {
      nav = std::make_unique<CKxNavigationPage>("Kestrix 11.2", "", sheet.get());
      sheet->AddPage(nav.get());
    }
    others.push_back(std::make_unique<CKxPropPage>("before", "", sheet.get(), 300));
    sheet->AddPage(others.back().get());
    page = std::make_unique<CKxSSL>("Communications: SSL", "", sheet.get());
    sheet->AddPage(page.get());
    others.push_back(std::make_unique<CKxPropPage>("after", "", sheet.get(), 301));
    sheet->AddPage(others.back().get());
    sheet->OnInitDialog();
    sheet->pump();
    sheet->SetActivePage(sheet->GetPageIndex(page.get()));
    sheet->pump();
  }
  void press(int id) {
    sheet->PressButton(id);
    sheet->pump();
  }
  void tick(int row) {
    page->on_list_click(kIdSslList, row, false);
    sheet->pump();
  }
  std::vector<int> ticks() const {
    std::vector<int> out;
    for (int r = 0; r < page->m_list.GetItemCount(); ++r)
      if (page->m_list.GetCheck(r)) out.push_back(r);
    return out;
  }
  std::string file(const std::string& expr) const { return xpath(dir.path("config.xml"), expr); }
};

std::string section(const std::string& serial, const std::string& self = "") {
  return "<sslcertificate><issuerdetails/><serialnumber>" + serial + "</serialnumber>" +
         (self.empty() ? "" : "<selfsignserialnumber>" + self + "</selfsignserialnumber>") + "</sslcertificate>";
}

TEST(SslPage, TheRecordedSectionChoosesModeAndTick) {
  struct mode_case {
    const char* what;
    std::string section;
    int mode;
    std::vector<int> ticks;
  };
  const std::vector<mode_case> cases = {
      {"no section", "", 2, {0}},
      {"section without serial", "<sslcertificate><CN>x</CN></sslcertificate>", 2, {0}},
      {"the second certificate", section("$2"), 0, {2}},
      {"a serial nobody has", section("00FF"), 0, {}},
      {"self-signed serial, no match", section("00FF", "00FF"), 1, {}},
      {"self-signed and listed", section("$1", "$1"), 1, {1}},
  };
  for (const mode_case& c : cases) {
    ssl_sheet t(c.section);
    EXPECT_EQ(t.page->m_nMode, c.mode) << c.what;
    EXPECT_EQ(t.ticks(), c.ticks) << c.what;
    ASSERT_EQ(t.page->m_list.GetItemCount(), 3) << c.what;
    EXPECT_EQ(t.page->m_list.GetItemText(0, 0), "Do not use certificate");
    std::set<std::string> names = {t.page->m_list.GetItemText(1, 4), t.page->m_list.GetItemText(2, 4)};
    EXPECT_EQ(names, (std::set<std::string>{kFriendlyName, "two.test"}));  // the friendly name, else the subject
    EXPECT_EQ(t.page->m_list.GetItemText(1, 3), t.serial1);
  }
  // Serials compare as texts; the details name the listed self-signed certificate, or say that the
  // recorded one is not in the store (not that none was made).
  const std::string unusable = "Not usable - the certificate with this serial number is missing from the certificate "
                               "store (config/certs) or cannot be read.";
  ssl_sheet lower(section("x", "x"));
  EXPECT_NE(lower.page->m_strDetails.find(unusable), std::string::npos) << lower.page->m_strDetails;
  EXPECT_EQ(lower.page->m_strDetails.find("Not Generated"), std::string::npos);
  std::string low = lower.serial1;
  for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ssl_sheet cased(section(low, low));
  EXPECT_EQ(cased.ticks(), std::vector<int>{});
  EXPECT_NE(cased.page->m_strDetails.find("Certificate Serial Number:\t" + low), std::string::npos);
  EXPECT_NE(cased.page->m_strDetails.find(unusable), std::string::npos);
  ssl_sheet listed(section("$1", "$1"));
  EXPECT_NE(listed.page->m_strDetails.find("Certificate Serial Number:\t" + listed.serial1), std::string::npos);
  // The certificate's own name ("Issued To"), not its friendly name.
  EXPECT_NE(listed.page->m_strDetails.find("Certificate Common Name:\t" + listed.page->m_list.GetItemText(1, 0) + "\r"),
            std::string::npos)
      << listed.page->m_strDetails;
}

TEST(SslPage, LeavingThePageAsksAndSavesAsTheChoiceSays) {
  {  // Nothing clicked, no match: no question.
    ssl_sheet t(section("00FF"));
    t.press(kIdNext);
    EXPECT_TRUE(t.s.boxes.asked.empty());
  }
  {  // A configured certificate switched to "SSL - Disabled" asks; Yes leaves an empty section.
    ssl_sheet t(section("$2"));
    t.page->on_choose(kIdSslMode, 2);
    t.s.boxes.push(tui::id_yes);
    t.s.boxes.push(tui::id_no);
    t.press(kIdNext);
    ASSERT_FALSE(t.s.boxes.asked.empty());
    EXPECT_EQ(t.s.boxes.texts().front(), kSaveQuestion);
    EXPECT_EQ(t.file("count(/config/sslcertificate)"), "1");
    EXPECT_EQ(t.file("count(/config/sslcertificate/*)"), "0");
  }
  {  // "Do not use certificate" ticked and saved: an empty section too.
    ssl_sheet t(section("$2"));
    t.tick(0);
    EXPECT_TRUE(t.page->m_bModified);
    t.s.boxes.push(tui::id_yes);
    t.s.boxes.push(tui::id_no);
    t.press(kIdNext);
    EXPECT_EQ(t.file("count(/config/sslcertificate/*)"), "0");
  }
  {  // Ticking a certificate and saving makes its row the section, as the service reads it.
    ssl_sheet t("");
    t.page->on_choose(kIdSslMode, 0);
    t.tick(1);
    t.s.boxes.push(tui::id_yes);
    t.s.boxes.push(tui::id_no);
    t.press(kIdNext);
    EXPECT_EQ(t.file("string(/config/sslcertificate/serialnumber)"), t.serial1);
    EXPECT_EQ(t.file("string(/config/sslcertificate/issuerdetails/RDN/Attr/value)"), t.page->m_list.GetItemText(1, 0));
    EXPECT_EQ(t.s.boxes.texts().back(), "Would you like to Restart the Kestrix Service so that the changes may take effect?");
  }
  {  // No changes nothing on disk, and the document is read again.
    ssl_sheet t(section("$2"));
    const std::string before = kx_test::read_file(t.dir.path("config.xml"));
    t.tick(1);
    t.s.boxes.push(tui::id_no);
    t.press(kIdNext);
    EXPECT_EQ(kx_test::read_file(t.dir.path("config.xml")), before);
    EXPECT_EQ(t.ticks(), std::vector<int>{2});
  }
  {  // The first run never asks and never saves; leaving reloads config.xml.
    ssl_sheet t(section("$2"), true);
    const std::string before = kx_test::read_file(t.dir.path("config.xml"));
    t.tick(1);
    t.page->on_choose(kIdSslMode, 2);
    t.press(kIdNext);
    EXPECT_TRUE(t.s.boxes.asked.empty());
    EXPECT_EQ(kx_test::read_file(t.dir.path("config.xml")), before);
    EXPECT_EQ(t.page->m_nMode, 0);
  }
}

TEST(SslPage, TheSelfSignedCommandMakesRecordsAndTicksTheNewCertificate) {
  ssl_sheet t("");
  t.page->on_choose(kIdSslMode, 1);
  t.dialogs.push_back([](CKxDialog& d) {
    auto& dialog = dynamic_cast<CSelfSignCertDlg&>(d);
    EXPECT_FALSE(dialog.m_strCommonName.empty());  // the host's name
    dialog.on_text(kIdSelfSignName, "");
    dialog.OnOK();
    EXPECT_FALSE(dialog.ended());
    dialog.on_text(kIdSelfSignName, "new.test");
    dialog.OnOK();
  });
  t.s.boxes.push(tui::id_ok);  // the blank-name box
  t.s.boxes.push(tui::id_no);  // no restart
  t.page->on_control(kIdSslSelfSign);
  ASSERT_EQ(t.s.boxes.texts().front(), "Common Name Field is blank, please try again.");
  const std::string serial = t.file("string(/config/sslcertificate/selfsignserialnumber)");
  ASSERT_EQ(serial.size(), 32u);
  EXPECT_EQ(t.file("string(/config/sslcertificate/serialnumber)"), serial);
  EXPECT_EQ(t.page->m_nMode, 1);
  ASSERT_EQ(t.page->m_list.GetItemCount(), 4);
  EXPECT_EQ(t.ticks().size(), 1u);
  EXPECT_EQ(t.page->m_list.GetItemText(t.ticks().front(), 3), serial);
  EXPECT_NE(t.page->m_strDetails.find("Certificate Serial Number:\t" + serial), std::string::npos);
  EXPECT_EQ(t.s.boxes.texts().size(), 2u);  // no save question for this command

  // A comma and a space in the name: the dialog names both and stays open; nothing is recorded.
  bool stayed = false;
  t.dialogs.push_back([&](CKxDialog& d) {
    dynamic_cast<CSelfSignCertDlg&>(d).on_text(kIdSelfSignName, "a,b c");
    d.OnOK();
    stayed = !d.ended();
  });
  t.page->on_control(kIdSslSelfSign);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(t.s.boxes.texts().back(), "The Common Name holds \",\", a space, which the certificate store does not "
                                      "take: letters, digits, \".\", \"-\" and \"_\" only.");
  EXPECT_EQ(t.file("string(/config/sslcertificate/selfsignserialnumber)"), serial);
}

}  // namespace
