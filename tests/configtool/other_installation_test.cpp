// Two installation folders on one computer and one local service manager: KestrixSrv registered for
// the other folder's kxservice (the service stand-in) is left alone by the restart, the start of a
// stopped service and the service account page of the folder the tool works in, which say whose
// service it is; a service registered for the tool's own folder still restarts.
#include "configtool/monitoring_service.h"
#include "configtool/navigation_page.h"
#include "configtool/service_account_page.h"
#include "configtool/service_owner.h"
#include "configtool/tool_texts.h"
#include "harness/program_installation.h"
#include "harness/test_paths.h"
#include "platform/layer_root.h"
#include "platform/services.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace kxconfig;
namespace fs = std::filesystem;

void put_service_program(const std::string& folder) {
  fs::copy_file(kx_test::program_file("configtool_service_double"), folder + "/kxservice");
  ::chmod((folder + "/kxservice").c_str(), 0775);
}

// What the service account page says when the registered service is the other folder's.
std::string page_text(const std::string& other) {
  return "The registered Kestrix Service (KestrixSrv) belongs to the installation in " + other +
         "; its account and start type are set with that folder's kxConfig, and nothing here changes them. This "
         "installation runs in a console as the user who starts it, shown below.";
}

// The tool works in `here` (the current folder); KestrixSrv runs the program given to register().
struct two_installations {
  kx_test::temp_folder other;
  kx_test::in_temp_folder here;
  kx_test::temp_folder layer;
  std::string previous_layer = platform::layer_root();
  kx_test::scripted_app s;

  two_installations() {
    platform::set_layer_root(layer.path);
    ::chmod(layer.path.c_str(), 0755);
    put_service_program(other.path);
    put_service_program(here.folder.path);
    kx_test::write_file(here.path("config.xml"), "<config><server><port>8080</port></server></config>");
    s.app.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 50u))); };
    s.app.open_manager = [this] { return platform::open_local_service_manager(layer.path + "/services"); };
    bool failed = false;
    s.app.LoadConfigXml(failed);
  }
  ~two_installations() {
    auto manager = s.app.open_manager();
    platform::service_status st;
    if (manager->control(kServiceName, platform::SERVICE_CONTROL_STOP, st) == 0)
      kx_test::wait_for([&] { return state() == platform::SERVICE_STOPPED; }, 60000);
    platform::set_layer_root(previous_layer);
  }
  void register_program(const std::string& program) {
    platform::service_config cfg;
    cfg.name = kServiceName;
    cfg.display_name = "Kestrix Monitoring Services";
    cfg.argv = {program};
    cfg.start_type = platform::SERVICE_AUTO_START;
    cfg.account = kLocalSystem;
    ASSERT_EQ(s.app.open_manager()->create(cfg), 0u);
  }
  uint32_t state() {
    platform::service_status st;
    return s.app.open_manager()->query(kServiceName, st) == 0 ? st.state : 0;
  }
  uint32_t pid() {
    platform::service_status st;
    return s.app.open_manager()->query(kServiceName, st) == 0 ? st.pid : 0;
  }
  void start() {
    ASSERT_EQ(s.app.open_manager()->start(kServiceName), 0u);
    ASSERT_TRUE(kx_test::wait_for([&] { return state() == platform::SERVICE_RUNNING; }, 60000));
  }
  platform::service_config config() {
    platform::service_config cfg;
    s.app.open_manager()->query_config(kServiceName, cfg);
    return cfg;
  }
  static std::string started(const std::string& folder) { return kx_test::read_file(folder + "/started.txt"); }
};

TEST(OtherInstallation, TheFolderOfARegisteredProgramCountsOnlyWhenItIsAnotherOne) {
  kx_test::in_temp_folder here;
  kx_test::temp_folder other;
  const std::string link = other.path + "/here";
  ASSERT_EQ(::symlink(here.folder.path.c_str(), link.c_str()), 0);
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {"this folder", {here.path("kxservice")}, ""},
      {"this folder through a link", {link + "/kxservice", "debug"}, ""},
      {"another folder", {other.path + "/kxservice"}, other.path},
      {"a folder that is gone", {other.path + "/gone/kxservice"}, other.path + "/gone"},
      {"no folder named", {"kxservice"}, ""},
      {"no program", {}, ""},
  };
  for (const auto& c : cases) {
    platform::service_config cfg;
    cfg.argv = c.argv;
    EXPECT_EQ(other_installation_folder(cfg), c.expected) << c.what;
  }
}

