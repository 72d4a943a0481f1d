// The property sheet and page base as models: the button behaviour of settings and first-run mode,
// the questions on changed pages, the child sheet, help URLs; the navigation page's stack order,
// focus on return and mnemonics; the shared texts and the terminal toolkit's pure pieces.
#include "configtool/control_view.h"
#include "configtool/navigation_page.h"
#include "configtool/pending_page.h"
#include "configtool/prop_sheet.h"
#include "configtool/tool_texts.h"
#include "configtool/tui/hover_colour.h"
#include "configtool/tui/terminal.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>

namespace {

using namespace kxconfig;

// Boxes are matched against these whole texts, blanks and line break included. The two save
// questions tell the paths apart: kSaveQuestion comes from leaving a changed page with OK or
// Cancel, kExitQuestion from the page's OnQueryCancel.
constexpr const char* kSaveQuestion = "Kestrix settings have changed, Save New Settings ?";
constexpr const char* kAbortQuestion = "Abort Changes to Kestrix Settings ?";
constexpr const char* kExitQuestion = "Kestrix settings have changed.\r\nSave settings before exiting ?";
constexpr const char* kWizardCancel =
    "Do you really want to cancel the Wizard? This may result with incomplete configuration!";

// A settings sheet of the navigation page and five plain pages.
struct settings_sheet {
  // The order of these members matters: the sheet is built on s.app and the pages on &sheet, and
  // destruction runs the other way, so no page outlives its sheet and the sheet does not outlive
  // the application object.
  kx_test::scripted_app s;
  CKxConfigPropertySheet sheet{s.app, ""};
  std::vector<std::unique_ptr<CKxPropPage>> pages;
  explicit settings_sheet(bool first_run = false) {
    s.app.m_bFirstRunMode = first_run;
    // In settings mode the navigation page takes index 0 and "page 1" to "page 5" sit at 1 to 5.
    // In first-run mode there is no navigation page, so the same pages sit at 0 to 4, and an index
    // in a test must be read by its mode.
    if (!first_run) pages.push_back(std::make_unique<CKxNavigationPage>("Kestrix 11.2", "sub", &sheet));
    for (int i = 0; i < 5; ++i)
      pages.push_back(std::make_unique<CKxPendingPage>("page " + std::to_string(i + 1), "", &sheet, 200 + i,
                                                       kHelpAbout));
    // The sheet gets raw pointers while the vector above keeps ownership. All pages are added
    // before OnInitDialog, and the pump lets what that call left pending run before a test looks
    // at the state.
    for (auto& p : pages) sheet.AddPage(p.get());
    sheet.OnInitDialog();
    sheet.pump();
  }
  void press(int id) {
    sheet.PressButton(id);
    sheet.pump();
  }
  // Sends a command id straight to the sheet instead of through a button. The tests use it for Esc
  // (kIdCancel), Help and the wizard's cancel; in settings mode the visible Cancel button is
  // kIdBack, a different path with a different question.
  void command(int id) {
    sheet.OnCommand(id);
    sheet.pump();
  }
};

TEST(ConfigSheet, SettingsModeButtonsLeadBackToTheNavigationPage) {
  struct step {
    const char* what;
    bool modified;
    int button;
    std::vector<int> answers;
    std::vector<std::string> asked;
    bool closed;
    int active_after;
    bool modified_after;
  };
  // After No to the save question the page is left but stays marked as changed; after No to the
  // abort question the sheet does not move at all. A row that expects kSaveQuestion needs an
  // answer too, because the check on the saved file reads answers.front() for such rows.
  const std::vector<step> cases = {
      {"OK on a plain page", false, kIdNext, {}, {}, false, 0, false},
      {"Cancel on a plain page", false, kIdBack, {}, {}, false, 0, false},
      {"OK on a changed page, Yes", true, kIdNext, {tui::id_yes}, {kSaveQuestion}, false, 0, false},
      {"Cancel on a changed page goes through OK, No", true, kIdBack, {tui::id_no}, {kSaveQuestion}, false, 0, true},
      {"Esc on a changed page, No", true, kIdCancel, {tui::id_no}, {kAbortQuestion}, false, 3, true},
      {"Esc on a changed page, Yes", true, kIdCancel, {tui::id_yes}, {kAbortQuestion}, true, 3, false},
      {"Esc on a plain page closes", false, kIdCancel, {}, {}, true, 3, false},
      {"Finish in settings mode", false, kIdFinish, {}, {}, false, 0, false},
  };
  for (const step& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so a config.xml found at the end was written by this case and
    // not by an earlier one.
    kx_test::in_temp_folder dir;
    settings_sheet t;
    t.sheet.SetActivePage(3);
    // Taken before the press: afterwards the active page may be the navigation page, while the
    // flag to check belongs to the page that was left.
    CKxPropPage* page = t.sheet.GetActivePage();
    page->m_bModified = c.modified;
    // Answers are queued first because the boxes are asked and answered inside the press or
    // command below.
    for (int a : c.answers) t.s.boxes.push(a);
    t.s.app.m_pConfigXml.reset(xml_new());
    if (c.button == kIdCancel) t.command(c.button);
    else t.press(c.button);
    EXPECT_EQ(t.s.boxes.texts(), c.asked);
    EXPECT_EQ(t.sheet.closed(), c.closed);
    // For a closed sheet the active index is not compared, so the 3 in those rows has no effect.
    if (!c.closed) { EXPECT_EQ(t.sheet.GetActiveIndex(), c.active_after); }
    EXPECT_EQ(page->m_bModified, c.modified_after);
    // Only a Yes to the save question writes config.xml.
    const bool saved = c.asked == std::vector<std::string>{kSaveQuestion} && c.answers.front() == tui::id_yes;
    EXPECT_EQ(!kx_test::read_file(dir.path("config.xml")).empty(), saved);
  }
}

TEST(ConfigSheet, NavigationPageOkAndCancelCloseWithoutQuestion) {
  // Both buttons end the sheet here, unlike on the other pages, where they lead back to index 0.
  // Each button therefore needs a sheet of its own.
  for (int button : {kIdNext, kIdBack}) {
    settings_sheet t;
    t.press(button);
    EXPECT_TRUE(t.sheet.closed());
    EXPECT_TRUE(t.s.boxes.asked.empty());
  }
}

TEST(ConfigSheet, SettingsButtonsAreOkCancelHelp) {
  settings_sheet t;
  std::vector<std::string> captions;
  for (const auto& b : t.sheet.visible_buttons()) captions.push_back(b.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"OK", "Cancel", "Help"}));
  EXPECT_EQ(t.sheet.title, kSheetTitle);
}

