// The web server ports page, the IP lockout page, their dialogs and list commands as models over a
// document in a temporary installation folder (boxes and dialogs answered from scripts, config.xml
// read back with xmllint); the listener port check against python3's http.server on loopback.
#include "configtool/ip_binding_dialog.h"
#include "configtool/ip_lockout_page.h"
#include "configtool/navigation_page.h"
#include "configtool/port_check.h"
#include "configtool/service_signal.h"
#include "configtool/web_server_page.h"
#include "harness/daemon_fixture.h"
#include "harness/program_installation.h"
#include "platform/event.h"
#include "platform/layer_root.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

using namespace kxconfig;
using kx_test::xpath;

// The questions the two pages ask when they are left with changes, compared word for word with the
// texts of the boxes.
constexpr const char* kPortsSave = "Communications Settings have changed. Save New Settings ?";
constexpr const char* kLockSave = "IP Address Lockout Settings have changed, Save New Settings ?";

// A settings sheet with the two list pages in their places, over a config.xml of the test.
struct pages_sheet {
  // Member order matters. The folder comes first, so it exists before the rest and is removed
  // last; the sheet refers to the app and the pages point to the sheet, so they follow in that
  // order.
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  // One step for each dialog the test expects, in the order they open. A step gets the dialog and
  // plays the user, normally ending it with OK or Cancel.
  std::deque<std::function<void(CKxDialog&)>> dialogs;
  std::vector<std::string> dialog_titles;
  CKxConfigPropertySheet sheet{s.app, ""};
  CKxNavigationPage nav{"Kestrix 11.2", "", &sheet};
  CKxWebServer ports{"Communications Settings", "", &sheet};
  CKxWebServerIpAccessFlt lockout{"Communications: Lockout", "", &sheet};
  // Plain pages that fill the places of the ones not under test. They put the ports page at index
  // 3 and the lockout page at index 5, the numbers the tests pass to open().
  std::vector<std::unique_ptr<CKxPropPage>> others;

  // Writes the file before the app loads it, installs the dialog script, then adds the pages and
  // initialises the sheet. Opening a page is left to the test.
  explicit pages_sheet(const std::string& config) {
    kx_test::write_file(dir.path("config.xml"), config);
    bool failed = false;
    s.app.LoadConfigXml(failed);
    // The lambda holds `this`, so a pages_sheet has to stay where it was built. The title is noted
    // even for a dialog without a step, which is cancelled so that the test goes on. A step leaves
    // the queue before it runs, so a dialog opened from within it would take the next one.
    s.app.run_dialog = [this](CKxDialog& d) {
      dialog_titles.push_back(d.title);
      if (dialogs.empty()) return d.OnCancel();
      auto step = dialogs.front();
      dialogs.pop_front();
      step(d);
    };
    sheet.AddPage(&nav);
    for (int i = 0; i < 2; ++i) others.push_back(std::make_unique<CKxPropPage>("p", "", &sheet, 300 + i));
    sheet.AddPage(others[0].get());
    sheet.AddPage(others[1].get());
    sheet.AddPage(&ports);
    others.push_back(std::make_unique<CKxPropPage>("ssl", "", &sheet, 106));
    sheet.AddPage(others.back().get());
    sheet.AddPage(&lockout);
    // Initialised once all six pages are in place; the pump then handles what that queued before
    // the test acts.
    sheet.OnInitDialog();
    sheet.pump();
  }
  void open(int index) {
    sheet.SetActivePage(index);
    sheet.pump();
  }
  // Acts on a control and then pumps, so a dialog or box that the control leads to has been
  // answered by the time this returns. Its answers therefore have to be queued before the call.
  void control(CKxPropPage& page, int id) {
    page.on_control(id);
    sheet.pump();
  }
  void press(int id) {
    sheet.PressButton(id);
    sheet.pump();
  }
  // Reads what is on disk. Edits that live in the loaded document alone do not show here, which is
  // how the tests tell a saved change from a pending one.
  std::string file() const { return kx_test::read_file(dir.path("config.xml")); }
};

// Gives the list's rows as the page shows them. An unknown id gives no rows, the same result as an
// empty list.
std::vector<std::vector<std::string>> rows_of(const CKxPropPage& page, int list_id) {
  for (const page_control& c : page.controls())
    if (c.id == list_id) return c.rows;
  return {};
}

