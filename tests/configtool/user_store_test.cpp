// The user store writer of kxConfig: records as the store keeps them (the MD5 checked with python3's
// hashlib, the body unscrambled with openssl, the XML read with xmllint), name checks that pass
// over damaged files, local account checks, the store's id sequence and the service's event.
#include "base/http_digest.h"
#include "config/record_file.h"
#include "configtool/account_picker.h"
#include "configtool/admin_account_page.h"
#include "configtool/navigation_page.h"
#include "configtool/user_store.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "platform/logon.h"
#include "tool_test_support.h"
#include "harness/local_account.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace kxconfig;
using kx_test::run_command;
using kx_test::xpath;

struct user_store_run {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  kx_test::temp_folder layer;
  std::string previous_layer = platform::layer_root();
  user_store_run() { platform::set_layer_root(layer.path); }
  ~user_store_run() { platform::set_layer_root(previous_layer); }
  std::string record(int64_t id) const { return dir.path("config/users/" + std::to_string(id) + ".x"); }
};

TEST(UserStore, StandardAdministratorRecord) {
  user_store_run t;
  auto holder = platform::event::create_named("Global\\kx7_account_manager_update", false, false);
  ASSERT_TRUE(holder);
  CKxUser user(t.s.app);
  ASSERT_TRUE(user.AddUser(" admin ", "s3cret-Pw", false, false, false));
  EXPECT_TRUE(t.s.boxes.asked.empty());
  EXPECT_TRUE(holder->is_set());
  const std::string file = t.record(user.last_id());

  struct stat st{}, folder{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ASSERT_EQ(::stat(t.dir.path("config/users").c_str(), &folder), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);  // the service's account: LocalSystem

  // The magic words and the body's MD5 checked, the body unscrambled by openssl.
  ASSERT_EQ(run_command("/usr/bin/python3 " + kx_test::source_path("tests/harness/record_file_reader.py") + " --xml " + file + " > " +
                        t.dir.path("plain.xml") + " && echo read"),
            "read\n");
  const std::string plain = t.dir.path("plain.xml");
  EXPECT_EQ(xpath(plain, "concat(name(/*),\":\",name(/*/*[1]),\",\",name(/*/*[2]),\",\",name(/*/*[3]),\",\","
                         "name(/*/*[4]),\",\",name(/*/*[5]),\",\",name(/*/*[6]),\",\",name(/*/*[7]),\",\","
                         "count(/*/*))"),
            "user:id,typeid,isguest,accessmap,nv,ui,digest,7");
  EXPECT_EQ(xpath(plain, "concat(/user/id,\"|\",/user/typeid,\"|\",/user/isguest,\"|\",/user/nv/ui/name,\"|\","
                         "/user/nv/ui/no_password,\"|\",/user/accessmap/monitors,\"|\",/user/accessmap/notes,\"|\","
                         "/user/ui/width,\"|\",count(/user/ui/reports/noc/cols/c8),\"|\","
                         "/user/ui/reports/detail/cols/c8)"),
            std::to_string(user.last_id()) + "|3899996|false|admin|false|63|25|800|0|state");
  const std::string digest = run_command(
      "/usr/bin/python3 -c \"import hashlib; print(hashlib.md5(b'admin:" + std::string(http_digest_realm) +
      ":s3cret-Pw').hexdigest(), end='')\"");
  EXPECT_EQ(xpath(plain, "string(/user/digest)"), digest);
  EXPECT_EQ(kx_test::read_file(plain).find("s3cret"), std::string::npos);
  EXPECT_EQ(kx_test::read_file(file).find("s3cret"), std::string::npos);

  // The store reads it back.
  int64_t id = 0;
  uint32_t type = 0;
  EXPECT_TRUE(config_read_object_file(".\\config\\users\\" + std::to_string(user.last_id()) + ".x", &id, &type,
                                      nullptr));
  EXPECT_EQ(id, user.last_id());
  EXPECT_EQ(type, kAdministratorTypeId);
  EXPECT_EQ(user.GetFirstAdministratorName(), "admin");
}

TEST(UserStore, NamesAreCheckedPastDamagedFilesAndIdsNeverRepeat) {
  user_store_run t;
  std::filesystem::create_directories(t.dir.path("config/users"));
  // A file with the header and a wrong digest, a record without a name, plain text that is no XML.
  kx_test::write_file(t.dir.path("config/users/1.x"),
                      std::string("\x78\x00\x6D\x01\x6C\x02\x37\x03", 8) + std::string(16, 'x') + "garbage");
  kx_test::write_file(t.dir.path("config/users/2.x"), "<user><id>2</id><typeid>3899996</typeid><nv><ui/></nv></user>");
  kx_test::write_file(t.dir.path("config/users/3.x"), "not xml");
  CKxUser a(t.s.app), b(t.s.app);
  ASSERT_TRUE(a.AddUser("Admin", "x", false, false, false));
  ASSERT_TRUE(b.AddUser("second", "y", false, false, false));
  EXPECT_NE(a.last_id(), b.last_id());
  EXPECT_EQ(a.FindUserName(""), -1);
  EXPECT_EQ(a.FindUserName("nobody-here"), 0);

  struct refused_case {
    const char* name;
    bool guest;
    std::vector<std::string> boxes;
  };
  const std::vector<refused_case> cases = {
      {"ADMIN", false, {"This User Name already exists. Please choose a different User Name."}},
      {"  Second ", false, {"This User Name already exists. Please choose a different User Name."}},
      {"", false, {"Kestrix Internal Application Error in AddUser.\r\nPlease contact Varnholt."}},
      {"admin", true, {}},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    kx_test::scripted_app s;
    CKxUser u(s.app);
    EXPECT_FALSE(u.AddUser(c.name, "z", false, false, c.guest));
    EXPECT_EQ(s.boxes.texts(), c.boxes);
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(t.dir.path("config/users"))) files += e.is_regular_file();
  EXPECT_EQ(files, 5u);
  // Either administrator may come first in the folder; the nameless record is not taken.
  const std::string first = a.GetFirstAdministratorName();
  EXPECT_TRUE(first == "Admin" || first == "second") << first;
}

TEST(UserStore, LocalAccountsAreProvedByTheirPassword) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account";
  kx_test::local_account account;
  ASSERT_EQ(account.make("kxcfg", "Right-Pw-42"), "");
  const std::string name = account.name();
  struct account_case {
    std::string name;
    std::string password;
    bool added;
  };
  const std::string computer = platform::computer_name();
  const std::vector<account_case> cases = {
      {computer + "\\" + name, "Right-Pw-42", true},
      {name + "@" + computer, "Wrong-Pw", false},
      {"OTHERDOMAIN\\" + name, "Right-Pw-42", false},
  };
  const std::string refused = "Failed to Create Account. Could not validate Windows account with the error: \n\r"
                              "\n\r \"Unknown user name or bad password\"";
  for (const account_case& c : cases) {
    SCOPED_TRACE(c.name);
    user_store_run t;
    CKxUser u(t.s.app);
    EXPECT_EQ(u.AddUser(c.name, c.password, true, true, false), c.added);
    EXPECT_EQ(t.s.boxes.texts(), c.added ? std::vector<std::string>{} : std::vector<std::string>{refused});
    if (c.added) {
      xml_ptr tree = config_read_object_file(".\\config\\users\\" + std::to_string(u.last_id()) + ".x", nullptr,
                                             nullptr, nullptr);
      ASSERT_TRUE(tree);
      EXPECT_STREQ(xml_value_text(xml_find_child(xml_find_child(tree.get(), "nv"), "ui"), "no_password"), "true");
    }
  }
}