TEST(ConfigSheet, ClosingAChangedPageAsksToSave) {
  struct answer_case {
    int answer;
    bool closed;
    bool saved;
  };
  // Cancel keeps the sheet open and writes nothing, Yes saves and lets it close, No lets it close
  // without writing. OnQueryCancel returns true when closing may go on.
  for (const answer_case& c : std::vector<answer_case>{{tui::id_cancel, false, false}, {tui::id_yes, true, true},
                                                       {tui::id_no, true, false}}) {
    kx_test::in_temp_folder dir;
    settings_sheet t;
    t.s.app.m_pConfigXml.reset(xml_new());
    t.sheet.SetActivePage(2);
    t.sheet.GetActivePage()->m_bModified = true;
    t.s.boxes.push(c.answer);
    // The sheet's own cancel path after a Yes to "Abort Changes" would clear the flag first; the
    // page's query runs for a sheet that closes otherwise (the window's close box).
    EXPECT_EQ(t.sheet.GetActivePage()->OnQueryCancel(), c.closed);
    EXPECT_EQ(t.s.boxes.texts(), std::vector<std::string>{kExitQuestion});
    EXPECT_EQ(!kx_test::read_file(dir.path("config.xml")).empty(), c.saved);
  }
}

TEST(ConfigSheet, FirstRunWalksWithBackNextAndFinish) {
  settings_sheet t(true);
  // The button set follows the position: Next alone on the first page, Back and Next in between,
  // Back and Finish on the last. The loop ends on index 4, so one Back gives 3, a middle page.
  EXPECT_EQ(t.sheet.wizard_buttons(), kWizNext);
  for (int i = 1; i < 5; ++i) {
    t.press(kIdNext);
    EXPECT_EQ(t.sheet.GetActiveIndex(), i);
  }
  EXPECT_EQ(t.sheet.wizard_buttons(), kWizBack | kWizFinish);
  t.press(kIdBack);
  EXPECT_EQ(t.sheet.GetActiveIndex(), 3);
  EXPECT_EQ(t.sheet.wizard_buttons(), kWizBack | kWizNext);
  // Goes forward to the last page again, as Finish is offered there. In first-run mode Finish
  // closes the sheet after one box; in settings mode the same id leads back to the navigation
  // page.
  t.press(kIdNext);
  t.press(kIdFinish);
  EXPECT_TRUE(t.sheet.closed());
  EXPECT_EQ(t.s.boxes.texts(), std::vector<std::string>{"Starting Kestrix... Please press OK to continue."});
}