// The result points into the vector passed in, so that vector has to outlive its use. A call on a
// temporary is fine as long as the pointer is used within the same expression.
const page_control* find_control(const std::vector<page_control>& controls, int id) {
  for (const page_control& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

// A binding dialog step: the address to choose (by text), the port typed and the SSL box, then OK;
// `then` runs after OK (to answer further when the dialog stays open).
std::function<void(CKxDialog&)> bind_step(std::string address, std::string port, bool ssl = false,
                                          std::function<void(CIpBindingDlg&)> then = {}) {
  // The values are captured by copy because the step runs later, when the sheet opens the dialog.
  return [=](CKxDialog& d) {
    auto& b = dynamic_cast<CIpBindingDlg&>(d);
    // The address is looked up by its text since the box lists this machine's addresses and
    // positions can differ. A text that is not in the box leaves the choice alone.
    for (size_t i = 0; i < b.address_box().size(); ++i)
      if (b.address_box()[i] == address) b.on_choose(kIdBindAddress, static_cast<int>(i));
    b.on_text(kIdBindPort, port);
    // Pressing the box toggles it, so it is pressed only when its state differs from the wanted
    // one.
    if (ssl != (b.m_ssl != 0)) b.on_control(kIdBindSsl);
    // OK leaves the dialog open when a value is refused. `then` sees that state, and the Cancel
    // after it ends a dialog that is still open, so the caller gets control back.
    b.OnOK();
    if (then) then(b);
    if (!b.ended()) b.OnCancel();
  };
}

// One plain binding on all addresses and one secure binding on loopback. The text has to begin
// with `<config>`: a later test cuts off those eight characters with substr(8) to put a range in
// front.
const char* const kTwoBindings =
    "<config><server><bind>0.0.0.0</bind><port>8080</port><secure>false</secure></server>"
    "<server><bind>127.0.0.1</bind><port>8443</port><secure>true</secure></server>"
    "<iprangedeny>false</iprangedeny></config>";

TEST(WebServerPage, LoadsBindingsAndTheTrapListener) {
  struct load_case {
    const char* what;
    std::string config;
    std::vector<std::vector<std::string>> rows;
    std::string address, port;
    int enabled;
  };
  const std::vector<load_case> cases = {
      {"two bindings, no listener", kTwoBindings,
       {{"0.0.0.0", "8080", "NO"}, {"127.0.0.1", "8443", "YES"}}, "0.0.0.0", "162", 0},
      {"bindings without bind, port or secure",
       "<config><server><port>1</port></server><SERVER><bind>10.1.1.1</bind><port>81</port></SERVER>"
       "<server><bind>1.2.3.4</bind><port></port></server></config>",
       {{"10.1.1.1", "81", "NO"}}, "0.0.0.0", "162", 0},
      {"active listener", "<config><snmplistener><addr>127.0.0.1</addr><port>1162</port><active>TRUE</active>"
                          "</snmplistener><snmplistener><active>false</active></snmplistener></config>",
       {}, "127.0.0.1", "1162", 1},
      {"listener without values", "<config><snmplistener/></config>", {}, "0.0.0.0", "162", 0},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.what);
    pages_sheet t(c.config);
    t.open(3);
    EXPECT_EQ(rows_of(t.ports, kIdWebList), c.rows);
    EXPECT_EQ(t.ports.m_strAddress, c.address);
    EXPECT_EQ(t.ports.m_strPort, c.port);
    EXPECT_EQ(t.ports.m_bListenerEnabled, c.enabled);
    const auto controls = t.ports.controls();
    // The port box can be used only while the listener is on.
    EXPECT_EQ(find_control(controls, kIdTrapPort)->enabled, c.enabled != 0);
    // No row is selected right after the page opens, so there is nothing to delete.
    EXPECT_FALSE(find_control(controls, kIdListDelete)->enabled);
    // The box offers 0.0.0.0 and loopback and selects the listener's address.
    const page_control* box = find_control(controls, kIdTrapAddress);
    // Checked with ASSERT because the value is used as an index next; a negative one would read
    // outside the options.
    ASSERT_GE(box->selected, 0);
    EXPECT_EQ(box->options[static_cast<size_t>(box->selected)], c.address);
    EXPECT_NE(std::find(box->options.begin(), box->options.end(), "127.0.0.1"), box->options.end());
    EXPECT_EQ(t.sheet.title, kSheetTitle);
  }
}

TEST(WebServerPage, BindingDialogRefusesWhatItMust) {
  struct dialog_case {
    const char* what;
    std::string address, port;
    std::vector<std::string> boxes;
    bool closed;
  };
  const std::string dup = kBindingTakenError;
  // Ports are compared as numbers, so 08080 equals the 8080 of the first binding. The accepted
  // range is 1 to 65535, and 80a is refused as a whole instead of being read as 80. The last case
  // has a valid port, so the missing address is the one thing to complain about.
  const std::vector<dialog_case> cases = {
      {"a binding that exists", "0.0.0.0", "8080", {dup}, false},
      {"the same port written otherwise", "0.0.0.0", "08080", {dup}, false},
      {"port 0", "0.0.0.0", "0", {kPortRangeError}, false},
      {"port 65536", "0.0.0.0", "65536", {kPortRangeError}, false},
      {"an empty port", "0.0.0.0", "", {kPortRangeError}, false},
      {"a port with a letter", "0.0.0.0", "80a", {kPortRangeError}, false},
      {"no address chosen", "", "8081", {"Please select an IP Address for Kestrix's web interface."}, false},
  };
  for (const dialog_case& c : cases) {
    SCOPED_TRACE(c.what);
    pages_sheet t(kTwoBindings);
    t.open(3);
    bool stayed_open = false;
    // The dialog's state is taken right after OK. Once the step is over the dialog has been
    // cancelled and would count as ended in any case.
    t.dialogs.push_back(bind_step(c.address, c.port, false, [&](CIpBindingDlg& b) { stayed_open = !b.ended(); }));
    t.control(t.ports, kIdListAdd);
    EXPECT_EQ(t.dialog_titles, std::vector<std::string>{"Add Web Server Port"});
    // Exactly one box per case: the tests in the dialog stop at the first value they refuse.
    EXPECT_EQ(t.s.boxes.texts(), c.boxes);
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(rows_of(t.ports, kIdWebList).size(), 2u);
    // An Add that ends in Cancel leaves the page unchanged, so leaving it would raise no save
    // question.
    EXPECT_FALSE(t.ports.m_bModified);
  }
}

TEST(WebServerPage, PortOverflowMessages) {
  pages_sheet t(kTwoBindings);
  t.open(3);
  // The page's trap listener port: a sixth digit after 65536 is refused with Error 10, after 16200
  // nothing is said.
  struct overflow_case {
    std::string text;
    bool message;
  };
  // Overflow is a further character typed into a full box. The outcome follows the value already
  // there: 65536 and 00000 lie outside 1 to 65535 and bring the message, 16200 lies inside and
  // does not.
  for (const overflow_case& c : std::vector<overflow_case>{{"65536", true}, {"16200", false}, {"00000", true}}) {
    // A new answerer for each case, so its texts belong to that case alone.
    tui::scripted_answerer boxes;
    t.s.app.boxes = &boxes;
    t.ports.on_text(kIdTrapPort, c.text);
    t.ports.on_overflow(kIdTrapPort);
    EXPECT_EQ(boxes.texts(), c.message ? std::vector<std::string>{"Error 10: Invalid Port Number."}
                                       : std::vector<std::string>{});
    // Besides the error box, the page asks for the focus to return to the port with its text
    // selected, ready to be typed over.
    if (c.message) {
      EXPECT_EQ(boxes.asked[0].mark, tui::icon::error);
      EXPECT_EQ(t.ports.requested_focus_id, kIdTrapPort);
      EXPECT_TRUE(t.ports.select_text);
    }
    // Cleared so that the focus request of this case cannot satisfy the check of the next one.
    t.ports.requested_focus_id = 0;
  }
  // The app still points to the loop's answerer, which is gone by now. It has to get the sheet's
  // own back before the dialog shows a box.
  t.s.app.boxes = &t.s.boxes;
  // The binding dialog has its own text and error number for the same overflow. It is driven
  // directly here, without the sheet, so it has to be initialised by hand.
  CIpBindingDlg dlg(t.s.app);
  dlg.OnInitDialog();
  dlg.on_text(kIdBindPort, "65536");
  dlg.on_overflow(kIdBindPort);
  EXPECT_EQ(t.s.boxes.texts(),
            std::vector<std::string>{"Error 14: The Web Server Port is a number between 1 and 65535."});
}

TEST(WebServerPage, EditShowsAGoneAddressAndSslNeedsACertificate) {
  for (bool cert : {false, true}) {
    SCOPED_TRACE(cert);
    pages_sheet t(std::string("<config><server><bind>192.0.2.77</bind><port>81</port><secure>false</secure>"
                              "</server>") +
                  (cert ? "<sslcertificate><serialnumber>01</serialnumber></sslcertificate>" : "") + "</config>");
    t.open(3);
    // Edit works on the selected row and is enabled once there is one.
    t.ports.on_list_click(kIdWebList, 0, false);
    EXPECT_TRUE(find_control(t.ports.controls(), kIdListEdit)->enabled);
    // `gone` starts as the opposite of what is expected, and so does `ssl_enabled` in the round
    // without a certificate: a dialog that did not open would fail the checks below.
    bool gone = false, ssl_enabled = true;
    std::string top;
    // The dialog is examined from within its step, while it is open; the locals carry the findings
    // out to the checks.
    t.dialogs.push_back([&](CKxDialog& d) {
      auto& b = dynamic_cast<CIpBindingDlg&>(d);
      gone = b.gone_label_shown();
      // The binding's address is put at the top of the box although the machine lacks it, so
      // editing does not silently move the binding to another address.
      top = b.address_box().front();
      ssl_enabled = find_control(b.controls(), kIdBindSsl)->enabled;
      // Choosing another address hides the note.
      b.on_choose(kIdBindAddress, 1);
      EXPECT_FALSE(find_control(b.controls(), kIdBindGone)->visible);
      b.OnCancel();
    });
    t.control(t.ports, kIdListEdit);
    EXPECT_EQ(t.dialog_titles, std::vector<std::string>{"Edit Web Server Port"});
    EXPECT_TRUE(gone);
    EXPECT_EQ(top, "192.0.2.77");
    EXPECT_EQ(ssl_enabled, cert);
  }
}

TEST(WebServerPage, UnchangedEditClosesWithoutTests) {
  pages_sheet t(kTwoBindings);
  t.open(3);
  t.ports.on_list_click(kIdWebList, 0, false);
  t.dialogs.push_back([](CKxDialog& d) { d.OnOK(); });
  t.control(t.ports, kIdListEdit);
  EXPECT_TRUE(t.s.boxes.asked.empty());
  // Closing Edit with OK marks the page as changed even when the values are the same.
  EXPECT_TRUE(t.ports.m_bModified);
}

TEST(WebServerPage, SaveWritesRowsInOrderAndNoReloads) {
  // Both answers leave the page and clear its changed state; the difference is whether the file
  // and the shortcut are written.
  for (int answer : {tui::id_yes, tui::id_no}) {
    SCOPED_TRACE(answer);
    pages_sheet t(kTwoBindings);
    const std::string before = t.file();
    t.open(3);
    // Add a binding, edit the first into SSL off on loopback, delete the second.
    t.dialogs.push_back(bind_step("127.0.0.1", "8090"));
    t.control(t.ports, kIdListAdd);
    // The rows are now 8080, 8443 and the added 8090. Deleting index 1 takes out 8443 and leaves
    // 8080 followed by 8090, the order the file must show.
    t.ports.on_list_click(kIdWebList, 1, false);
    t.s.boxes.push(tui::id_yes);
    t.control(t.ports, kIdListDelete);
    EXPECT_EQ(t.s.boxes.texts().back(), "Are you sure you wish to delete\r\nIP Address [127.0.0.1]\r\nPort [8443]");
    EXPECT_EQ(rows_of(t.ports, kIdWebList),
              (std::vector<std::vector<std::string>>{{"0.0.0.0", "8080", "NO"}, {"127.0.0.1", "8090", "NO"}}));
    t.s.boxes.push(answer);
    t.press(kIdNext);
    // (Warnings of programs that listen on these ports of this machine may follow the question.)
    const auto texts = t.s.boxes.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), kPortsSave), texts.end());
    EXPECT_EQ(t.sheet.GetActiveIndex(), 0);
    EXPECT_FALSE(t.ports.m_bModified);
    if (answer == tui::id_yes) {
      // Reads the saved file with a separate XML tool, so the check does not depend on the
      // program's own reader.
      EXPECT_EQ(xpath(t.dir.path("config.xml"), "concat(count(/config/server),\":\",/config/server[1]/port,\",\","
                                                "/config/server[2]/bind,\",\",/config/server[2]/port)"),
                "2:8080,127.0.0.1,8090");
      EXPECT_EQ(kx_test::read_file(t.dir.path("kestrix.url")), "[InternetShortcut]\nURL=http://localhost:8080");
    } else {
      EXPECT_EQ(t.file(), before);
      EXPECT_FALSE(std::filesystem::exists(t.dir.path("kestrix.url")));
    }
    // The rows come from the file again.
    t.open(3);
    // Two rows for either answer: 8080 and 8090 after Yes, the original 8080 and 8443 after No.
    EXPECT_EQ(rows_of(t.ports, kIdWebList).size(), 2u);
  }
}

