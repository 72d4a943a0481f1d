// Every control of every kxConfig page by keyboard alone, in a pseudo-terminal (tty_installation.h):
// each page is walked with Tab from its first control round to it again; on the way every control
// is seen focused and chosen - radio buttons with the arrow keys, check boxes with Space, lists with
// the arrow keys, boxes with the arrow keys, fields typed into, buttons pressed (a dialog or sheet a
// button opens is walked in turn and left with the keyboard). The three tests together walk the
// settings sheet (navigation, administrator account in both kinds, web server ports, lockout, SSL in
// its three modes, service settings), the first run (service settings and web server with the
// child sheets their Change... opens, the administrator account fresh and with one stored, the
// defaults, the last page) and the dialogs those open.
#include "platform/logon.h"
#include "tty_installation.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kx_test::installation;

// One Tab stop: the start of the focused control's caption (the driver's "focus" step) and the
// steps that choose it and check what changed (the driver's step lines; may be empty).
struct stop {
  std::string focus;
  std::string choose;
};

struct page_walk {
  const char* name;
  const char* args;   // kxConfig's command line
  std::string open;   // from the start to the page
  std::string shown;  // a text the page always shows: back on the page after a dialog
  std::vector<stop> stops;  // in Tab order from the page's first focus
  std::string close;        // from the page to the program's end
  std::string config{};     // config.xml written before the start ("": the tool makes its default)
};

constexpr const char* kSettings = "expect Would you like to start the Monitoring Service?\nsend n\nexpect Kestrix 11.2\n";
constexpr const char* kTab = "send \\t\n";
constexpr const char* kUp = "\\x1bOA", *kDown = "\\x1bOB", *kRight = "\\x1bOC", *kLeft = "\\x1bOD";

std::string send(const std::string& keys) { return "send " + keys + "\n"; }
std::string expect(const std::string& text) { return "expect " + text + "\n"; }
std::string focus(const std::string& text) { return "focus " + text + "\n"; }

// The navigation page's hover button `n` (0 first) chosen with Tab and Space.
std::string from_navigation(int n) {
  std::string s = kSettings;
  for (int i = 0; i < n; ++i) s += kTab;
  return s + send(" ");
}

