// Headless Chromium, driven as a person, posting forms to the web server at an address of a network
// (not loopback) over plain HTTP, where the browser sends no Sec-Fetch-Site and says where a post
// comes from only in Origin: the form of one of the server's own pages is taken, the same form on a
// page of another origin (a Python server on another port) is refused as another site's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/threadpool.h"
#include "harness/own_network.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "platform/event.h"
#include "web/server/web_listener.h"
#include "web/server/webresource.h"
#include "web/server/webresource_startup.h"

namespace {

// The address of the test network's own interface (kx0, made by make_test_interface).
constexpr const char* lan_address = "10.203.0.2";
std::atomic<uint16_t> g_lan_port{0};

unsigned lan_setup(const xml_obj*, MemQ&, web_binding_set& set) {
  auto b = std::make_unique<web_binding>();
  b->kind = web_kind_http;
  b->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, lan_address, &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(b->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(b->socket, web_listen_backlog) == 0 &&
      ::getsockname(b->socket, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    g_lan_port = ntohs(a.sin_port);
  set.bindings.push_back(std::move(b));
  set.ranges = {{0, 0xFFFFFFFFu, 0}};
  set.ranges_loaded = true;
  return 0;
}

std::string run(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

}  // namespace

TEST(BrowserOrigin, AFormOfTheServersOwnPageIsTakenAndTheSameFormOfAnotherOriginIsRefused) {
  if (std::system("command -v chromium >/dev/null 2>&1 && command -v chromedriver >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no chromium";
  kx_test::temp_folder tmp;
  std::filesystem::copy(kx_test::source_path("web/files"), tmp.path, std::filesystem::copy_options::recursive);
  std::ofstream(tmp.path + "/wwwroot/form.htm")
      << "<!DOCTYPE html><title>form</title><form method=\"post\" action=\"/posted.htm\"><input name=\"a\" "
         "value=\"1\"><button id=\"go\" type=\"submit\">Go</button></form>\n";
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path);
  if (!webresource_chain_get().sealed()) webresource_chain_build(webresource_chain_get());
  std::string skip, report;
  const std::string why = kxtest::in_own_network([&] {
    if (const std::string failed = kxtest::own_network_detail::make_test_interface(); !failed.empty()) {
      skip = failed;
      return;
    }
    web_listener_hooks_get().setup = lan_setup;
    g_lan_port = 0;
    platform::event* reload = platform::event::create(true, false).release();
    auto* pool = new kx::ThreadpoolDynamic;
    pool->start();
    std::thread listener([&] { web_listener::run(*pool, reload, nullptr); });
    for (int i = 0; i < 1000 && !g_lan_port; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string base = "http://" + std::string(lan_address) + ":" + std::to_string(g_lan_port.load());
    // The foreign page is served by Python on a port of its own (another origin), and the browser,
    // as a person would, opens each page and presses its button.
    std::ofstream(tmp.path + "/browse.py") << kx_test::chromium_path() << R"(
import http.server, os, threading, time
import chromium
from selenium.webdriver.common.by import By
base, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder + '/foreign', exist_ok=True)
with open(folder + '/foreign/foreign.htm', 'w') as f:
    f.write('<!DOCTYPE html><title>foreign</title><form method="post" action="' + base + '/posted.htm">'
            '<input name="a" value="1"><button id="go" type="submit">Go</button></form>')
handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=folder + '/foreign')
foreign = http.server.ThreadingHTTPServer(('10.203.0.2', 0), handler)
threading.Thread(target=foreign.serve_forever, daemon=True).start()
d = chromium.start(folder + '/profile')
d.set_page_load_timeout(60)
for page in (base + '/form.htm', 'http://10.203.0.2:%d/foreign.htm' % foreign.server_port):
    d.get(page)
    d.find_element(By.ID, 'go').click()
    end = time.time() + 60
    while time.time() < end and not (d.current_url.endswith('/posted.htm') and
                                     d.execute_script('return document.readyState') == 'complete'):
        time.sleep(0.05)
    print(page.rsplit('/', 1)[1] + ': ' + d.find_element(By.TAG_NAME, 'body').text.replace('\n', ' '))
d.quit()
foreign.shutdown()
)";
    if (g_lan_port)
      report = run("timeout 180 /usr/bin/python3 " + tmp.path + "/browse.py " + base + " " + tmp.path + " 2>&1");
    reload->set();
    listener.join();
    pool->shutdown(10000);
    delete pool;
    delete reload;
  });
  std::filesystem::current_path(old_cwd);
  if (!why.empty() || !skip.empty()) GTEST_SKIP() << "no network of the test's own: " << why << skip;
  std::printf("%s", report.c_str());
  // The post of the server's own page reaches the server's resources (no page takes a post to that
  // path: 404), the foreign one is refused with the page that says why.
  const size_t own = report.find("form.htm: "), other = report.find("foreign.htm: ");
  ASSERT_NE(own, std::string::npos) << report;
  ASSERT_NE(other, std::string::npos) << report;
  const std::string own_text = report.substr(own, other > own ? other - own : std::string::npos);
  const std::string other_text = report.substr(other, own > other ? own - other : std::string::npos);
  EXPECT_NE(own_text.find("404"), std::string::npos) << own_text;
  EXPECT_EQ(own_text.find("another site"), std::string::npos) << own_text;
  EXPECT_NE(other_text.find("Request from another site refused"), std::string::npos) << other_text;
}