TEST(WebServerPage, TrapListenerStore) {
  struct store_case {
    const char* what;
    std::string config;
    bool enable;  // toggled on the page when the listener is off
    std::string port;
    bool stored;
    std::string listener;  // xmllint: the listener's values in document order
  };
  // Taking the children by position instead of by name checks their order too. A missing node adds
  // an empty string, so a file without a listener gives "0:,,".
  const std::string values = "concat(count(/config/snmplistener),\":\",/config/snmplistener/*[1],\",\","
                             "/config/snmplistener/*[2],\",\",/config/snmplistener/*[3])";
  // Stored listeners come out as port, addr, active, including the one that began with `active`
  // alone. In the fourth case the listener is on, so the same press turns it off, and both
  // listener elements go. An empty port and 70000 are refused.
  const std::vector<store_case> cases = {
      {"new listener", "<config/>", true, "1162", true, "1:1162,0.0.0.0,true"},
      {"listener without active gets it", "<config><snmplistener><port>1162</port><addr>0.0.0.0</addr>"
                                          "</snmplistener></config>",
       true, "1162", true, "1:1162,0.0.0.0,true"},
      {"listener lacking addr and port", "<config><snmplistener><active>false</active></snmplistener></config>",
       true, "2162", true, "1:2162,0.0.0.0,true"},
      {"disabled removes every listener", "<config><snmplistener><active>true</active><addr>0.0.0.0</addr>"
                                          "<port>162</port></snmplistener><snmplistener/></config>",
       true, "162", true, "0:,,"},
      {"empty port", "<config/>", true, "", false, "0:,,"},
      {"port 70000", "<config/>", true, "70000", false, "0:,,"},
  };
  for (const store_case& c : cases) {
    SCOPED_TRACE(c.what);
    pages_sheet t(c.config);
    t.open(3);
    // The press toggles: it turns the listener on, except where the configuration has it active
    // already.
    t.control(t.ports, kIdTrapEnabled);
    t.ports.on_text(kIdTrapPort, c.port);
    t.s.boxes.push(tui::id_yes);
    t.press(kIdNext);
    // On a refused port the Yes does not help: the page stays open and changed, so the user can
    // correct the value. Other boxes may come before the failure text, so the last one is
    // compared.
    if (c.stored) {
      EXPECT_EQ(t.sheet.GetActiveIndex(), 0);
      EXPECT_EQ(xpath(t.dir.path("config.xml"), values), c.listener);
    } else {
      EXPECT_EQ(t.s.boxes.texts().back(), "Validation for new Communications Settings have failed.");
      EXPECT_EQ(t.sheet.GetActiveIndex(), 3);
      EXPECT_TRUE(t.ports.m_bModified);
    }
  }
}

