// The service account page over an installation in a temporary folder and a local service manager:
// the service moved to nobody, daemon and back to LocalSystem, read back as owners and modes (the
// service's process uid from /proc, the marker against python3's hashlib, config.xml with xmllint),
// a start type changed alone, the input checks and the account picker.
#include "configtool/account_picker.h"
#include "configtool/monitoring_service.h"
#include "configtool/navigation_page.h"
#include "configtool/service_account_page.h"
#include "configtool/service_owner.h"
#include "configtool/service_rights.h"
#include "harness/program_installation.h"
#include "platform/layer_root.h"
#include "platform/logon.h"
#include "platform/named_object.h"
#include "platform/services.h"
#include "tool_test_support.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace kxconfig;
using kx_test::run_command;
using kx_test::xpath;

// An installation with programs, data, keys and config.xml, served by a local service manager
// whose KestrixSrv is the service stand-in copied in as .\kxservice; the settings sheet holds the
// service account page at its designed place.
struct account_run {
  kx_test::in_temp_folder dir;
  kx_test::temp_folder layer;
  std::string previous_layer = platform::layer_root();
  kx_test::scripted_app s;
  std::deque<std::function<void(CKxDialog&)>> dialogs;
  std::unique_ptr<CKxConfigPropertySheet> sheet;
  std::unique_ptr<CKxNavigationPage> nav;
  std::unique_ptr<CKxPropPage> admin;
  std::unique_ptr<CWinServiceAccount> page;

  explicit account_run(const std::string& account = "LocalSystem") {
    platform::set_layer_root(layer.path);
    ::chmod(layer.path.c_str(), 0755);
    namespace fs = std::filesystem;
    fs::copy_file(kx_test::program_file("configtool_service_double"), dir.path("kxservice"));
    ::chmod(dir.path("kxservice").c_str(), 0775);
    kx_test::write_file(dir.path("libkxhelper.so.1"), "elf");
    ::chmod(dir.path("libkxhelper.so.1").c_str(), 0664);
    fs::create_directories(dir.path("config/users"));
    fs::create_directories(dir.path("logs"));
    fs::create_directories(dir.path("config/certs/keys"));
    kx_test::write_file(dir.path("config/users/1.x"), "record");
    kx_test::write_file(dir.path("logs/kxservice.log"), "log");
    kx_test::write_file(dir.path("config/certs/1.pem"), "cert");
    kx_test::write_file(dir.path("config/certs/keys/host.key"), "key");
    kx_test::write_file(dir.path("config.xml"), "<config><server><port>8080</port></server></config>");
    ::symlink("/etc/passwd", dir.path("logs/link").c_str());
    // The manager's stop wait hints are long; poll the real service often instead.
    s.app.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 50u))); };
    s.app.open_manager = [this] { return platform::open_local_service_manager(layer.path + "/services"); };
    platform::service_config cfg;
    cfg.name = kServiceName;
    cfg.display_name = "Monitoring (renamed)";  // an account change gives the name back
    cfg.argv = {dir.path("kxservice")};
    cfg.start_type = platform::SERVICE_AUTO_START;
    cfg.account = account;
    s.app.open_manager()->create(cfg);
    ensure_machine_keys(account);
    bool failed = false;
    s.app.LoadConfigXml(failed);
    s.app.run_dialog = [this](CKxDialog& d) {
      if (dialogs.empty()) return d.OnCancel();
      auto step = dialogs.front();
      dialogs.pop_front();
      step(d);
    };
    sheet = std::make_unique<CKxConfigPropertySheet>(s.app, "");
    nav = std::make_unique<CKxNavigationPage>("Kestrix 11.2", "", sheet.get());
    admin = std::make_unique<CKxPropPage>("Add Administrator Account", "", sheet.get(), 108);
    page = std::make_unique<CWinServiceAccount>("Service Settings", "", sheet.get());
    sheet->AddPage(nav.get());
    sheet->AddPage(admin.get());
    sheet->AddPage(page.get());
    sheet->OnInitDialog();
    sheet->pump();
  }
  ~account_run() {
    auto manager = s.app.open_manager();
    platform::service_status st;
    manager->control(kServiceName, platform::SERVICE_CONTROL_STOP, st);
    kx_test::wait_for([&] { return manager->query(kServiceName, st) == 0 && st.state == platform::SERVICE_STOPPED; },
                      60000);
    platform::set_layer_root(previous_layer);
  }
  void open() {
    sheet->SetActivePage(2);
    sheet->pump();
  }
  void ok() {
    sheet->PressButton(kIdNext);
    sheet->pump();
  }
  platform::service_config config() {
    platform::service_config cfg;
    s.app.open_manager()->query_config(kServiceName, cfg);
    return cfg;
  }
  // The uid of the running service's process (-1 while it is not running).
  long service_uid() {
    long uid = -1;
    auto manager = s.app.open_manager();
    kx_test::wait_for(
        [&] {
          platform::service_status st;
          if (manager->query(kServiceName, st) != 0 || st.state != platform::SERVICE_RUNNING || !st.pid) return false;
          std::ifstream f("/proc/" + std::to_string(st.pid) + "/status");
          for (std::string line; std::getline(f, line);)
            if (line.rfind("Uid:", 0) == 0) uid = std::stol(line.substr(4));
          return uid >= 0;
        },
        60000);
    return uid;
  }
  // Moves the service to the account with the page, answering the save, rights and restart questions.
  void move_to(const std::string& account) {
    open();
    if (account == kLocalSystem) {
      page->on_control(kIdSvcLocalSystem);
      s.boxes.push(tui::id_yes);  // save
    } else {
      page->on_control(kIdSvcThisAccount);
      page->on_text(kIdSvcAccount, account);
      s.boxes.push(tui::id_yes);  // save
      s.boxes.push(tui::id_yes);  // add the rights
    }
    s.boxes.push(tui::id_yes);  // restart
    ok();
  }
  std::string marker() { return xpath(dir.path("config.xml"), "string(/config/act/remove)"); }
  // Paths below the installation (find's form) owned by the uid.
  std::string owned_by(uid_t uid) {
    return run_command("cd " + dir.folder.path + " && find . -uid " + std::to_string(uid) + " | sort");
  }
};