// The administrator page in the settings sheet: OK adds the account typed on it.
struct admin_sheet {
  user_store_run t;
  CKxConfigPropertySheet sheet{t.s.app, ""};
  CKxNavigationPage nav{"Kestrix 11.2", "", &sheet};
  CKxAdminAcct page{"Add Administrator Account", "", &sheet};
  admin_sheet() {
    t.s.app.m_pConfigXml.reset(xml_parse("<config><iprangedeny>false</iprangedeny></config>"));
    sheet.AddPage(&nav);
    sheet.AddPage(&page);
    sheet.OnInitDialog();
    sheet.SetActivePage(1);
    sheet.pump();
  }
  void ok() {
    sheet.PressButton(kIdNext);
    sheet.pump();
  }
  size_t records() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path("config/users"), ec)) n += e.is_regular_file();
    return n;
  }
};

TEST(AdminAccountPage, SettingsModeAddsOnOk) {
  struct page_case {
    const char* what;
    bool standard;
    std::string name, password, confirm;
    std::vector<std::string> boxes;
    size_t records;
    int active_after;
  };
  const std::string added = kAdminAddedText;
  const std::vector<page_case> cases = {
      {"standard account", true, " admin ", "pw", "pw", {added}, 1, 0},
      {"passwords differ", true, "admin", "pw", "pW",
       {"Password and Confirm Password fields don't match.\r\nPlease try again."}, 0, 1},
      {"local account without its computer", false, "admin", "", "",
       {"Windows Domain Username must contain \\ or @ characters"}, 0, 1},
      {"local account name starting with the mark", false, "\\admin", "", "",
       {"Windows Domain Username must contain \\ or @ characters"}, 0, 1},
      {"local account, not checked outside the first run", false, "HOST\\someone", "", "", {added}, 1, 0},
      {"empty name stays", true, "", "", "", {}, 0, 1},
      {"standard account without a password", true, "admin", "", "", {kEmptyPasswordText}, 0, 1},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.what);
    admin_sheet a;
    EXPECT_EQ(a.sheet.wizard_buttons(), kWizBack);  // OK waits for a name
    if (c.standard) a.page.on_control(kIdAdminStandard);
    a.page.on_text(kIdAdminName, c.name);
    a.page.on_text(kIdAdminPassword, c.password);
    a.page.on_text(kIdAdminConfirm, c.confirm);
    // The passwords never show.
    for (const page_control& ctl : a.page.controls())
      if (ctl.id == kIdAdminPassword || ctl.id == kIdAdminConfirm || ctl.id == kIdAdminWinPassword) {
        EXPECT_TRUE(ctl.secret);
      } else if (ctl.id == kIdAdminAdd) {
        EXPECT_FALSE(ctl.visible);
      }
    a.ok();
    EXPECT_EQ(a.t.s.boxes.texts(), c.boxes);
    EXPECT_EQ(a.records(), c.records);
    EXPECT_EQ(a.sheet.GetActiveIndex(), c.active_after);
  }
}

}  // namespace

namespace {

// The object picker fills the name field with a local account as COMPUTER\name; a standard account
// has no picker.
TEST(AdminAccountPage, BrowsePutsThePickedLocalAccountIntoTheName) {
  admin_sheet a;
  const std::string nobody = platform::computer_name() + "\\nobody";
  a.t.s.app.run_dialog = [&](CKxDialog& d) {
    auto& picker = dynamic_cast<CKxAccountPicker&>(d);
    const auto& rows = picker.accounts();
    picker.on_list_click(kIdPickerList, static_cast<int>(std::find(rows.begin(), rows.end(), nobody) - rows.begin()),
                         true);
  };
  a.page.on_control(kIdAdminBrowse);
  EXPECT_EQ(a.page.m_strName, nobody);
  EXPECT_TRUE(a.page.m_bModified);
  a.page.on_control(kIdAdminStandard);
  for (const page_control& ctl : a.page.controls())
    if (ctl.id == kIdAdminBrowse) {
      EXPECT_FALSE(ctl.visible);
    }
}

}  // namespace