TEST(ListCommands, DeleteMatchesEveryValueAndAsksFirst) {
  // A binding without `secure` shows NO and matches nothing; it goes only when the list is stored.
  const std::string config =
      "<config><server><bind>0.0.0.0</bind><port>8080</port></server>"
      "<server><bind>10.0.0.1</bind><port>81</port><secure>TRUE</secure></server></config>";
  struct delete_case {
    int row;
    int answer;
    unsigned servers_left;
  };
  // Row 0 with Yes takes the row off the list but leaves both elements in the document, since its
  // binding has no `secure` to match. Row 1 has all three values, so its element goes too. No and
  // Cancel keep both.
  for (const delete_case& c : std::vector<delete_case>{{0, tui::id_yes, 2}, {1, tui::id_yes, 1},
                                                       {1, tui::id_no, 2}, {1, tui::id_cancel, 2}}) {
    SCOPED_TRACE(c.row * 10 + c.answer);
    pages_sheet t(config);
    t.open(3);
    t.ports.on_list_click(kIdWebList, c.row, false);
    t.s.boxes.push(c.answer);
    t.control(t.ports, kIdListDelete);
    // Pressing Delete marks the page as changed whatever the answer, even No.
    EXPECT_TRUE(t.ports.m_bModified);
    ASSERT_EQ(t.s.boxes.asked.size(), 1u);
    EXPECT_EQ(t.s.boxes.asked[0].kind, tui::buttons::yes_no_cancel);
    // Counts in the loaded document, where a delete takes effect at once; the file is written
    // later, at the save.
    EXPECT_EQ(xml_count_elements(t.s.app.m_pConfigXml.get(), "server"), c.servers_left);
    EXPECT_EQ(rows_of(t.ports, kIdWebList).size(), c.answer == tui::id_yes ? 1u : 2u);
  }
  // Nothing selected: no question, but the page counts as changed.
  pages_sheet t(config);
  t.open(3);
  t.control(t.ports, kIdListDelete);
  EXPECT_TRUE(t.s.boxes.asked.empty());
  EXPECT_TRUE(t.ports.m_bModified);
}

