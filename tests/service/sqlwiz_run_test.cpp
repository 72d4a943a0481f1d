// The SQL monitor wizard against `kxservice debug` and a throw-away PostgreSQL cluster: the steps
// through their event pages, the query preview against psql's own answer, the create of a type 208
// monitor that the service passes and that fails once its row is gone, and the page edge cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/pg_cluster.h"
#include "page_user.h"
#include "web_run_support.h"

namespace {

using kxtest::answer;
using kxtest::page_user;

struct cluster : kx_test::pg_cluster {
  ~cluster() { stop(); }
  // psql's unaligned rows of `statement` in database "sales".
  std::string rows(const std::string& statement) const {
    return kxtest::sh("PGPASSWORD=" + std::string(kx_test::pg_super_password) + " /usr/bin/psql -X -At -h 127.0.0.1 -p " +
                      std::to_string(port) + " -U postgres -d sales -c \"" + statement + "\"");
  }
};

// The preview page's rows as psql -At writes them ("a|b" per line).
std::string preview_rows(const std::string& page) {
  std::string out;
  for (size_t at = page.find("<tr class=\"row\">"); at != std::string::npos; at = page.find("<tr class=\"row\">", at + 1)) {
    const size_t end = page.find("</tr>", at);
    std::string line;
    for (size_t td = page.find("<td>", at); td != std::string::npos && td < end; td = page.find("<td>", td + 1)) {
      if (!line.empty() || td != page.find("<td>", at)) line += "|";
      line += page.substr(td + 4, page.find("</td>", td) - td - 4);
    }
    out += line + "\n";
  }
  return out;
}

int monitor_files(const kxtest::web_service_run& svc) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(svc.inst.dir + "/config/monitors")) n += e.is_regular_file();
  return n;
}