template <typename... T>
std::vector<stop> join(std::vector<stop> a, const T&... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

// The bottom buttons of a settings page, Help pressed (it opens the help file).
// Help shows the page's help in the terminal (the session has no desktop); Enter closes it.
std::string help_shown(const std::string& title) { return send(" ") + expect(title) + send("\\r"); }
std::vector<stop> settings_buttons(const std::string& help) { return {{"OK", ""}, {"Cancel", ""}, {"Help", help_shown(help)}}; }
std::vector<stop> dialog_buttons() { return {{"OK", ""}, {"Cancel", ""}}; }
// The account picker: a row chosen with Down.
std::vector<stop> picker() { return join(std::vector<stop>{{"Name", send(kDown)}}, dialog_buttons()); }
// A first-run page's buttons (Back only past the first page).
std::vector<stop> first_run_buttons(bool back, const std::string& help) {
  std::vector<stop> out;
  if (back) out.push_back({"< Back", ""});
  return join(out, std::vector<stop>{{"Next >", ""}, {"Cancel", ""}, {"Help", help_shown(help)}});
}

std::string walk_steps(const page_walk& w) {
  std::string s = w.open + expect(w.shown);
  for (size_t i = 0; i < w.stops.size(); ++i) {
    if (i) s += kTab;
    s += focus(w.stops[i].focus) + w.stops[i].choose;
  }
  // Round again: Tab from the last stop reaches the first one, so no control lies outside the walk.
  s += kTab + focus(w.stops.front().focus);
  return s + w.close;
}

// A dialog walked from the button that opens it, left with Esc back to the page showing `back`.
std::string dialog_walk(const std::string& shown, const std::vector<stop>& stops, const std::string& back) {
  page_walk w{"", "", send(" "), shown, stops, send("\\x1b") + expect(back)};
  return walk_steps(w);
}

constexpr const char* kBackTab = "\\x1b[Z";

// The account page's two radio buttons, reached after the bottom buttons, the one chosen first
// given: an arrow on it chooses the other one and leads to the name field (its caption tells the
// choice); Shift+Tab leads back over the group, and the other arrow chooses the first again.
std::vector<stop> account_radios(bool windows_chosen) {
  const std::string windows = expect("(*) Windows Account") + focus("Username and Domain:");
  const std::string standard = expect("(*) Standard Kestrix Account") + focus("Username:");
  if (windows_chosen)
    return {{"Windows Account", send(kDown) + standard + send(kBackTab) + send(kUp) + windows + send(kBackTab) +
                                    send(kBackTab)},
            {"Standard Kestrix Account", ""}};
  return {{"Windows Account", ""},
          {"Standard Kestrix Account", send(kUp) + windows + send(kBackTab) + send(kBackTab) +
                                           focus("Windows Account") + send(kDown) + standard + send(kBackTab)}};
}

// Each walk has an installation of its own, and they run side by side. The installations are made
// first: a program file still open for its copy cannot be started by a child forked meanwhile. Each
// walk's thread has a network of its own.
void run_walks(const std::vector<page_walk>& walks) {
  std::vector<std::unique_ptr<installation>> insts;
  for (const page_walk& w : walks) {
    insts.push_back(std::make_unique<installation>());
    if (!w.config.empty()) kx_test::write_file(insts.back()->path("config.xml"), w.config);
  }
  std::vector<std::thread> runs;
  for (size_t i = 0; i < walks.size(); ++i)
    runs.emplace_back([&w = walks[i], &inst = *insts[i]] {
      SCOPED_TRACE(w.name);
      ASSERT_EQ(kx_test::enter_run_network(), "");
      DRIVE(inst, walk_steps(w), w.args);
    });
  for (std::thread& t : runs) t.join();
}

TEST(KeyboardWalk, EveryControlOfEveryPage) {
  // Esc leaves the settings sheet: after its question when the page was changed, whose preselected
  // No stays.
  const std::string leave = send("\\x1b") + expect("Abort Changes") + focus("No") + send("\\r") + send("\\x1b") +
                            expect("Abort Changes") + send("y") + "exit 0\n";
  const std::string leave_wizard =
      send("\\x1b") + expect("Do you really want to cancel the Wizard?") + send("y") + "exit 1\n";
  const std::string leave_unchanged = send("\\x1b") + "exit 0\n";
  const std::vector<stop> binding = join(std::vector<stop>{{"IP Address:", send(kRight) + expect("< 0.0.0.0")},
                                                           {"Port (TCP):", send("8443") + expect("[8443")},
                                                           {"Enable SSL", send(" ") + expect("[x] Enable SSL")}},
                                         dialog_buttons());
  const std::vector<stop> range =
      join(std::vector<stop>{{"Starting IP Address:", send("10.0.0.1") + expect("[ 10.  0.  0.  1]")},
                             {"Ending IP Address:", send("10.0.0.9") + expect("[ 10.  0.  0.  9]")}},
           dialog_buttons());
  const std::vector<stop> self_signed =
      join(std::vector<stop>{{"Common Name:", send("-2") + expect("-2 ")}}, dialog_buttons());
  // The settings pages a first-run page opens alone in a child sheet (their controls are walked in
  // the settings sheet): the controls it starts with, then the child sheet's own buttons.
  const std::vector<stop> child_service =
      join(std::vector<stop>{{"LocalSystem Account:", ""}, {"This Account:", ""}, {"Startup Type:", ""}},
           settings_buttons("Service settings"));
  const std::vector<stop> child_ports =
      join(std::vector<stop>{{"IP Address              Port", ""}, {"Add", ""}, {"Enabled", ""}}, settings_buttons("Web server ports"));
  const std::vector<page_walk> walks = {
      {"navigation", "", kSettings, "Add Administrator Account",
       join(std::vector<stop>{{"Add Administrator Account", ""},
                              {"Communications: Web Server Ports", ""},
                              {"Communications: Lockout", ""},
                              {"Communications: SSL", ""},
                              {"Service Settings", ""}},
            settings_buttons("About the configuration program")),
       send("\\x1b") + "exit 0\n"},
      {"administrator account, Windows", "", from_navigation(0), "Username and Domain:",
       join(std::vector<stop>{
                {"Username and Domain:", send("me@example") + expect("[me@example")},
                {"Browse...", dialog_walk("Select User", picker(), "Username and Domain:")}},
            settings_buttons("Administrator accounts"), account_radios(true)),
       leave},
      {"web server ports", "", from_navigation(1), "SNMP Trap Listener",
       join(std::vector<stop>{
                {"IP Address              Port", send(kDown)},
                {"Add", dialog_walk("Add Web Server Port", binding, "SNMP Trap Listener")},
                // A selected row makes Delete and Edit choosable.
                {"Delete", send(" ") + expect("Are you sure you wish to delete") + send("n") +
                               expect("SNMP Trap Listener")},
                {"Edit", send(" ") + expect("Edit Web Server Port") + send("\\x1b") + expect("SNMP Trap Listener")},
                {"Enabled", send(" ") + expect("[x] Enabled")},
                {"IP Address:", send(kRight) + send(kLeft) + expect("< 0.0.0.0")},
                {"Port (UDP):", send("\\x7f4") + expect("[164 ")}},
            settings_buttons("Web server ports")),
       leave},
      {"lockout", "", from_navigation(2), "Except the following:",
       join(std::vector<stop>{
                // Denied Access would shut the loopback out: asked first. Back to Granted Access the
                // listed ranges turn from let in to refused: said too.
                {"Granted Access", send(kDown) + expect("Once saved this locks out 127.0.0.1") + send("y") +
                                       expect("(*) Denied Access") + focus("Denied Access") + send(kUp) +
                                       expect("which are refused (Can Connect: NO)") + send("y") +
                                       expect("(*) Granted Access")},
                {"Denied Access", ""},
                {"Starting IP Address     Ending", send(kDown)},
                {"Add", dialog_walk("Add IP Address Range", range, "Except the following:")},
                {"Delete", send(" ") + expect("Are you sure you wish to delete") + send("n") +
                               expect("Except the following:")},
                {"Edit", send(" ") + expect("Edit IP Address Range") + send("\\x1b") +
                             expect("Except the following:")}},
            settings_buttons("IP address lockout")),
       leave,
       "<config><iprangedeny>false</iprangedeny><iprange><start>1.1.1.1</start><stop>1.1.1.9</stop></iprange>"
       "</config>"},
      {"SSL, disabled", "", from_navigation(3), "The SSL protocol is currently disabled.",
       join(std::vector<stop>{{"SSL Certificate Mode:", send(kLeft) + expect("< Self-Signed Certificate") +
                                                            send(kRight) + expect("< SSL - Disabled")}},
            settings_buttons("SSL certificates")),
       leave_unchanged},
      {"SSL, self-signed", "", from_navigation(3) + send(kLeft), "Create new Self-Signed Certificate",
       join(std::vector<stop>{{"SSL Certificate Mode:", ""},
                              {"Create new Self-Signed Certificate",
                               dialog_walk("Common Name:", self_signed, "Create new Self-Signed Certificate")}},
            settings_buttons("SSL certificates")),
       leave_unchanged},
      {"first run service settings", "firstrun", "", "Service Account:",
       join(std::vector<stop>{{"Change...", dialog_walk("Microsoft Windows Service Settings.", child_service,
                                                        "Service Account:")}},
            first_run_buttons(false, "Service settings")),
       leave_wizard},
      {"first run web server", "firstrun", send("\\x1bn"), "Web Server Ports:",
       join(std::vector<stop>{{"Web Server Ports:", send(kRight) + expect("< HTTPS: All IP Addresses, Port 443")},
                              {"Change...", dialog_walk("SNMP Trap Listener", child_ports, "Web Server Ports:")}},
            first_run_buttons(true, "Web server ports")),
       leave_wizard},
      {"first run defaults", "firstrun",
       send("\\x1bn") + expect("First Run HTTP Server Settings") + send("\\x1bn") +
           expect("First Run Administrator Account") + send("\\x1b[Z \\tpw\\tpw\\x1bn") +
           expect("Kestrix Administrator Account Successfully Added.") + send("\\r"),
       "First Run Default Kestrix Server Settings",
       join(std::vector<stop>{{"Primary Kestrix Administrator's Email Address", send("a@b.test") + expect("a@b.test")},
                              {"Notify the Kestrix Administrator", send(" ") + expect("[x] Notify")},
                              {"Kestrix Server Name", ""},
                              {"Drive Space: DRIVE /", send(" ")},
                              {"Local Machine CPU Usage", send(" ")},
                              {"Local Machine Memory Usage", send(" ")}},
            first_run_buttons(true, "First run and defaults")),
       leave_wizard},
  };
  run_walks(walks);
}

// The standard account of the administrator page, the manual certificate selection with its
// request and import dialogs, and the service settings.
TEST(KeyboardWalk, StandardAccountCertificatesAndServiceSettings) {
  const std::string leave = send("\\x1b") + expect("Abort Changes") + send("y") + "exit 0\n";
  // The certificate box keeps a line break (Enter presses no button).
  const std::vector<stop> import =
      join(std::vector<stop>{{"Personal Certificate", send(kDown) + expect("(*) CA Trusted Root Certificate") +
                                                          send(kUp) + expect("(*) Personal Certificate")},
                             {"CA Trusted Root Certificate", ""},
                             {"Certificate:", send("x\\ry") + expect("    y") + focus("Certificate:")}},
           dialog_buttons());
  const std::vector<stop> request = join(std::vector<stop>{{"Organization:", send("org") + expect("[org ")},
                                                           {"Organizational Unit:", send("unit") + expect("[unit ")},
                                                           // A text past the field's end shows its end.
                                                           {"City:", send("city") + expect("[city ") +
                                                                         send(std::string(60, 'c') + "END") +
                                                                         expect("[<ccc") + expect("cccEND ]")},
                                                           // 239 countries: first letters and pages.
                                                           {"Country:", send(kRight) + expect("< Albania") +
                                                                            send("s") + expect("< Samoa (American)") +
                                                                            send("s") + expect("< Samoa (Western)") +
                                                                            send("\\x1b[6~") +
                                                                            expect("< Solomon Islands") +
                                                                            send("\\x1b[5~") +
                                                                            expect("< Samoa (Western)")},
                                                           {"State/Province:", send("st") + expect("[st ")},
                                                           {"Key Size:", send(kRight) + send(kLeft)},
                                                           {"Save As:", ""}},
                                         dialog_buttons(), std::vector<stop>{{"Common Name:", send("-2") + expect("-2 ")}});
  const std::vector<page_walk> walks = {
      // Space on the second radio button (Shift+Tab from the name field) chooses the standard account.
      {"administrator account, standard", "",
       from_navigation(0) + expect("Username and Domain:") + send(kBackTab) + send(" "), "Confirm Password:",
       join(std::vector<stop>{{"Username:", send("me") + expect("[me ")},
                              {"Password:", send("pw") + expect("[** ")},
                              {"Confirm Password:", send("pw") + expect("Confirm Password:    [**")}},
            settings_buttons("Administrator accounts"), account_radios(false)),
       leave},
      // A recorded certificate that the store does not hold: the page opens in manual selection with
      // nothing ticked, and stays in it after the import dialog, which shows the store afresh.
      {"SSL, manual selection", "", from_navigation(3), "View Certificate Store",
       join(std::vector<stop>{
                {"SSL Certificate Mode:", ""},
                {"Issued To", send(kDown) + expect("[x] Do not use")},
                // No desktop opens the store: the box names its folder.
                {"View Certificate Store", send(" ") + expect("opening the folder") + send("\\r")},
                {"Generate new Certificate Request",
                 dialog_walk("Common Name:", request, "View Certificate Store")},
                {"Import Certificate", dialog_walk("Certificate Type:", import, "[ ] Do not use")}},
            settings_buttons("SSL certificates")),
       send("\\x1b") + "exit 0\n",
       "<config><sslcertificate><serialnumber>00</serialnumber></sslcertificate></config>"},
      // The service is installed as LocalSystem, started on demand.
      {"service settings", "", from_navigation(4) + send(kDown), "Startup Type:",
       join(std::vector<stop>{{"This Account:", ""},
                              {"Account:", send("nobody") + expect("[nobody ")},
                              {"Browse...", dialog_walk("Select User", picker(), "Startup Type:")},
                              {"Startup Type:", send(kLeft) + expect("< Automatic") + send(kRight) +
                                                    expect("< Manual") + send(kRight) + expect("< Disabled")}},
            settings_buttons("Service settings"),
            std::vector<stop>{{"LocalSystem Account:", send(" ") + expect("(*) LocalSystem Account:") +
                                                           send(kDown) + expect("(*) This Account:") +
                                                           focus("This Account:") + send(kUp) +
                                                           expect("(*) LocalSystem Account:") +
                                                           focus("LocalSystem Account:")}}),
       leave},
  };
  run_walks(walks);
}

// The name the first run offers for the administrator: the local account of the user who started
// the tool.
std::string starting_account() {
  std::string user;
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) user = sudo;
  if (user.empty())
    if (const passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
  return platform::computer_name() + "\\" + user;
}

// The first run's administrator page, fresh (a local account with its password) and with an
// administrator stored (its "Add Account" button), and the wizard's last page.
TEST(KeyboardWalk, FirstRunAdministratorAndFinish) {
  const std::string leave_wizard =
      send("\\x1b") + expect("Do you really want to cancel the Wizard?") + send("y") + "exit 1\n";
  const std::string to_account = send("\\x1bn") + expect("First Run HTTP Server Settings") + send("\\x1bn");
  // A standard account added on Next: the defaults page follows.
  const std::string add_standard = to_account + expect("First Run Administrator Account") +
                                   send("\\x1b[Z \\tpw\\tpw\\x1bn") +
                                   expect("Kestrix Administrator Account Successfully Added.") + send("\\r") +
                                   expect("First Run Default Kestrix Server Settings");
  const std::string user = starting_account();
  const std::vector<page_walk> walks = {
      {"first run administrator account, local", "firstrun", to_account, "First Run Administrator Account",
       join(std::vector<stop>{{"Username and Domain:", expect("[" + user) + send("x") + expect("[" + user + "x")},
                              {"Browse...", dialog_walk("Select User", picker(), "Username and Domain:")},
                              {"Password:", send("pw") + expect("[** ")}},
            first_run_buttons(true, "Administrator accounts"), account_radios(true)),
       leave_wizard},
      // Back from the defaults page: the page keeps the standard account it added.
      {"first run administrator account, one stored", "firstrun", add_standard + send("\\x1bb"), "already exists",
       join(std::vector<stop>{
                {"Username:", send("me") + expect("[me ")},
                {"Password:", send("pw") + expect("[** ")},
                {"Confirm Password:", send("pw") + expect("Confirm Password:    [**")},
                {"Add Account", send(" ") + expect("Are you sure you wish to add a new Kestrix Administrator") +
                                    send("n") + expect("already exists")}},
            first_run_buttons(true, "Administrator accounts"), account_radios(false)),
       leave_wizard},
      {"first run complete", "firstrun",
       add_standard + send("admin@example.test\\x1bn") + expect("First Run Complete") + "gone Working [\n",
       "First Run Complete", std::vector<stop>{{"Finish", ""}, {"Cancel", ""}, {"Help", help_shown("About the configuration program")}},
       send("\\x1bf") + "exit 0\n"},
  };
  run_walks(walks);
}

}  // namespace