TEST(ConfigSheet, FirstRunCancelAsksWithNoAsDefault) {
  for (int answer : {tui::id_no, tui::id_yes}) {
    settings_sheet t(true);
    t.s.boxes.push(answer);
    t.command(kIdCancel);
    // An ASSERT, since the lines below index asked[0] and would read past the end of an empty
    // list.
    ASSERT_EQ(t.s.boxes.asked.size(), 1u);
    EXPECT_EQ(t.s.boxes.asked[0].text, kWizardCancel);
    EXPECT_EQ(t.s.boxes.asked[0].mark, tui::icon::warning);
    // Index 1 is the second button, No, so the preselected answer is the one that keeps the wizard
    // open.
    EXPECT_EQ(t.s.boxes.asked[0].default_index, 1);
    EXPECT_EQ(t.sheet.closed(), answer == tui::id_yes);
  }
}

TEST(ConfigSheet, ChildSheetShowsOkCancelAndHelpAndCancelAsksNothing) {
  kx_test::scripted_app s;
  // First-run mode is on to show that the child sheet, marked by the constructor's last argument,
  // takes no notice of it: it has no Back, Next or Finish, and its cancel closes without the
  // wizard question.
  s.app.m_bFirstRunMode = true;
  CKxConfigPropertySheet child(s.app, "", true);
  CKxPendingPage page("one", "", &child, 104, kHelpWebServerPorts);
  child.AddPage(&page);
  child.OnInitDialog();
  std::vector<std::string> captions;
  for (const auto& b : child.visible_buttons()) captions.push_back(b.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"OK", "Cancel", "Help"}));
  child.OnCommand(kIdCancel);
  EXPECT_TRUE(child.closed());
  EXPECT_TRUE(s.boxes.asked.empty());
}

TEST(ConfigSheet, UpgradeRunOpensWithTheExtendedSection) {
  // Records each message in order of arrival, so comparing the whole list also catches one sent
  // twice or to the wrong page.
  struct more_page : CKxPropPage {
    using CKxPropPage::CKxPropPage;
    std::vector<page_message> got;
    int on_message(page_message m, int) override {
      got.push_back(m);
      return 1;
    }
  };
  kx_test::scripted_app s;
  s.app.m_bFirstRunMode = true;
  // The parameter has to be in place before OnInitDialog, after which the section is already open
  // and the first page has been told do_more.
  s.app.m_params = {"upgrade"};
  CKxConfigPropertySheet sheet(s.app, "");
  more_page a("a", "", &sheet, 1), b("b", "", &sheet, 2);
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  sheet.OnInitDialog();
  sheet.pump();
  EXPECT_TRUE(sheet.m_bMoreShown);
  EXPECT_EQ(a.got, std::vector<page_message>{page_message::do_more});
  sheet.PressButton(kIdNext);  // every first-run move resets the section
  EXPECT_FALSE(sheet.m_bMoreShown);
  EXPECT_EQ(sheet.more_less_text, kMoreText);
  sheet.OnCommand(kIdMoreLess);
  sheet.pump();
  // A single do_more shows that the move to this page sent it nothing: Next reset the sheet's flag
  // and button text, and the message came from the More command afterwards.
  EXPECT_EQ(b.got, std::vector<page_message>{page_message::do_more});
  EXPECT_EQ(sheet.more_less_text, kLessText);
  sheet.OnCommand(kIdMoreLess);
  sheet.pump();
  EXPECT_EQ(b.got, (std::vector<page_message>{page_message::do_more, page_message::do_less}));
}

