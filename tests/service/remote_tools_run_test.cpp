// The Service Listing and Server Control's reboot of another machine in `kxservice debug`, as a
// person uses them: Debian's smbd and nmbd in a network namespace the test makes stand in for the
// other machine (harness/smb_browse_lan.h, its smbd serving the service-control and shutdown RPCs
// on its own address), the service runs in the client's namespace. Headless Chromium signs in
// through the form, lists the other machine's services under a stored credential and reboots it
// from Server Control; the shutdown script records the request. A credential with a wrong password
// fails both, Server Control's reboot with the reason in words.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/page_kit.h"
#include "harness/smb_browse_lan.h"
#include "page_user.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::wait_for;

namespace {

constexpr const char* k_root_password = "Other-machine-root";

bool answers_smb(const char* ip) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(445);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string event_done(const char* status) {
  return std::string("document.getElementById('event') && document.getElementById('event').getAttribute('data-status')"
                     " === '") + status + "'";
}

// Server Control's form filled as a person does: the machine typed, the credential chosen in the
// picker's list, the selection saved.
std::string choose(const std::string& target, const std::string& cred) {
  return "document.getElementById('target').value = '" + target + "';"
         "document.getElementById('cred').value = '" + cred + "';"
         "document.getElementById('services').value = '';"
         "document.getElementById('save').click();";
}

}  // namespace

TEST(RemoteToolsRun, TheServiceListingAndTheRebootReachAnotherMachine) {
  if (const std::string why = kx_test::smb_browse_lan::missing(); !why.empty()) GTEST_SKIP() << why;
  if (!kx_test::have_program("net") || !kx_test::have_program("smbpasswd"))
    GTEST_SKIP() << "samba-common-bin not installed (scripts/setup.sh)";
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kx_test::smb_browse_lan lan;
  ASSERT_TRUE(lan.ok());
  const std::string shutdown_log = lan.folder() + "/shutdown.log";
  const std::string recorder = lan.folder() + "/shutdown.sh";
  std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" << shutdown_log
                          << "'\necho >> '" << shutdown_log << "'\n";
  std::filesystem::permissions(recorder, std::filesystem::perms(0755));
  // Samba's own Spooler is a service whose state smbd keeps; one worker keeps it for every call.
  lan.set_server_option("disable spoolss", "no");
  lan.set_server_option("rpcd_classic:num_workers", "1");
  lan.set_server_option("rpcd_classic:idle_seconds", "3600");
  lan.set_server_option("shutdown script", recorder + " %z %t %r %f");
  int st = -1;
  kx_test::run_capture({"sh", "-c", std::string("printf '%s\\n%s\\n' '") + k_root_password + "' '" + k_root_password +
                                        "' | smbpasswd -c " + lan.server_conf() + " -s -a root"},
                       &st);
  ASSERT_EQ(st, 0) << "smbpasswd root";
  lan.start_server();

  const std::string machine = kx_test::smb_browse_lan::server_ip;
  kxtest::web_service_run svc;
  kxtest::page_user admin{svc};
  kx_test::browser_run run;
  std::string good, wrong;
  ASSERT_TRUE(lan.in_client([&] {
    ASSERT_TRUE(wait_for([&] { return answers_smb(kx_test::smb_browse_lan::server_ip); }, 60000)) << lan.log("smbd");
    // smbd starts samba-dcerpcd and its svcctl worker at the first call for the pipe, which on a
    // loaded machine outlasts a client's pipe timeout: one listing, tried until it answers, has them
    // running before the pages' calls.
    const auto rpc_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int listed = -1;
    while (listed != 0 && std::chrono::steady_clock::now() < rpc_deadline)
      kx_test::run_capture({"net", "rpc", "service", "list", std::string("--server=") + machine,
                            "--configfile=" + lan.client_conf(), "--timeout=60",
                            std::string("--user=root%") + k_root_password},
                           &listed);
    ASSERT_EQ(listed, 0) << "the machine's service list never answered\n" << lan.log("smbd");
    ASSERT_TRUE(admin.start());
    // Kind bit 2: Windows logon and impersonation.
    const std::string kind = "&object/categories/windows=true&object/init/opt2=true&object/init/secret0exist=true&object/init/secret0=root"
                             "&object/init/secret1exist=true&object/init/secret1=";
    good = admin.add_credential(std::string("object/nv/ui/name=other+machine") + kind + k_root_password);
    wrong = admin.add_credential("object/nv/ui/name=wrong+password" + kind + "not-the-password");
    ASSERT_FALSE(good.empty() || wrong.empty());
    const std::string services = "/cfg/cgi?sid={sid}&area=tools&action=services&target=" + machine + "&cred=";
    const std::string control = "/cfg/cgi?sid={sid}&area=tools&action=control";
    const std::string picker = "document.querySelector('#cred option[value=\"" + good + "\"]') && "
                               "document.querySelector('#cred option[value=\"" + wrong + "\"]')";
    run = kx_test::browser_pages(
        svc.base(), admin.store.admin, admin.store.admin_password,
        {{"remote_services_listed", services + good, event_done("completed"), ""},
         {"remote_services_refused", services + wrong, event_done("rejected"), ""},
         {"remote_control_form", control, picker, choose(machine, good)},
         {"remote_control_chosen", "", "document.getElementById('reboot')",
          "document.getElementById('reboot').click();"},
         {"remote_control_rebooted", "", event_done("completed"), ""},
         {"remote_control_form_wrong", control + "&cmd=clear", picker, choose(machine, wrong)},
         {"remote_control_chosen_wrong", "", "document.getElementById('reboot')",
          "document.getElementById('reboot').click();"},
         {"remote_control_refused", "", event_done("rejected"), ""}});
    svc.stop();
  }));
  ASSERT_TRUE(run.error.empty()) << run.error << "\n" << read_all(svc.out);
  ASSERT_EQ(run.pages.size(), 8u);
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;

  // The listing shows Samba's own services with their states.
  const kx_test::page_seen* listed = run.find("remote_services_listed");
  EXPECT_NE(listed->text.find("Services of " + machine), std::string::npos) << listed->text;
  EXPECT_NE(listed->text.find("Print Spooler\tSpooler\tstarted"), std::string::npos) << listed->text;
  // The wrong password: the listing fails at the machine's service manager with the lister's own
  // text; Server Control's reboot says why in the system's words.
  const kx_test::page_seen* unlisted = run.find("remote_services_refused");
  EXPECT_NE(unlisted->text.find("the services could not be listed\n\nUnable to connect to the remote device"),
            std::string::npos)
      << unlisted->text;
  const kx_test::page_seen* refused = run.find("remote_control_refused");
  EXPECT_NE(refused->text.find("rebooting server: rejected"), std::string::npos) << refused->text;
  EXPECT_NE(refused->text.find("The user name or password is incorrect."), std::string::npos) << refused->text;
  // One reboot request reached the other machine: smbd's time stamp, restart and force.
  EXPECT_NE(run.find("remote_control_rebooted")->text.find("rebooting server: completed"), std::string::npos)
      << run.find("remote_control_rebooted")->text;
  const std::string requests = read_all(shutdown_log);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 1) << requests;
  EXPECT_TRUE(requests.ends_with("][-r][-f]\n")) << requests << lan.log("smbd");
}