TEST(ListCommands, ClicksSelectAndDoubleClicksEditOrAdd) {
  // No dialog steps are queued, so the dialogs opened below are cancelled at once and leave just
  // their titles.
  pages_sheet t(kTwoBindings);
  t.open(3);
  t.ports.on_list_click(kIdWebList, 1, false);
  // A click on an empty part keeps the row.
  t.ports.on_list_click(kIdWebList, -1, false);
  // The click on row 1 selected it and the one on the empty part, given as row -1, did not clear
  // it.
  EXPECT_EQ(t.ports.m_list.GetFirstSelected(), 1);
  t.sheet.pump();
  EXPECT_TRUE(t.dialog_titles.empty());
  // A double click on the empty part means Add, one on a row means Edit. The pump after each lets
  // the command run before the titles are compared.
  t.ports.on_list_click(kIdWebList, -1, true);
  t.sheet.pump();
  t.ports.on_list_click(kIdWebList, 0, true);
  t.sheet.pump();
  EXPECT_EQ(t.dialog_titles, (std::vector<std::string>{"Add Web Server Port", "Edit Web Server Port"}));

  // Check-box mode: one tick, and the owner hears of it.
  CKxListCtrl list(&t.ports);
  list.m_dwExStyle |= kLvsExCheckBoxes;
  for (int i = 0; i < 3; ++i) list.InsertRow({"a", "b", "c"}, nullptr);
  // A row with two texts, where the others have three, is not added, so the count stays at three.
  list.InsertRow({"too", "few"}, nullptr);
  EXPECT_EQ(list.GetItemCount(), 3);
  // The flag comes before the row here, the other way round from on_list_click. Row 2 is ticked
  // first, then row 0; the sum of 1 shows that the second tick removed the first.
  list.OnClick(false, 2);
  list.OnClick(true, 0);
  EXPECT_EQ(list.GetCheck(0) + list.GetCheck(1) + list.GetCheck(2), 1);
  EXPECT_TRUE(list.GetCheck(0));
}

TEST(IpFieldTyping, DigitsDotsAndLimits) {
  struct typing_case {
    std::string keys;
    std::string text;
    std::string dotted;
  };
  // A field takes three digits, after which the next digit opens a new field with its own dot:
  // 192168001002 becomes 192.168.001.002. A field above 255 turns into 255, so 300 becomes 255.
  // After three dots a further one is dropped, which makes the last 5 of 1.2.3.4.5 join the 4 as
  // 45. Letters are ignored and empty fields count as 0.
  const std::vector<typing_case> cases = {
      {"10.0.0.20", "10.0.0.20", "10.0.0.20"},
      {"192168001002", "192.168.001.002", "192.168.1.2"},
      {"300", "255", "255.0.0.0"},
      {"1...5.", "1...5", "1.0.0.5"},
      {"", "", "0.0.0.0"},
      {"1.2.3.4.5", "1.2.3.45", "1.2.3.45"},
      {"1x2", "12", "12.0.0.0"},
  };
  for (const typing_case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string text;
    // Keys go in one at a time and the result is fed back, as what a key does depends on the text
    // so far.
    for (char k : c.keys) text = ip_field_type(text, k);
    EXPECT_EQ(text, c.text);
    unsigned char b[4];
    // The array is not initialised, so the call has to fill all four bytes, also for an empty
    // text.
    ip_field_bytes(text, b);
    EXPECT_EQ(dotted_quad(b), c.dotted);
  }
  struct parse_case {
    const char* text;
    const char* dotted;
  };
  for (const parse_case& c : std::vector<parse_case>{{"10.0.0.20", "10.0.0.20"}, {"1.2", "1.0.0.0"},
                                                     {"1.2.3", "1.2.0.0"}, {"", "0.0.0.0"}}) {
    unsigned char b[4];
    parse_dotted_quad(c.text, b);
    EXPECT_EQ(dotted_quad(b), c.dotted) << c.text;
  }
}

// Types both ends of a range and presses OK. It neither checks the result nor cancels, so it suits
// ranges the dialog accepts.
std::function<void(CKxDialog&)> range_step(std::string start, std::string end) {
  return [=](CKxDialog& d) {
    d.on_text(kIdRangeStart, start);
    d.on_text(kIdRangeEnd, end);
    d.OnOK();
  };
}

TEST(IpLockoutPage, DefaultAccessRangesAndSave) {
  pages_sheet t("<config><iprange><start>1.1.1.1</start><stop>1.1.1.9</stop></iprange>"
                "<IPRANGE><start>2.2.2.2</start><stop>2.2.2.2</stop></IPRANGE><iprange><start>3.3.3.3</start>"
                "</iprange></config>");
  t.open(5);
  EXPECT_EQ(t.lockout.m_nDefaultAccess, 0);  // without iprangedeny: Granted Access
  // The third range has no end and gets no row, while the tag in capitals is read like the others.
  // The last column says whether the range can connect: listed ranges are exceptions to the
  // default, so under Granted Access they show NO.
  EXPECT_EQ(rows_of(t.lockout, kIdLockList),
            (std::vector<std::vector<std::string>>{{"1.1.1.1", "1.1.1.9", "NO"}, {"2.2.2.2", "2.2.2.2", "NO"}}));
  t.control(t.lockout, kIdDenied);
  EXPECT_TRUE(t.lockout.m_bModified);
  // Changing the default turns the meaning of the ranges around, so all rows shown must change
  // with it.
  for (const auto& r : rows_of(t.lockout, kIdLockList)) EXPECT_EQ(r[2], "YES");

  // Add a range backwards and one of empty fields; edit the first one.
  t.dialogs.push_back(range_step("10.0.0.20", "10.0.0.10"));
  t.control(t.lockout, kIdListAdd);
  t.dialogs.push_back(range_step("", ""));
  t.control(t.lockout, kIdListAdd);
  t.lockout.on_list_click(kIdLockList, 0, false);
  std::string shown_start;
  // The start text is read before range_step types over it, so it shows what the dialog was filled
  // with from the row.
  t.dialogs.push_back([&](CKxDialog& d) {
    shown_start = dynamic_cast<CIpFilter&>(d).start_text;
    range_step("1.1.1.2", "1.1.1.8")(d);
  });
  t.control(t.lockout, kIdListEdit);
  EXPECT_EQ(t.dialog_titles,
            (std::vector<std::string>{"Add IP Address Range", "Add IP Address Range", "Edit IP Address Range"}));
  EXPECT_EQ(shown_start, "1.1.1.1");
  EXPECT_EQ(rows_of(t.lockout, kIdLockList)[2], (std::vector<std::string>{"10.0.0.10", "10.0.0.20", "YES"}));
  EXPECT_EQ(rows_of(t.lockout, kIdLockList)[3], (std::vector<std::string>{"0.0.0.0", "0.0.0.0", "YES"}));

  t.lockout.on_list_click(kIdLockList, 1, false);
  t.s.boxes.push(tui::id_yes);
  t.control(t.lockout, kIdListDelete);
  EXPECT_EQ(t.s.boxes.texts().back(),
            "Are you sure you wish to delete\r\nStarting IP Address [2.2.2.2]\r\nEnding IP Address [2.2.2.2]");

  t.s.boxes.push(tui::id_yes);
  t.press(kIdBack);  // Cancel goes through OK on a changed page
  EXPECT_EQ(t.s.boxes.texts().back(), kLockSave);
  EXPECT_EQ(t.sheet.GetActiveIndex(), 0);
  const std::string file = t.dir.path("config.xml");
  // The document had no iprangedeny element; the save adds exactly one.
  EXPECT_EQ(xpath(file, "string(/config/iprangedeny)"), "true");
  EXPECT_EQ(xpath(file, "count(/config/iprangedeny)"), "1");
  EXPECT_EQ(xpath(file, "concat(/config/iprange[1]/start,\"-\",/config/iprange[1]/stop,\",\","
                        "/config/iprange[3]/start,\"-\",/config/iprange[3]/stop,\",\","
                        "/config/iprange[4]/start,\"-\",/config/iprange[4]/stop)"),
            "1.1.1.2-1.1.1.8,10.0.0.10-10.0.0.20,0.0.0.0-0.0.0.0");
  // The deleted row came from the element in capitals, so the delete has to find tags without
  // regard to case. XPath itself does tell the cases apart.
  EXPECT_EQ(xpath(file, "count(/config/IPRANGE)"), "0");
}