TEST(ConfigSheet, HelpOpensTheFileUrlOfThePage) {
  kx_test::in_temp_folder dir;
  settings_sheet t;
  t.command(kIdHelp);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // kHelpAbout begins with a slash, so it joins the working directory without a separator. The
  // same slash is why the file name below drops its first character to become relative to the
  // folder.
  EXPECT_EQ(t.s.opened, std::vector<std::string>{std::string("file://") + cwd + kHelpAbout});
  EXPECT_TRUE(t.s.boxes.asked.empty());
  // No desktop took it: the help file's text in a box, or why there is none.
  t.s.opener_works = false;
  t.sheet.SetActivePage(4);
  t.command(kIdHelp);
  EXPECT_EQ(t.s.opened.back(), std::string("file://") + cwd + kHelpAbout);
  // With no opener and no help file there is still one box, an error that gives the page's path
  // and the system's reason.
  ASSERT_EQ(t.s.boxes.asked.size(), 1u);
  EXPECT_EQ(t.s.boxes.asked[0].text, std::string("Failed acquiring help for this page: .") + kHelpAbout +
                                         " could not be opened (No such file or directory).");
  EXPECT_EQ(t.s.boxes.asked[0].mark, tui::icon::error);
  std::filesystem::create_directories(dir.path("internal/help"));
  kx_test::write_file(dir.path(std::string(kHelpAbout).substr(1)),
                      "<html><head><title>x</title></head><body>\n<h1>About</h1>\n<p>Keys: Tab &amp; Esc.</p>\n"
                      "<ul>\n<li><b>One</b>: first.</li>\n<li>Two</li>\n</ul>\n<nav><p>Other pages</p></nav></body>");
  t.command(kIdHelp);
  ASSERT_EQ(t.s.boxes.asked.size(), 2u);
  // The file now exists, so its text is shown instead: title and nav are left out, &amp; becomes
  // &, blocks are parted by a blank line and list items start with "- ".
  EXPECT_EQ(t.s.boxes.asked[1].text, "About\n\nKeys: Tab & Esc.\n\n- One: first.\n- Two");
}

TEST(NavigationPage, ButtonsStackInTabOrderAndFocusReturnsToTheLastUsed) {
  settings_sheet t;
  auto* nav = static_cast<CKxNavigationPage*>(t.sheet.GetPage(0));
  std::vector<std::string> titles;
  std::string letters;
  for (const auto& c : nav->controls()) {
    // A caption holds its title up to the first line break and more text after it; a caption
    // without a break is taken whole.
    titles.push_back(tui::strip_mnemonic(c.caption.substr(0, c.caption.find("\r\n"))));
    letters += tui::mnemonic_of(c.caption);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Add Administrator Account", "Communications: Web Server Ports",
                                              "Communications: Lockout", "Communications: SSL",
                                              "Service Settings"}));
  // The letters come back in lower case and must all differ, which is why Service Settings uses
  // its "e": "s" belongs to the SSL button.
  EXPECT_EQ(letters, "awlse");
  EXPECT_EQ(nav->requested_focus, 0);  // first display: the first button

  struct press {
    int control;
    int page;
    int focus_on_return;
  };
  // The stack order is not the page order: the second button opens page 3 and the last one page 2.
  // The focus to restore is the button's place in the stack, neither its control id nor the page
  // index.
  for (const press& p : std::vector<press>{{1001, 1, 0}, {1002, 3, 1}, {1006, 5, 2}, {1003, 4, 3}, {1004, 2, 4}}) {
    SCOPED_TRACE(p.control);
    nav->on_control(p.control);
    EXPECT_EQ(t.sheet.GetActiveIndex(), p.page);
    t.press(kIdNext);  // OK on the page
    EXPECT_EQ(t.sheet.GetActiveIndex(), 0);
    EXPECT_EQ(nav->requested_focus, p.focus_on_return);
  }
}

TEST(ToolTexts, CountryTable) {
  EXPECT_EQ(country_table().size(), 239u);
  EXPECT_EQ(country_code("Great Britain (UK)"), "GB");
  EXPECT_EQ(country_code("East Timor"), "TL");
  // AN and YU are withdrawn country codes which the table still gives, so replacing it with a
  // current list would fail here. An unknown name gives an empty text rather than an error.
  EXPECT_EQ(country_code("Netherlands Antilles"), "AN");
  EXPECT_EQ(country_code("Yugoslavia"), "YU");
  EXPECT_EQ(country_code("Atlantis"), "");
  kx_test::scripted_app s;
  EXPECT_EQ(s.app.m_mapCountries.at("Cote d'Ivoire"), "CI");
}