// Each step of the tool that would start, stop, restart or move the service: the other folder's
// service keeps its state, process and settings, and the box says whose service it is.
TEST(OtherInstallation, ItsServiceIsLeftAloneAndNamed) {
  struct step_case {
    const char* what;
    bool running;  // the other installation's service runs before the step
    std::function<void(two_installations&)> step;
    std::function<std::vector<std::string>(const std::string& other)> boxes;
  };
  const auto console_box = [](const std::string& other) {
    return std::vector<std::string>{console_service_text(false, other)};
  };
  const std::vector<step_case> cases = {
      {"restart", true, [](two_installations& t) { EXPECT_FALSE(restart_service(t.s.app, false)); }, console_box},
      {"quiet restart (the first run's finish)", true,
       [](two_installations& t) { EXPECT_FALSE(restart_service(t.s.app, true)); },
       [](const std::string&) { return std::vector<std::string>{}; }},
      {"start if stopped", false, [](two_installations& t) { EXPECT_FALSE(start_service_if_stopped(t.s.app)); },
       console_box},
      {"service account page", true,
       [](two_installations& t) {
         CKxConfigPropertySheet sheet(t.s.app, "");
         CKxNavigationPage nav("Kestrix 11.2", "", &sheet);
         CWinServiceAccount page("Service Settings", "", &sheet);
         sheet.AddPage(&nav);
         sheet.AddPage(&page);
         sheet.OnInitDialog();
         sheet.pump();
         sheet.SetActivePage(1);
         sheet.pump();
         EXPECT_EQ(page.controls()[0].caption, page_text(t.other.path));
         page.on_control(kIdSvcThisAccount);
         page.on_text(kIdSvcAccount, "nobody");
         page.on_choose(kIdSvcStartType, 2);
         t.s.boxes.push(tui::id_yes);  // save
         sheet.PressButton(kIdNext);
         sheet.pump();
         EXPECT_EQ(sheet.GetActiveIndex(), 1);  // the page stays: nothing was saved
       },
       [](const std::string& other) {
         return std::vector<std::string>{"Settings have changed for the Kestrix Service, Save New Settings ?",
                                         page_text(other)};
       }},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.what);
    two_installations t;
    t.register_program(t.other.path + "/kxservice");
    if (c.running) t.start();
    const uint32_t pid = t.pid();
    const std::string config_before = kx_test::read_file(t.here.path("config.xml"));

    EXPECT_EQ(CService(t.s.app).other_installation(), t.other.path);
    EXPECT_FALSE(CService(t.s.app).installed());
    // This folder's files go to no account of the other installation's service.
    EXPECT_EQ(monitoring_service_account(t.s.app.open_manager().get()), "");
    c.step(t);

    EXPECT_EQ(t.s.boxes.texts(), c.boxes(t.other.path));
    EXPECT_EQ(t.state(), c.running ? platform::SERVICE_RUNNING : platform::SERVICE_STOPPED);
    EXPECT_EQ(t.pid(), pid);  // not restarted
    EXPECT_EQ(two_installations::started(t.other.path), c.running ? "started\n" : "");
    EXPECT_EQ(two_installations::started(t.here.folder.path), "");
    EXPECT_EQ(t.config().account, kLocalSystem);
    EXPECT_EQ(t.config().start_type, uint32_t(platform::SERVICE_AUTO_START));
    EXPECT_EQ(kx_test::read_file(t.here.path("config.xml")), config_before);
  }
}

// The service registered for the tool's own folder, by its path or through a link to the folder,
// is still this installation's: the restart starts it, and nothing is said.
TEST(OtherInstallation, ThisFoldersOwnServiceStillRestarts) {
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "through a link" : "by its path");
    two_installations t;
    const std::string link = t.other.path + "/link";
    ASSERT_EQ(::symlink(t.here.folder.path.c_str(), link.c_str()), 0);
    t.register_program((through_link ? link : t.here.folder.path) + "/kxservice");
    EXPECT_TRUE(CService(t.s.app).installed());
    EXPECT_EQ(monitoring_service_account(t.s.app.open_manager().get()), kLocalSystem);
    EXPECT_TRUE(restart_service(t.s.app, false));
    EXPECT_EQ(t.state(), platform::SERVICE_RUNNING);
    EXPECT_EQ(two_installations::started(t.here.folder.path), "started\n");
    EXPECT_TRUE(t.s.boxes.asked.empty());
    ASSERT_TRUE(t.s.app.m_pRunningConfigXml);
  }
}

}  // namespace