// A default access that would shut the loopback or an address the web server listens on out of the
// web interface asks first, naming them, with No preselected; a range added later that does the
// same is asked at the save. What the saved file locked out already is not asked again.
TEST(IpLockoutPage, ALockOutOfTheWebServersAddressesIsAskedFirst) {
  // The common start of the question asked when the default is switched. The one asked at the save
  // begins differently, so the tests can tell them apart.
  const std::string lock_question = "Once saved this locks out ";
  {  // Denied Access letting the loopback in; Granted Access would refuse it.
    pages_sheet t("<config><server><bind>127.0.0.1</bind><port>8080</port></server><iprangedeny>true</iprangedeny>"
                  "<iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange></config>");
    t.open(5);
    // The answer is queued first because the question comes up during the press, before the new
    // default is taken over.
    t.s.boxes.push(tui::id_no);
    t.control(t.lockout, kIdGranted);
    ASSERT_EQ(t.s.boxes.asked.size(), 1u);
    EXPECT_EQ(t.s.boxes.asked[0].default_index, 1);
    EXPECT_NE(t.s.boxes.texts()[0].find(lock_question + "127.0.0.1 (the loopback) at once"), std::string::npos)
        << t.s.boxes.texts()[0];
    EXPECT_NE(t.s.boxes.texts()[0].find("the listed ranges, which are refused (Can Connect: NO)"), std::string::npos);
    EXPECT_EQ(t.lockout.m_nDefaultAccess, 1);  // No: nothing changed
    EXPECT_FALSE(t.lockout.m_bModified);
    EXPECT_EQ(rows_of(t.lockout, kIdLockList)[0][2], "YES");
    // The same press again, now agreed to: the loopback range turns from an exception that lets in
    // into one that refuses, and its row changes from YES to NO.
    t.s.boxes.push(tui::id_yes);
    t.control(t.lockout, kIdGranted);
    EXPECT_EQ(rows_of(t.lockout, kIdLockList)[0][2], "NO");
    t.s.boxes.push(tui::id_yes);
    t.press(kIdNext);  // the save asks nothing more: the switch was agreed to
    EXPECT_EQ(t.s.boxes.texts().back(), kLockSave);
    EXPECT_EQ(xpath(t.dir.path("config.xml"), "string(/config/iprangedeny)"), "false");
  }
  {  // No ranges: Denied Access refuses every address, the web server's own as well.
    pages_sheet t("<config><server><bind>192.0.2.7</bind><port>8080</port></server></config>");
    t.open(5);
    t.s.boxes.push(tui::id_no);
    t.control(t.lockout, kIdDenied);
    ASSERT_EQ(t.s.boxes.asked.size(), 1u);
    // The loopback is named first, then the address of the binding with the reason it matters.
    EXPECT_NE(t.s.boxes.texts()[0].find(lock_question +
                                        "127.0.0.1 (the loopback), 192.0.2.7 (the web server listens there) at once"),
              std::string::npos)
        << t.s.boxes.texts()[0];
    EXPECT_EQ(t.lockout.m_nDefaultAccess, 0);
  }
  {  // Granted Access and a range added that refuses the loopback: asked at the save; No stays.
    pages_sheet t("<config><server><bind>0.0.0.0</bind><port>8080</port></server></config>");
    t.open(5);
    // The range covers the whole loopback network. Adding it raises no question, since nothing
    // takes effect before the save.
    t.dialogs.push_back(range_step("127.0.0.0", "127.255.255.255"));
    t.control(t.lockout, kIdListAdd);
    EXPECT_TRUE(t.s.boxes.asked.empty());
    // Two answers for one press: Yes to saving the changes, then No to the lock-out. The No stops
    // the save, so the page stays open and the file gets no range.
    t.s.boxes.push(tui::id_yes);
    t.s.boxes.push(tui::id_no);
    t.press(kIdNext);
    ASSERT_EQ(t.s.boxes.asked.size(), 2u);
    EXPECT_EQ(t.s.boxes.asked[1].default_index, 1);
    // rfind with position 0 gives 0 only when the text begins with the phrase.
    EXPECT_EQ(t.s.boxes.texts()[1].rfind("These settings lock out 127.0.0.1 (the loopback)", 0), 0u)
        << t.s.boxes.texts()[1];
    EXPECT_EQ(t.sheet.GetActiveIndex(), 5);
    EXPECT_EQ(xpath(t.dir.path("config.xml"), "count(/config/iprange)"), "0");
  }
  {  // A lock-out the saved file holds already is not asked about again.
    pages_sheet t("<config><server><bind>127.0.0.1</bind><port>8080</port></server><iprangedeny>true</iprangedeny>"
                  "</config>");
    t.open(5);
    // Denied Access without ranges already refuses the loopback, and this range does not change
    // that. The save question is therefore the one box expected.
    t.dialogs.push_back(range_step("10.0.0.1", "10.0.0.2"));
    t.control(t.lockout, kIdListAdd);
    t.s.boxes.push(tui::id_yes);
    t.press(kIdNext);
    EXPECT_EQ(t.s.boxes.texts(), std::vector<std::string>{kLockSave});
    EXPECT_EQ(xpath(t.dir.path("config.xml"), "count(/config/iprange)"), "1");
  }
}

