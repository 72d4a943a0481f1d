// The streamed wait pages (self/wait3, self/wait4) of a `kxservice debug` run, read after a form
// login with Python's http.client: their own reply head, byte for byte, with a Date that
// email.utils reads back to the same text and that lies within 2 s of the request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "web/server/http_reply.h"
#include "harness/page_kit.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::read_all;
using kxtest::sh;

namespace {

const std::string page_start =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n"
    "<html><head><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Kestrix11.2 - "
    "Waiting...</title></head><body>";
const std::string done = "<script type=\"text/javascript\">window.parent.kx_waitpush({t:'done'});</script></body></html>";

}  // namespace

TEST(WaitStreamRun, HeadsOfWait3AndWait4ThroughHttpClient) {
  kxtest::web_service_run svc;
  const kx_test::hostile_store store = kx_test::write_hostile_store(svc.inst.dir);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string jar = svc.inst.tmp.path + "/jar";
  const std::string sid = kx_test::form_login(svc.base(), store.admin, store.admin_password, jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();

  // wait3 without a job ends at once after its opening; wait4 streams on, so only its opening is read.
  struct stream {
    const char* action;
    std::string body;
  };
  const stream streams[] = {{"wait3", page_start + done}, {"wait4", page_start}};
  for (const stream& s : streams) {
    const std::string script = kx_test::source_path("tests/service/stream_head.py");
    const std::string path = "/cfg/cgi?sid=" + sid + "&area=self&action=" + s.action;
    const std::string out = sh("timeout 150 /usr/bin/python3 " + script + " " + std::to_string(svc.port) + " '" + path +
                               "' " + jar + " " + std::to_string(s.body.size()));
    const nlohmann::json r = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << s.action << "\n" << out;
    const std::string date = r["date"];
    EXPECT_EQ(r["head"].get<std::string>(),
              "HTTP/1.0 200 OK\r\nServer: Kestrix 11.2\r\nConnection: close\r\nCache-Control: no-cache\r\n"
              "Content-Type: text/html\r\n" + http_page_policy_lines() + "Date: " + date + "\r\n\r\n")
        << s.action;
    EXPECT_EQ(r["date_again"].get<std::string>(), date) << s.action;
    EXPECT_TRUE(r["date_near"].get<bool>()) << s.action << " " << date;
    EXPECT_EQ(r["body"].get<std::string>(), s.body) << s.action;
  }
}
