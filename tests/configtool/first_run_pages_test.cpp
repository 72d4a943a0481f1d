// The first run's own pages as models: the binding list of the web server page and the upgrade's
// account question of the service account page.
#include "configtool/first_run_pages.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace kxconfig;

TEST(FirstRunPages, BindingListTexts) {
  struct binding {
    const char* bind;
    const char* port;
    const char* secure;  // null: no value
  };
  struct row {
    const char* what;
    std::vector<binding> bindings;
    std::vector<std::string> texts;
  };
  const std::vector<row> rows = {
      {"the two defaults",
       {{"0.0.0.0", "8080", "false"}, {"0.0.0.0", "443", "true"}},
       {"HTTP: All IP Addresses, Port 8080", "HTTPS: All IP Addresses, Port 443"}},
      {"secure in capitals, secure missing, an address",
       {{"10.0.0.1", "443", "TRUE"}, {"127.0.0.1", "81", nullptr}},
       {"HTTPS: 10.0.0.1, Port 443", "HTTP: 127.0.0.1, Port 81"}},
      {"missing address and port", {{nullptr, nullptr, "false"}}, {"HTTP: , Port "}},
      {"none", {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new app for each row keeps one row's bindings out of the next row's list.
    kx_test::scripted_app s;
    s.app.m_bFirstRunMode = true;
    s.app.m_pConfigXml.reset(xml_new());
    for (const binding& b : r.bindings) {
      xml_obj* e = xml_add_new_child(s.app.m_pConfigXml.get(), "server");
      // A null leaves the child element out altogether, so the third row's server holds only
      // secure and its text is "HTTP: , Port ".
      if (b.bind) xml_add_value(e, "bind", b.bind);
      if (b.port) xml_add_value(e, "port", b.port);
      if (b.secure) xml_add_value(e, "secure", b.secure);
    }
    CKxConfigPropertySheet sheet(s.app, "");
    CFirstRunWebServer page("First Run HTTP Server Settings", "", &sheet);
    sheet.AddPage(&page);
    sheet.OnInitDialog();
    EXPECT_EQ(page.m_bindings, r.texts);
    // The first binding starts selected; with no server elements the index is -1.
    EXPECT_EQ(page.m_nSelected, r.texts.empty() ? -1 : 0);
    EXPECT_EQ(sheet.title, kSheetTitle);
  }
}

}  // namespace
