// Interface preferences outlive the session that saved them: each kind is saved through the page
// that saves it, then a sign-out and a new sign-in through the login form with a fresh cookie jar,
// as a person coming back in another browser does, finds every one applied.
#include "page_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

struct preference {
  const char* kind;
  const char* save;    // the saving page's query after "area="
  const char* posted;  // the form fields it saves
  const char* shown;   // the page of the new session that applies it
  const char* found;   // what that page shows
};

const preference kPreferences[] = {
    {"start page", "self&action=about&save=true", "ui/startpage=custom%3Bstats%3Bnoc%3B77", nullptr, nullptr},
    {"status columns", "self&action=about&save=true",
     "ui/cols/detail/col/kind=p&ui/cols/detail/col/name=Saved+column&ui/cols/detail/col/value=name",
     "ajax&action=json&preset=detail&q=2&c=p(%22id%22)", "\"name\": \"Saved column\""},
    {"dashboard view", "dashboard&action=view&save=true", "ui/iexpand/default=off", "self&action=edit",
     "<option value=\"off\" selected>Collapsed"},
    {"device manager", "devices&action=manage&save=true",
     "ui/sorting/sort_field=.mon.status&ui/sorting/sort_order=DESC", "devices&action=manage",
     "data-sort=\".mon.status\""},
};

TEST(Preferences, SavedPreferencesApplyAtTheNextSignIn) {
  kxtest::web_service_run svc;
  kxtest::page_user admin(svc);
  // No start wizard and nothing waiting for an upgrade: the first page is the chosen start page.
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><startwizard>false</startwizard></misc>");
  std::filesystem::remove(svc.inst.dir + "/config/filters/5.x");
  ASSERT_TRUE(admin.start());
  const std::string first_sid = admin.sid;
  auto page = [&](const std::string& query, const std::string& body = "") {
    return admin.http("/cfg/cgi?sid=" + admin.sid + "&area=" + query, body);
  };

  for (const preference& p : kPreferences)
    EXPECT_EQ(page(p.save, p.posted).status, "HTTP/1.1 303 Data elsewhere") << p.kind;
  admin.http("/cfg/cgi?sid=" + admin.sid + "&area=self&action=logout", "", true);

  // Another browser: a new cookie jar, the login form.
  admin.jar = svc.inst.tmp.path + "/second-jar";
  admin.sid = kx_test::form_login(svc.base(), admin.store.admin, admin.store.admin_password, admin.jar);
  ASSERT_FALSE(admin.sid.empty()) << svc.inst.log();
  EXPECT_NE(admin.sid, first_sid);

  const kxtest::answer start = page("self&action=firstpage");
  EXPECT_EQ(start.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_NE(start.location.find("/stats/cgi?"), std::string::npos) << start.location;
  EXPECT_NE(start.location.find("action=noc"), std::string::npos) << start.location;
  EXPECT_NE(start.location.find("id=77"), std::string::npos) << start.location;

  for (const preference& p : kPreferences) {
    if (!p.shown) continue;
    const kxtest::answer shown = page(p.shown);
    EXPECT_NE(shown.body.find(p.found), std::string::npos) << p.kind << "\n" << shown.body.substr(0, 3000);
  }
  const kxtest::answer view = page("ajax&action=json&preset=detail&q=2&c=p(%22id%22)");
  EXPECT_EQ(view.body.find("\"value\":\"id\""), std::string::npos) << "the saved columns, not the request's";
}

}  // namespace