TEST(SqlWizardRun, StepsPreviewAndCreate) {
  cluster pg;
  if (!pg.start()) GTEST_SKIP() << pg.why;
  ASSERT_TRUE(pg.psql("postgres", {"create database sales"}));
  ASSERT_TRUE(pg.psql("sales", {"create table orders (id integer, item varchar(20), qty integer)",
                                "insert into orders values (1, 'pen', 3), (2, 'ink', 7), (3, 'pad', 1)",
                                "create table big as select n from generate_series(1, 500) as n"}));
  kxtest::web_service_run svc;
  page_user admin(svc);
  kxtest::write_device(svc, {});
  // New monitors test every 10 seconds, so that the deleted row shows soon.
  kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv><defaults>"
                     "<monitors><testing><up>10</up><warn>10</warn><down>10</down><lost>10</lost></testing></monitors>"
                     "</defaults></misc>");
  ASSERT_TRUE(admin.start());
  const std::string cred = admin.add_credential(
      "object/nv/ui/name=cluster&object/categories/ado=true&object/init/secret0exist=true"
      "&object/init/secret0=postgres&object/init/secret1exist=true&object/init/secret1=" +
      std::string(kx_test::pg_super_password) + "&object/init/opt5=true");
  ASSERT_FALSE(cred.empty());

  const std::string wiz = "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=sqlwiz";
  const std::string here = svc.base() + wiz;
  // The first change stores the mode and sends the sequence 2; a step of 04 is step 4, a current
  // page stands in for a missing step, and the command goes out encoded.
  answer a = admin.http(wiz + "&step=04", "wiz/sqlwiz/nv/dbtype=PostgreSQL&object/parentid=2");
  EXPECT_EQ(a.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(a.location, here + "&seq=2&step=4&");
  EXPECT_EQ(admin.http(wiz + "&currentpage=5", "x/y=1").location, here + "&step=5&");
  EXPECT_EQ(admin.http(wiz + "&step=1&cmd=a+b%0D%0AX", "x/y=1").location, here + "&step=1&cmd=a+b%0d%0aX&");
  a = admin.http(wiz + "&step=1");
  EXPECT_EQ(a.status, "HTTP/1.1 200 ok");
  EXPECT_NE(a.body.find("id=\"dbtype\""), std::string::npos) << a.body;

  // Steps 2-7: each request runs as a job while its event page waits.
  auto reach = [&](int step, const std::string& marker) {
    std::string page;
    bool waited = false;
    const bool ok = kxtest::wait_for([&] {
      page = admin.http(wiz + "&step=" + std::to_string(step)).body;
      waited = waited || page.find("id=\"event\"") != std::string::npos;
      return page.find(marker) != std::string::npos || page.find("data-status=\"rejected\"") != std::string::npos;
    }, 120000);
    EXPECT_TRUE(ok && page.find(marker) != std::string::npos) << "step " << step << "\n" << page;
    return page;
  };
  const std::string server = "127.0.0.1:" + std::to_string(pg.port);
  EXPECT_NE(reach(2, "data-path=\"server\"").find("data-step=\"2\""), std::string::npos);
  admin.http(wiz + "&step=2", "wiz/sqlwiz/server=" + server);
  reach(3, "id=\"serverok\"");
  admin.http(wiz + "&step=3", "wiz/sqlwiz/nv/cred/monitoring=" + cred);
  EXPECT_NE(reach(4, "<span class=\"dbname\">sales</span>").find("value=\"sales\""), std::string::npos);
  admin.http(wiz + "&step=4", "wiz/sqlwiz/database=sales");
  const std::string tables = reach(5, "<span class=\"tablename\">orders</span>");
  EXPECT_NE(tables.find("<span class=\"tablename\">big</span>"), std::string::npos) << tables;
  admin.http(wiz + "&step=5", "wiz/sqlwiz/querytable=orders");
  const std::string cols = reach(6, "<span class=\"colname\">qty</span>");
  EXPECT_NE(cols.find("name=\"wiz/sqlwiz/selectedcols/u1\""), std::string::npos) << cols;
  // Columns 1 and 2 ticked: the statement quotes them for PostgreSQL.
  a = admin.http(wiz + "&step=6", "wiz/sqlwiz/basicmode=true&wiz/sqlwiz/selectedcols/u1=true&wiz/sqlwiz/selectedcols/u2=true");
  EXPECT_EQ(a.location, here + "&step=6&");
  const std::string trial = reach(7, "<li class=\"querycol\">2:qty</li>");
  EXPECT_NE(trial.find("&quot;item&quot;, &quot;qty&quot; from orders</textarea>"), std::string::npos) << trial;

  // The raw preview: the same rows as psql, with a row limit of the wizard's own left out.
  auto preview = [&](const std::string& post) {
    a = admin.http(wiz + "&step=7", post);
    EXPECT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + admin.sid +
                              "&area=monitors&action=sqlpreview&event=new&previewmode=noanalysis&currentpage=7");
    a = admin.http(a.location.substr(svc.base().size()));
    EXPECT_EQ(a.location, svc.base() + "/cfg/cgi?sid=" + admin.sid +
                              "&area=monitors&action=sqlpreview&previewmode=noanalysis&currentpage=7&");
    std::string page;
    kxtest::wait_for([&] {
      page = admin.http(a.location.substr(svc.base().size())).body;
      return page.find("data-status=\"inprogress\"") == std::string::npos;
    }, 120000);
    EXPECT_NE(page.find("data-status=\"completed\""), std::string::npos) << page;
    return page;
  };
  std::string page = preview("wiz/sqlwiz/nv/maxrows=2&pending/preview=noanalysis");
  EXPECT_EQ(preview_rows(page), pg.rows("select item, qty from orders"));
  EXPECT_NE(page.find("<tr><th>item</th><th>qty</th></tr>"), std::string::npos) << page;
  // 500 rows: 300 examined, the first 200 listed as the edit page's preview lists them.
  page = preview("wiz/sqlwiz/sqlquery=select+n+from+big+order+by+n&pending/preview=noanalysis");
  EXPECT_NE(page.find("Rows examined: 300</p>"), std::string::npos) << page.substr(0, 600);
  EXPECT_EQ(preview_rows(page), pg.rows("select n from big order by n limit 200"));
  // A plain request while the session holds its own preview starts no second one: a changed
  // statement shows the old rows still.
  admin.http(wiz + "&step=7", "wiz/sqlwiz/sqlquery=select+1");
  EXPECT_EQ(preview_rows(admin.http("/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=sqlpreview&currentpage=7").body),
            pg.rows("select n from big order by n limit 200"));
  EXPECT_NE(admin.http("/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=sqlpreview&cancel=true").body.find("id=\"closed\""),
            std::string::npos);

  // Create: a monitor without a kind is refused and the answers go.
  const int before = monitor_files(svc);
  admin.http(wiz + "&step=8", "wiz/sqlwiz/kind=");
  a = admin.http(wiz + "&step=8&create=true");
  EXPECT_EQ(a.location, here + "&");
  EXPECT_EQ(monitor_files(svc), before);
  EXPECT_EQ(admin.http(wiz + "&step=2").body.find(server), std::string::npos) << "the wizard state is gone";

  // Again through the steps that set the provider, then the 208 monitor under device 2.
  admin.http(wiz + "&step=1", "wiz/sqlwiz/nv/dbtype=PostgreSQL&object/parentid=2&wiz/sqlwiz/server=" + server +
                                  "&wiz/sqlwiz/nv/cred/monitoring=" + cred + "&wiz/sqlwiz/database=sales"
                                  "&wiz/sqlwiz/querytable=orders");
  reach(3, "id=\"serverok\"");
  reach(6, "<span class=\"colname\">qty</span>");
  a = admin.http(wiz + "&step=8", "wiz/sqlwiz/sqlquery=select+qty+from+orders+where+item%3D%27pen%27"
                                  "&wiz/sqlwiz/nv/maxrows=10&wiz/sqlwiz/nv/checkrows=true&wiz/sqlwiz/nv/count/mode=gte"
                                  "&wiz/sqlwiz/nv/count/value=1&wiz/sqlwiz/nv/enabled=true&wiz/sqlwiz/nv/statsenabled=true"
                                  "&wiz/sqlwiz/nv/ui/name=%22%3E%3Cb%3Epen");
  EXPECT_EQ(a.location, here + "&step=8&");
  a = admin.http(wiz + "&step=8&create=true", "", true);
  EXPECT_EQ(a.location, here + "&step=8&create=true&");
  a = admin.http(wiz + "&step=8&create=true");
  EXPECT_NE(a.location.find("&area=devices&action=manage&"), std::string::npos) << a.location << a.body;
  ASSERT_EQ(monitor_files(svc), before + 1);
  int64_t id = 0;
  for (const auto& e : std::filesystem::directory_iterator(svc.inst.dir + "/config/monitors"))
    if (admin.stored(std::atoll(e.path().stem().c_str()), "typeid") == "typeid=208\n") id = std::atoll(e.path().stem().c_str());
  ASSERT_NE(id, 0);
  EXPECT_EQ(admin.stored(id, "enabled nv/count/mode nv/cred/monitoring nv/kind nv/provider nv/querystring nv/ui/name "
                             "parentid stats/enabled"),
            "enabled=true\nnv/count/mode=gte\nnv/cred/monitoring=" + cred + "\nnv/kind=other\nnv/provider=PostgreSQL.1\n"
            "nv/querystring=select qty from orders where item='pen'\nnv/ui/name=\"><b>pen\nparentid=2\nstats/enabled=true\n");
  EXPECT_TRUE(admin.all_pass({id}));
  ASSERT_TRUE(pg.psql("sales", {"delete from orders where item = 'pen'"}));
  std::string json;
  EXPECT_TRUE(kxtest::wait_for([&] {
    json = admin.detail();
    const int s = page_user::status_in(json, id);
    return s != 6 && s != -1;
  }, 120000)) << json;

  // Cancel with an event stays in the wizard; the button alone goes back to the type choice.
  // (The create dropped the wizard's mode with its state: the first change sets it again.)
  EXPECT_EQ(admin.http(wiz + "&step=3&cancel=true&event=new").location, here + "&seq=2&step=3&");
  admin.http(wiz + "&step=3", "object/parentid=2%0D%0AX-Injected:+1");
  EXPECT_EQ(admin.http(wiz + "&step=3&cancel=true").location,
            svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=new&parentid=&");
  admin.http(wiz + "&step=3", "object/parentid=2");
  EXPECT_EQ(admin.http(wiz + "&step=3&cancel=true").location,
            svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=new&parentid=2&");
  // Another database type is handed over to the add page, with a new object of the mode's type.
  admin.http(wiz + "&step=1", "wiz/sqlwiz/nv/dbtype=other");
  a = admin.http(wiz + "&step=2");
  const std::string add = svc.base() + "/cfg/cgi?sid=" + admin.sid + "&area=monitors&action=add&id=";
  EXPECT_EQ(a.location.substr(0, add.size()), add);
  EXPECT_EQ(a.location.back(), '&');
}

}  // namespace
