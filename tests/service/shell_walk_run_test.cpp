// The whole web interface as a person finds it: headless Chromium opens "/", signs in through the
// form and clicks its way breadth-first through every link from the first page (shell_walk.py),
// once as the administrator and once as a user with few rights, against `kxservice debug` on
// loopback. Every page the account may use must be reached; no answer may be 4xx or 5xx, no
// resource may fail and no script may fail; no page shows a template key, a kind key, an icon code
// or a record's field name as stored, and no number field that names a measured quantity lacks its
// unit; the shell is on the first page, the error pages keep it, and a
// page's own link opens it again. Screenshots at 1400 and 390 px stay in test-artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness/page_kit.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace {

using kxtest::json_text;
using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

struct walk_job {
  std::string tag, user, password, name, refused;
  std::vector<std::string> expect;
};

// The pages every signed-in account that is no guest may use.
const std::vector<std::string> own_pages{"cfg self edit", "cfg self sessions", "cfg self about", "cfg self config"};

// Runs the walk; answers its lines.
std::vector<std::string> walk(const kxtest::web_service_run& svc, const walk_job& job) {
  const std::string dir = svc.inst.tmp.path + "/walk-" + job.tag;
  std::string expect;
  for (const std::string& e : job.expect) expect += (expect.empty() ? "" : ",") + json_text(e);
  for (const std::string& e : own_pages) expect += "," + json_text(e);
  write_file(dir + "/job.json",
             "{\"base\":" + json_text(svc.base()) + ",\"user\":" + json_text(job.user) +
                 ",\"password\":" + json_text(job.password) + ",\"name\":" + json_text(job.name) +
                 ",\"tag\":" + json_text(job.tag) + ",\"profile\":" + json_text(dir + "/profile") +
                 ",\"shots\":" + json_text(kx_test::artefacts()) + ",\"refused\":" + json_text(job.refused) +
                 ",\"records\":" + json_text(svc.inst.dir + "/config") +
                 ",\"expect\":[" + expect + "],\"limit\":140,\"budget\":190}");
  const std::string out = sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout 265 /usr/bin/python3 " + std::string(kx_test::source_dir()) +
                             "/tests/service/shell_walk.py " + dir + "/job.json");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line that is a finding, with the whole output when the walk did not end.
void expect_clean(const std::vector<std::string>& lines, const kxtest::web_service_run& svc) {
  bool done = false;
  std::string all;
  for (const std::string& l : lines) {
    all += l + "\n";
    done = done || l == "done";
    for (const char* bad : {"missing ", "reply ", "failed ", "script ", "check ", "words ", "units "})
      if (l.rfind(bad, 0) == 0) ADD_FAILURE() << l;
  }
  EXPECT_TRUE(done) << all << svc.inst.log();
}

// Starts the run with the built MIB database, which the SNMP browser reads.
bool start(kxtest::web_service_run& svc) {
  const std::string mibs = kx_test::binary_path("install/internal/mib_base.bxml");
  if (std::filesystem::exists(mibs)) std::filesystem::copy_file(mibs, svc.inst.dir + "/internal/mib_base.bxml");
  if (svc.start()) return true;
  ADD_FAILURE() << read_all(svc.out);
  return false;
}

}  // namespace

TEST(ShellWalkRun, AdministratorReachesEveryPageByClicking) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const kx_test::hostile_store store = kx_test::write_hostile_store(svc.inst.dir);
  ASSERT_TRUE(start(svc));
  walk_job job{"admin", store.admin, store.admin_password, store.admin, "/cfg/cgi?sid={sid}&area=nosuch&action=none", {}};
  job.expect = {"stats stats groups",  "stats stats detail",   "stats stats noc",     "cfg dashboard view",
                "cfg devices manage",  "cfg groups edit",      "cfg monitors edit",   "cfg monitors new",
                "cfg monitors addserver", "cfg filters edit",  "cfg alerts list",     "cfg maints list",
                "cfg recent manage",   "cfg reports list",     "cfg mtemplates list", "cfg creds list",
                "cfg users list",      "cfg site edit",        "cfg site logs",       "cfg logs list",
                "cfg tools regex",     "cfg tools snmptree",   "cfg tools control",   "cfg tools servers",
                "cfg monitors snmpassist", "cfg notes list", "cfg monitors list", "cfg groups list",
                "cfg filters list",    "stats recent view",    "cfg monitors massedit", "cfg monitors masstags",
                "cfg self updates",    "cfg self tips",        "cfg self updateinfo", "cfg self updatetips"};
  expect_clean(walk(svc, job), svc);
}

TEST(ShellWalkRun, UserWithFewRightsSeesOnlyWhatTheyMayUse) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  kx_test::write_hostile_store(svc.inst.dir);
  // Lists of the statistics, devices and reports, and the notes; nothing of the administration.
  write_file(svc.inst.dir + "/config/users/6003.x",
             "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><stats>8</stats>"
             "<monitors>9</monitors><recent>8</recent><notes>15</notes></accessmap><ui></ui><nv><ui><name>Lou"
             "</name></ui></nv></user>");
  ASSERT_TRUE(start(svc));
  walk_job job{"user", "Lou", "pw", "Lou", "/cfg/cgi?sid={sid}&area=users&action=list", {}};
  job.expect = {"stats stats groups", "stats stats detail", "stats stats noc",  "cfg dashboard view",
                "cfg devices manage", "cfg recent manage",  "cfg notes list",  "cfg monitors list",
                "cfg groups list",    "cfg filters list",   "stats recent view"};
  const std::vector<std::string> lines = walk(svc, job);
  expect_clean(lines, svc);
  // No page of the administration showed up in the walk (a link to it would have answered 403).
  for (const std::string& l : lines)
    for (const char* admin : {"page cfg users ", "page cfg creds ", "page cfg site ", "page cfg tools "})
      EXPECT_NE(l.rfind(admin, 0), 0u) << l;
}