TEST(IpLockoutPage, NoDropsAddedRangesAndTwinRangesStayTwo) {
  pages_sheet t("<config><iprangedeny>TRUE</iprangedeny></config>");
  // Kept from before the page opens, to show that answering No leaves the file exactly as it was.
  const std::string before = t.file();
  t.open(5);
  EXPECT_EQ(t.lockout.m_nDefaultAccess, 1);
  for (int i = 0; i < 2; ++i) {
    t.dialogs.push_back(range_step("5.5.5.5", "5.5.5.6"));
    t.control(t.lockout, kIdListAdd);
  }
  // Two equal ranges are both kept, unlike bindings, where a second equal one is refused. They are
  // in the loaded document right away, before any save.
  EXPECT_EQ(rows_of(t.lockout, kIdLockList).size(), 2u);
  EXPECT_EQ(xml_count_elements(t.s.app.m_pConfigXml.get(), "iprange"), 2u);
  t.s.boxes.push(tui::id_no);
  t.press(kIdNext);
  EXPECT_EQ(t.file(), before);
  // Opening the page again shows the saved state, so the ranges added before the No are gone.
  t.open(5);
  EXPECT_TRUE(rows_of(t.lockout, kIdLockList).empty());
}

TEST(IpLockoutPage, RowsOfAReplacedDocumentAreReadAgain) {
  // The lockout page keeps rows of the document; saving the ports page reloads config.xml, and the
  // lockout rows must not point into the old one.
  pages_sheet t("<config><iprange><start>1.1.1.1</start><stop>1.1.1.2</stop></iprange>" +
                std::string(kTwoBindings).substr(8));
  // The first visit fills the lockout page's rows from the document loaded at the start. Nothing
  // is changed, so leaving needs no answer.
  t.open(5);
  t.press(kIdNext);
  t.open(3);
  t.control(t.ports, kIdTrapEnabled);
  t.s.boxes.push(tui::id_yes);
  // This save replaces the document the lockout rows were read from.
  t.press(kIdNext);
  t.open(5);
  t.lockout.on_list_click(kIdLockList, 0, false);
  t.dialogs.push_back(range_step("1.1.1.3", "1.1.1.4"));
  t.control(t.lockout, kIdListEdit);
  EXPECT_EQ(xpath(t.dir.path("config.xml"), "string(/config/iprange/start)"), "1.1.1.1");
  EXPECT_STREQ(xml_value_text(xml_find_child(t.s.app.m_pConfigXml.get(), "iprange"), "start"), "1.1.1.3");
}

TEST(ServiceEvents, TheToolSetsTheEventOfAServiceOfItsOwnAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service account LocalSystem is root";
  kx_test::temp_folder layer;
  // The layer root applies to the whole process. It is pointed at a temporary folder for the named
  // events of this test and put back at the end for the tests that follow.
  const std::string previous = platform::layer_root();
  platform::set_layer_root(layer.path);
  kx_test::scripted_app s;
  // The test plays the service by holding the event: the tool sets an event that exists and does
  // not create one.
  auto holder = platform::event::create_named("Global\\kx7_policy_manager_update", true, false);
  ASSERT_TRUE(holder);
  signal_service_event(s.app, "Global\\kx7_policy_manager_update");
  EXPECT_TRUE(holder->is_set());
  // A missing event is no failure.
  signal_service_event(s.app, "Global\\kx7_account_manager_update");
  // The lower call reports the missing event with false; signal_service_event above takes that
  // quietly, as a service that is not running has no event to set.
  EXPECT_FALSE(set_named_event("Global\\kx7_account_manager_update"));
  // Let go while the layer root it was created under is still in force.
  holder.reset();
  platform::set_layer_root(previous);
}

// python3's http.server on a free loopback port, writing one line per accepted connection.
class ListenPortCheck : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    // A port that is free now, kept as text because the checks take it in the form the
    // configuration holds.
    port_ = std::to_string(kx_test::free_port());
    // get_request runs for each accepted connection, so the log counts probes even when no request
    // is sent. The ready file is written after the server object is built, which is when it starts
    // to listen.
    const std::string script = write_file(
        "server.py",
        "import http.server, sys\n"
        "class Server(http.server.HTTPServer):\n"
        "    def get_request(self):\n"
        "        r = super().get_request()\n"
        "        with open(sys.argv[2], 'a') as f:\n"
        "            f.write('connection\\n')\n"
        "        return r\n"
        "s = Server(('127.0.0.1', int(sys.argv[1])), http.server.SimpleHTTPRequestHandler)\n"
        "open(sys.argv[3], 'w').write('ready')\n"
        "s.serve_forever()\n");
    // Waits for the ready file, so that a check cannot run before the port is open and find no
    // conflict. The arguments after the script are the port, the connection log and the ready
    // file.
    ASSERT_TRUE(start({"/usr/bin/python3", script, port_, dir() + "/connections.txt", dir() + "/ready.txt"},
                      [&] { return std::filesystem::exists(dir() + "/ready.txt"); }, 30000))
        << log();
  }
  std::string connections() const { return kx_test::read_file(dir() + "/connections.txt"); }
  std::string warning() const {
    return "Warning! The port " + port_ + " is already listened by some program at 127.0.0.1! Please resolve "
           "possible port conflicts.";
  }
  std::string port_;
  kx_test::scripted_app s;
};