std::string python_md5(const std::string& text) {
  std::string out = run_command("/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())' " + text);
  if (!out.empty()) out.pop_back();
  return out;
}

struct mode_of {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};
mode_of stat_of(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

TEST(ServiceAccount, MovesTheServiceToNobodyDaemonAndBackToLocalSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  platform::account_identity nobody, daemon;
  ASSERT_EQ(platform::lookup_local_account("nobody", nobody), 0u);
  ASSERT_EQ(platform::lookup_local_account("daemon", daemon), 0u);
  const uid_t nobody_uid = nobody.uid, daemon_uid = daemon.uid;
  const gid_t nobody_gid = nobody.gid, daemon_gid = daemon.gid;
  account_run t;

  t.move_to("nobody");
  EXPECT_EQ(t.config().account, "nobody");
  EXPECT_EQ(t.config().display_name, "KestrixSrv");
  EXPECT_EQ(t.service_uid(), 65534);
  // Keys: the account's, 0600 in 0700, machine keys and certificate keys alike.
  for (const char* key : {"keys/kxcredentials", "keys/kxcookies", "config/certs/keys/host.key"}) {
    const mode_of m = stat_of(t.dir.path(key));
    EXPECT_EQ(m.uid, nobody_uid) << key;
    EXPECT_EQ(m.mode, 0600u) << key;
  }
  for (const char* folder : {"keys", "config/certs/keys"}) {
    const mode_of m = stat_of(t.dir.path(folder));
    EXPECT_EQ(m.uid, nobody_uid) << folder;
    EXPECT_EQ(m.mode, 0700u) << folder;
  }
  // Data the account's; programs root's and unwritable for it; the top folder root's with its group.
  for (const char* data : {"config", "config.xml", "config/users/1.x", "logs/kxservice.log", "config/certs/1.pem",
                           "config/certs/Root"})
    EXPECT_EQ(stat_of(t.dir.path(data)).uid, nobody_uid) << data;
  for (const char* program : {"kxservice", "libkxhelper.so.1"}) {
    const mode_of m = stat_of(t.dir.path(program));
    EXPECT_EQ(m.uid, 0u) << program;
    EXPECT_EQ(m.gid, 0u) << program;
    EXPECT_EQ(m.mode & 022, 0u) << program;
  }
  const mode_of top = stat_of(t.dir.folder.path);
  EXPECT_EQ(top.uid, 0u);
  EXPECT_EQ(top.gid, nobody_gid);
  EXPECT_EQ(top.mode, 01775u);
  EXPECT_EQ(stat_of("/etc/passwd").uid, 0u);  // a link is never followed
  EXPECT_EQ(stat_of(platform::named_object_folder_of(nobody_uid)).uid, nobody_uid);
  EXPECT_EQ(t.marker(), python_md5("65534"));
  EXPECT_EQ(account_rights_marker(65534), python_md5("65534"));
  // The stand-in, running as nobody, wrote into the installation.
  EXPECT_TRUE(kx_test::wait_for([&] { return stat_of(t.dir.path("started.txt")).uid == nobody_uid; }, 60000));

  t.move_to("daemon");
  EXPECT_EQ(t.config().account, "daemon");
  EXPECT_EQ(t.service_uid(), static_cast<long>(daemon_uid));
  EXPECT_EQ(t.owned_by(nobody_uid), "");
  EXPECT_EQ(stat_of(platform::named_object_folder_of(nobody_uid)).uid, 0u);
  EXPECT_EQ(stat_of(t.dir.path("keys/kxcredentials")).uid, daemon_uid);
  EXPECT_EQ(stat_of(t.dir.folder.path).gid, daemon_gid);
  EXPECT_EQ(t.marker(), python_md5(std::to_string(daemon_uid)));

  t.move_to(kLocalSystem);
  EXPECT_EQ(t.config().account, kLocalSystem);
  EXPECT_EQ(t.service_uid(), 0);
  EXPECT_EQ(run_command("cd " + t.dir.folder.path + " && find . ! -uid 0 -o ! -gid 0 | sort"), "");
  EXPECT_EQ(xpath(t.dir.path("config.xml"), "count(/config/act)"), "0");
  for (const char* key : {"keys/kxcredentials", "keys/kxcookies"}) EXPECT_EQ(stat_of(t.dir.path(key)).mode, 0600u);
}

TEST(ServiceAccount, AStartTypeChangedAloneChangesNothingElse) {
  account_run t("nobody");
  std::string before = t.owned_by(0);
  before.erase(before.find("./config.xml\n"), 13);  // saved for the service's account
  // The start type with a typed account but no click on the account type: the start type alone.
  t.open();
  EXPECT_EQ(t.page->m_nAccountType, 1);
  EXPECT_EQ(t.page->m_strAccount, "nobody");
  t.page->on_choose(kIdSvcStartType, 1);
  t.page->on_text(kIdSvcAccount, "daemon");
  t.s.boxes.push(tui::id_yes);  // save
  t.s.boxes.push(tui::id_no);   // no restart
  t.ok();
  EXPECT_EQ(t.config().start_type, uint32_t(platform::SERVICE_DEMAND_START));
  EXPECT_EQ(t.config().account, "nobody");
  EXPECT_EQ(t.config().display_name, "Monitoring (renamed)");
  EXPECT_EQ(t.s.boxes.texts(), (std::vector<std::string>{
                                   "Settings have changed for the Kestrix Service, Save New Settings ?",
                                   "Would you like to Restart the Kestrix Service so that the changes may take effect?"}));
  EXPECT_EQ(t.owned_by(0), before);
  EXPECT_EQ(xpath(t.dir.path("config.xml"), "count(/config/act)"), "0");
  // The page shows what the manager holds again.
  EXPECT_EQ(t.page->m_strAccount, "nobody");
  EXPECT_EQ(t.page->controls()[5].selected, 1);
}

TEST(ServiceAccount, InputChecksKeepThePageAndTheService) {
  struct input_case {
    const char* what;
    std::string typed;
    std::string box;
  };
  const std::vector<input_case> cases = {
      {"empty", "", "Account field must not be blank."},
      {"LocalSystem typed", "LocalSystem", "(LocalSystem) is an invalid entry for the Account field."},
      {"unknown account", "no-such-account-here", "Failed to locate User Account no-such-account-here"},
      {"another computer", "ELSEWHERE\\nobody", "Failed to locate User Account nobody"},
  };
  for (const input_case& c : cases) {
    account_run t;
    t.open();
    t.page->on_control(kIdSvcThisAccount);
    t.page->on_text(kIdSvcAccount, c.typed);
    t.s.boxes.push(tui::id_yes);
    t.ok();
    ASSERT_EQ(t.s.boxes.texts().size(), 2u) << c.what;
    EXPECT_EQ(t.s.boxes.texts()[1], c.box) << c.what;
    EXPECT_EQ(t.sheet->GetActiveIndex(), 2) << c.what;
    EXPECT_EQ(t.config().account, kLocalSystem) << c.what;
  }
  // Back never asks.
  account_run t;
  t.open();
  t.page->on_control(kIdSvcThisAccount);
  t.page->on_text(kIdSvcAccount, "nobody");
  t.sheet->PressButton(kIdBack);
  t.sheet->pump();
  EXPECT_TRUE(t.s.boxes.asked.empty());
  EXPECT_EQ(t.sheet->GetActiveIndex(), 0);
  EXPECT_EQ(t.config().account, kLocalSystem);
}

TEST(ServiceAccount, ThePickerListsTheUserDatabaseAsComputerAccounts) {
  const std::vector<std::string> names = local_account_names();
  const std::string computer = platform::computer_name();
  const std::string expected = computer + "\\nobody";
  EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), computer + "\\root"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // getent is the independent count of the user database.
  const std::string count = run_command("getent passwd | cut -d: -f1 | sort -u | wc -l");
  EXPECT_EQ(std::to_string(names.size()) + "\n", count);

  account_run t;
  t.open();
  t.page->on_control(kIdSvcThisAccount);
  t.dialogs.push_back([&](CKxDialog& d) {
    auto& picker = dynamic_cast<CKxAccountPicker&>(d);
    picker.OnOK();  // nothing chosen: stays open
    EXPECT_FALSE(picker.ended());
    const auto& rows = picker.accounts();
    const int row = static_cast<int>(std::find(rows.begin(), rows.end(), expected) - rows.begin());
    picker.on_list_click(kIdPickerList, row, true);
  });
  t.page->on_control(kIdSvcBrowse);
  EXPECT_EQ(t.page->m_strAccount, expected);
  EXPECT_TRUE(t.page->m_bModified);
}

}  // namespace