TEST(TerminalToolkit, HoverColour) {
  struct c {
    tui::rgb base, hover;
  };
  // Lightness moves while hue and saturation stay, and channels are cut, not rounded: white gives
  // 0.87 * 255 = 221.85, so 221; 128 gives 0.552 * 255 = 140.75, so 140. The first colour goes
  // from lightness 0.75 to 0.80.
  for (const c& x : std::vector<c>{{{214, 207, 169}, {222, 216, 186}},
                                    {{255, 255, 255}, {221, 221, 221}},  // lightness 1.0 - 0.13
                                    {{128, 128, 128}, {140, 140, 140}},  // 0.502 + 0.05
                                    {{240, 240, 240}, {227, 227, 227}}}) {  // 0.941 - 0.05
    const tui::rgb h = tui::hover_colour_of(x.base);
    EXPECT_EQ(h, x.hover) << int(h.r) << "," << int(h.g) << "," << int(h.b);
  }
  // Two different colours in a row, so a cache that returned its last result without comparing the
  // base would fail.
  tui::hover_colour_cache cache;
  EXPECT_EQ(cache.get({214, 207, 169}), (tui::rgb{222, 216, 186}));
  EXPECT_EQ(cache.get({255, 255, 255}), (tui::rgb{221, 221, 221}));
  EXPECT_EQ(tui::nearest_xterm256({0, 0, 0}), 16);
  EXPECT_EQ(tui::nearest_xterm256({255, 255, 255}), 231);
  // In the 6x6x6 colour cube, 215 is level 4 and 175 level 3: 16 + 36 * 4 + 6 * 4 + 3 = 187. Black
  // and white are the cube's corners, 16 and 231.
  EXPECT_EQ(tui::nearest_xterm256({222, 216, 186}), 187);  // (215, 215, 175)
}

// A list's columns at 80 columns (74 for the cells): equal shares when all fit, else each as wide
// as its text where room allows, the widest giving way first; never two cells without a blank.
TEST(TerminalToolkit, ListColumnsStayApart) {
  page_control ports{.kind = control_kind::list, .columns = {"IP Address", "Port", "SSL Enabled"},
                     .rows = {{"0.0.0.0", "443", "YES"}}};
  // 74 / 3 gives 24 for each column, and the two cells left over are not handed out.
  EXPECT_EQ(list_column_widths(ports, 74), (std::vector<size_t>{24, 24, 24}));
  // Each longest text plus one blank comes to 27, 10, 11, 33 and 19, together 100, so 26 cells
  // must go. The two short columns keep their 21, which leaves 53 for the other three.
  page_control certs{.kind = control_kind::list,
                     .columns = {"Issued To", "Issued By", "Expiry", "Serial Number", "Friendly Name"},
                     .rows = {{"[ ] Do not use certificate", "****", "****", "****", "****"},
                              {"[x] host.test", "host.test", "12/29/2031", std::string(32, 'A'), "Kestrix Web Server"}}};
  const std::vector<size_t> w = list_column_widths(certs, 74);
  size_t total = 0;
  for (size_t c = 0; c < w.size(); ++c) {
    total += w[c];
    EXPECT_GE(w[c], 5u) << c;
  }
  EXPECT_EQ(total, 74u);
  EXPECT_EQ(w[1], std::string("host.test").size() + 1);   // short columns keep their whole text
  EXPECT_EQ(w[2], std::string("12/29/2031").size() + 1);
  // The long "Do not use certificate" text may be cut, but the column must still show a
  // certificate's tick and name whole.
  EXPECT_GE(w[0], std::string("[x] host.test").size() + 1);
}

TEST(TerminalToolkit, CaptionsAndWrapping) {
  EXPECT_EQ(tui::strip_mnemonic("S&ervice Settings"), "Service Settings");
  // A doubled "&" stands for a literal one and marks no letter, so the mnemonic is the "C" after
  // the single "&", returned in lower case. A caption without a mark gives 0.
  EXPECT_EQ(tui::strip_mnemonic("Fish && &Chips"), "Fish & Chips");
  EXPECT_EQ(tui::mnemonic_of("Fish && &Chips"), 'c');
  EXPECT_EQ(tui::mnemonic_of("OK"), 0);
  // "one two" is exactly 7 wide and still fits; the line break in the text starts a new line
  // whatever room is left.
  EXPECT_EQ(tui::wrap_text("one two three\r\nfour", 7),
            (std::vector<std::string>{"one two", "three", "four"}));
  // A word wider than the line has no blank to break at and is cut at the width: 4, 4 and the
  // remaining 2.
  EXPECT_EQ(tui::wrap_text("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

}  // namespace