TEST_F(ListenPortCheck, AListeningProgramIsAConflict) {
  EXPECT_FALSE(check_listen_port(s.app, "0.0.0.0", port_.c_str()));
  EXPECT_EQ(s.boxes.texts(), std::vector<std::string>{warning()});
  // Without an address or a port there is nothing to probe, and the check passes.
  EXPECT_TRUE(check_listen_port(s.app, "0.0.0.0", nullptr));
  EXPECT_TRUE(check_listen_port(s.app, nullptr, port_.c_str()));
  // The port text is read as far as it is a number.
  EXPECT_FALSE(check_listen_port(s.app, "127.0.0.1", (port_ + "x").c_str()));
  // Two lines for four checks: the first and the last connected, the two with a null did not. The
  // server logs in its own process, so the test has to wait for the lines.
  EXPECT_TRUE(kx_test::wait_for([&] { return connections() == "connection\nconnection\n"; }, 30000))
      << connections();
}

TEST_F(ListenPortCheck, TheRunningServicesOwnBindingIsExcusedWithoutAProbe) {
  struct excuse_case {
    const char* what;
    std::string running;
    bool excused;
  };
  // A running binding on all addresses or on the loopback explains the listener found there, and
  // so does an active trap listener, for which 1 counts as active. A binding without an address
  // and a listener set to `no` explain nothing, so those two cases are probed and warn.
  const std::vector<excuse_case> cases = {
      {"binding on every address", "<config><server><bind>0.0.0.0</bind><port>" + port_ + "</port></server></config>",
       true},
      {"binding on loopback", "<config><server><bind>127.0.0.1</bind><port>" + port_ + "</port></server></config>",
       true},
      {"binding without bind", "<config><server><port>" + port_ + "</port></server></config>", false},
      {"active listener", "<config><snmplistener><active>1</active><addr>0.0.0.0</addr><port>" + port_ +
                              "</port></snmplistener></config>",
       true},
      {"inactive listener", "<config><snmplistener><active>no</active><addr>0.0.0.0</addr><port>" + port_ +
                                "</port></snmplistener></config>",
       false},
  };
  int probes = 0;
  for (const excuse_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each case, so neither the running configuration nor the boxes of one case
    // reach the next.
    kx_test::scripted_app app;
    app.app.m_pRunningConfigXml.reset(xml_parse(c.running.c_str()));
    EXPECT_EQ(check_listen_port(app.app, "0.0.0.0", port_.c_str()), c.excused);
    EXPECT_EQ(app.boxes.asked.size(), c.excused ? 0u : 1u);
    if (!c.excused) ++probes;
  }
  // Two of the five cases are not excused, so two lines are expected. A connection made for an
  // excused case would add a line and show that the probe was not skipped.
  std::string expected;
  for (int i = 0; i < probes; ++i) expected += "connection\n";
  EXPECT_TRUE(kx_test::wait_for([&] { return connections() == expected; }, 30000)) << connections();
}

// Before bindings are kept, every one another program holds is named in one question, No
// preselected; the running service's own are not among them.
TEST_F(ListenPortCheck, BindingsAnotherProgramHoldsAreKeptOnlyWhenTheUserSaysSo) {
  // The test server holds the first binding alone; port 1 on the loopback is expected to be free
  // and must not be named.
  const std::string doc = "<config><server><bind>0.0.0.0</bind><port>" + port_ +
                          "</port></server><server><bind>127.0.0.1</bind><port>1</port></server></config>";
  s.app.m_pConfigXml.reset(xml_parse(doc.c_str()));
  s.boxes.push(tui::id_no);
  EXPECT_FALSE(confirm_configured_listen_ports(s.app));
  ASSERT_EQ(s.boxes.asked.size(), 1u);
  EXPECT_EQ(s.boxes.asked[0].kind, tui::buttons::yes_no);
  EXPECT_EQ(s.boxes.asked[0].default_index, 1);
  // The warning is directly followed by the explanation, so no second conflict stands between
  // them.
  EXPECT_EQ(s.boxes.texts()[0].rfind(warning() + "\r\n\r\nThe Kestrix service cannot listen there", 0), 0u)
      << s.boxes.texts()[0];
  // The conflict is still there, but Yes lets the bindings be kept, and the result is true.
  s.boxes.push(tui::id_yes);
  EXPECT_TRUE(confirm_configured_listen_ports(s.app));
  // Held by the running service: nothing to ask.
  s.app.m_pRunningConfigXml.reset(xml_parse(doc.c_str()));
  // The running configuration has the same bindings, so the port is held by the service itself.
  // The count stays at two: no new question.
  EXPECT_TRUE(confirm_configured_listen_ports(s.app));
  EXPECT_EQ(s.boxes.asked.size(), 2u);
}

TEST_F(ListenPortCheck, EveryConflictOfTheDocumentWarns) {
  // Two bindings share the busy port and a third has no port at all.
  s.app.m_pConfigXml.reset(xml_parse(("<config><server><bind>0.0.0.0</bind><port>" + port_ +
                                      "</port></server><server><bind>127.0.0.1</bind><port>" + port_ +
                                      "</port></server><server><bind>0.0.0.0</bind></server></config>")
                                         .c_str()));
  // This variant warns for each conflict and asks nothing. Equal ports are not merged, so the same
  // text comes twice, and the binding without a port is passed over.
  EXPECT_FALSE(check_configured_listen_ports(s.app));
  EXPECT_EQ(s.boxes.texts(), (std::vector<std::string>{warning(), warning()}));
}

}  // namespace
