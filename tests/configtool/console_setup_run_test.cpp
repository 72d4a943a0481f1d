// "kxConfig setup" on a copy of the build's installation folder without any settings, as
// scripts/run.sh uses it: the service's first start warns of nothing, the printed password signs in
// over HTTP to `kxservice debug`, a status page answers, a report template of the first run's defaults is rendered
// by `kxrptsrv debug` in the same run, and both programs stop on TERM. A second setup changes no
// file of the folder (the log folder aside) and prints no password.
#include "harness/page_kit.h"
#include "harness/command_output.h"
#include "harness/program_installation.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"
#include "harness/test_port.h"
#include "harness/test_paths.h"
#include "platform/layer_root.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx_test::read_all;
using kx_test::wait_for;

uint16_t free_port() { return kx_test::test_port(); }

using kx_test::run_command;

// The installation: the build's programs and web files, no settings, its own layer root.
struct console_installation {
  kx_test::temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  std::string layer = tmp.path + "/layer";
  uint16_t web_port = free_port();
  std::vector<pid_t> running;

  console_installation() {
    const fs::path built = kx_test::binary_path("install");
    fs::create_directories(dir);
    fs::create_directories(layer);
    for (const char* name : {"kxConfig", "kxservice", "kxrptsrv", "libkx_snmplib.so"})
      kx_test::install_program_file(built / name, fs::path(dir) / name);
    for (const char* folder : {"internal", "wwwroot"})
      fs::copy(built / folder, fs::path(dir) / folder, fs::copy_options::recursive);
  }
  ~console_installation() {
    for (pid_t pid : running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string environment() const {
    return "env KX_PLATFORM_ROOT=" + layer + " KX_SERVICE_MANAGER=local KX_SERVICE_EXIT_WAIT_MS=20 KX_WEB_PORT=" +
           std::to_string(web_port) + " ";
  }
  std::string setup_command() const { return "cd " + dir + " && " + environment() + "./kxConfig setup 2>&1"; }
  std::string setup() const { return run_command(setup_command()); }
  pid_t start(const std::string& program) {
    const std::string out = tmp.path + "/" + program + ".out";
    const std::string cmd = "cd " + dir + " && exec " + environment() + "./" + program + " debug >" + out + " 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    running.push_back(pid);
    return pid;
  }
  // Sends TERM and waits for the end: the exit status, -1 when it did not end in time.
  int stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const int rc = kx_test::program_installation::wait_exit(pid, 60000);
    std::erase(running, pid);
    return rc;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(web_port); }
  // Every file below the folder but the logs, with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = fs::relative(e.path(), dir).string();
      if (rel.rfind("logs", 0) == 0 || !e.is_regular_file()) continue;
      out[rel] = read_all(e.path().string());
    }
    return out;
  }
};

// The report link's port of a prepared installation's config.xml (0 when it names none).
uint16_t link_port_of(const console_installation& inst) {
  const std::string config = read_all(inst.dir + "/config.xml");
  const size_t link = config.find("<reportingsrv>");
  const size_t at = link == std::string::npos ? link : config.find("<port>", link);
  return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(config.c_str() + at + 6));
}

// The config.xml text with the report link's port set to `port`.
std::string with_link_port(const std::string& config, uint16_t port) {
  const size_t link = config.find("<reportingsrv>");
  const size_t from = link == std::string::npos ? link : config.find("<port>", link);
  const size_t to = from == std::string::npos ? from : config.find("</port>", from);
  if (to == std::string::npos) return config;
  return config.substr(0, from + 6) + std::to_string(port) + config.substr(to);
}

// A page of the statistics interface as the signed-in session `sid` (its cookies in `jar`) gets it.
std::string stats_page(const console_installation& inst, const std::string& sid, const std::string& jar,
                       const std::string& query) {
  const std::string url = inst.base() + "/stats/cgi?sid=" + sid + "&" + query;
  return run_command("curl -s -L --max-time 30 -b " + jar + " '" + url + "'");
}

bool listening(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Renders the report template `id` through the report link; true once the view is the report.
// A render refused while kxrptsrv did not listen yet (the view says why) is asked for again as a new
// one once it does, since asking for the same template once more only shows the old answer; one in
// progress is waited for. `fresh`: a new render even when the session shows one already.
// `page`: the last view.
bool renders(const console_installation& inst, const std::string& sid, const std::string& jar, const std::string& id,
             std::string& page, bool fresh = false) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (bool again = fresh; std::chrono::steady_clock::now() < until; again = true) {
    stats_page(inst, sid, jar, "area=recent&action=frame&id=" + id + (again ? "&event=new" : ""));
    wait_for([&] {
      page = stats_page(inst, sid, jar, "area=recent&action=view");
      return page.find("data-status=\"inprogress\"") == std::string::npos;
    }, 60000);
    if (page.find("data-status=") == std::string::npos && page.find("<html") != std::string::npos) return true;
    if (page.find("data-status=\"rejected\"") == std::string::npos) return false;
    // Refused while nothing answered on the link's port: again once kxrptsrv listens.
    wait_for([&] { return listening(link_port_of(inst)); }, 60000);
  }
  return false;
}

std::string printed_password(const std::string& output) {
  const std::string mark = "with the password: ";
  const size_t at = output.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  return output.substr(from, output.find_first_of(" \r\n", from) - from);
}

TEST(ConsoleSetupRun, PreparesOnceSignsInShowsStatusAndRendersAReport) {
  console_installation inst;
  const std::string first = inst.setup();
  const std::string password = printed_password(first);
  ASSERT_EQ(password.size(), 16u) << first;
  EXPECT_NE(first.find("Web interface: " + inst.base() + "/"), std::string::npos) << first;
  EXPECT_NE(first.find("Sign in as \"admin\""), std::string::npos) << first;

  const auto prepared = inst.files();
  const std::string second = inst.setup();
  EXPECT_EQ(printed_password(second), "") << second;
  EXPECT_NE(second.find("Web interface: " + inst.base() + "/"), std::string::npos) << second;
  EXPECT_EQ(inst.files(), prepared) << "a second setup changed the folder";

  // The report link on a port of this test (parallel setups may be given the same free one).
  std::vector<std::string> templates;
  for (const auto& e : fs::directory_iterator(inst.dir + "/config/rtemplates"))
    templates.push_back(e.path().stem().string());
  ASSERT_FALSE(templates.empty());
  ASSERT_NE(link_port_of(inst), 0) << read_all(inst.dir + "/config.xml");
  const uint16_t link_port = free_port();
  kx_test::write_bytes(inst.dir + "/config.xml", with_link_port(read_all(inst.dir + "/config.xml"), link_port));
  ASSERT_EQ(link_port_of(inst), link_port);

  const pid_t rpt = inst.start("kxrptsrv");
  ASSERT_TRUE(wait_for([&] { return listening(link_port); }, 120000))
      << read_all(inst.dir + "/logs/KestrixRpt_log.txt");
  const pid_t svc = inst.start("kxservice");
  const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + inst.base() + "/";
  const std::string service_log = inst.dir + "/logs/KestrixSrv_log.txt";
  ASSERT_TRUE(wait_for([&] { return run_command(probe) == "200"; }, 180000)) << read_all(service_log);
  // The setup wrote every settings file the service keeps: its first start replaces none of them
  // and has no loader line to print (they come before the web server answers).
  const std::string started = read_all(inst.tmp.path + "/kxservice.out");
  EXPECT_EQ(started.find("config file["), std::string::npos) << started;
  EXPECT_EQ(started.find("---------------------------------------------\n"), std::string::npos) << started;
  EXPECT_EQ(started.find("[warning]"), std::string::npos) << started;

  const std::string jar = inst.tmp.path + "/jar";
  const std::string sid = kx_test::form_login(inst.base(), "admin", password, jar);
  ASSERT_FALSE(sid.empty()) << read_all(service_log);
  std::string page = stats_page(inst, sid, jar, "area=stats&action=detail");
  EXPECT_NE(page.find("<title>Monitoring Status</title>"), std::string::npos) << page.substr(0, 2000);

  // The render goes through the report link once kxrptsrv is connected.
  EXPECT_TRUE(renders(inst, sid, jar, templates.front(), page))
      << page.substr(0, 2000) << read_all(inst.dir + "/logs/KestrixRpt_log.txt");
  EXPECT_EQ(page.find("data-status=\"rejected\""), std::string::npos);

  EXPECT_EQ(inst.stop(svc), 0);
  EXPECT_EQ(inst.stop(rpt), 0);
}

}  // namespace

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two installations on one machine: the second's setup takes another link port while the first's
// reporting service holds its own; a second monitoring service sent to the first's port (as when
// both were set up while neither ran) is refused by the link key at both ends and logged, and once
// it is stopped the first installation's reports still render. A client without the key is refused.
TEST(ConsoleSetupRun, TwoInstallationsKeepTheirReportLinksApart) {
  console_installation a, b;
  const std::string first = a.setup();
  const std::string password = printed_password(first);
  ASSERT_EQ(password.size(), 16u) << first;
  ASSERT_NE(link_port_of(a), 0) << read_all(a.dir + "/config.xml");
  // The first one's link on a port of this test: setups running beside may be given the same free one.
  const uint16_t port_a = free_port();
  kx_test::write_bytes(a.dir + "/config.xml", with_link_port(read_all(a.dir + "/config.xml"), port_a));
  ASSERT_EQ(link_port_of(a), port_a);
  const pid_t rpt_a = a.start("kxrptsrv");
  ASSERT_TRUE(wait_for([&] { return listening(port_a); }, 60000)) << read_all(a.dir + "/logs/KestrixRpt_log.txt");
  ASSERT_FALSE(printed_password(b.setup()).empty());
  const uint16_t port_b = link_port_of(b);
  EXPECT_NE(port_b, 0);
  EXPECT_NE(port_b, port_a) << "the second installation was given the first one's link port";
  EXPECT_TRUE(fs::exists(a.dir + "/keys/kxrptlink"));
  EXPECT_EQ(fs::status(a.dir + "/keys/kxrptlink").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const pid_t svc_a = a.start("kxservice");
  const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + a.base() + "/";
  const std::string log_a = a.dir + "/logs/KestrixSrv_log.txt", rpt_log_a = a.dir + "/logs/KestrixRpt_log.txt";
  ASSERT_TRUE(wait_for([&] { return run_command(probe) == "200"; }, 180000)) << read_all(log_a);
  const std::string jar = a.tmp.path + "/jar";
  const std::string sid = kx_test::form_login(a.base(), "admin", password, jar);
  ASSERT_FALSE(sid.empty()) << read_all(log_a);
  std::vector<std::string> templates;
  for (const auto& e : fs::directory_iterator(a.dir + "/config/rtemplates")) templates.push_back(e.path().stem().string());
  ASSERT_FALSE(templates.empty());
  std::string page;
  ASSERT_TRUE(renders(a, sid, jar, templates.front(), page)) << page.substr(0, 2000) << read_all(rpt_log_a);

  // The second installation's monitoring service on the first one's port.
  kx_test::write_bytes(b.dir + "/config.xml", with_link_port(read_all(b.dir + "/config.xml"), port_a));
  ASSERT_EQ(link_port_of(b), port_a);
  const size_t refused_before = count_of(read_all(rpt_log_a), "Report link connection from port");
  const pid_t svc_b = b.start("kxservice");
  const std::string log_b = b.dir + "/logs/KestrixSrv_log.txt";
  EXPECT_TRUE(wait_for([&] { return read_all(log_b).find("is not this installation's") != std::string::npos; }, 180000))
      << read_all(log_b);
  EXPECT_TRUE(wait_for([&] { return count_of(read_all(rpt_log_a), "Report link connection from port") > refused_before; },
                       30000))
      << read_all(rpt_log_a);
  EXPECT_EQ(b.stop(svc_b), 0);
  EXPECT_TRUE(renders(a, sid, jar, templates.front(), page, true)) << page.substr(0, 2000) << read_all(rpt_log_a);
  EXPECT_EQ(page.find("data-status=\"rejected\""), std::string::npos);

  // A local client without the key: a proof of zeros is refused with a 403 line, and logged.
  const size_t refused_then = count_of(read_all(rpt_log_a), "Report link connection from port");
  const std::string foreign = run_command(
      "/usr/bin/python3 -c 'import socket, sys\n"
      "s = socket.create_connection((\"127.0.0.1\", int(sys.argv[1])), timeout=20)\n"
      "f = s.makefile(\"rb\")\n"
      "print(f.readline().decode().strip())\n"
      "s.sendall(b\"kxproof \" + b\"0\" * 32 + b\" \" + b\"0\" * 64 + b\"\\r\\n\")\n"
      "print(f.readline().decode().strip())\n"
      "print(\"closed\" if f.read() == b\"\" else \"open\")\n' " + std::to_string(port_a) + " 2>&1");
  EXPECT_EQ(foreign.rfind("100 kxproof ", 0), 0u) << foreign;
  EXPECT_NE(foreign.find("\n403 Report link refused"), std::string::npos) << foreign;
  EXPECT_NE(foreign.find("closed"), std::string::npos) << foreign;
  // A refused proof of the same peer within the minute is counted into a later line, not logged again.
  EXPECT_EQ(count_of(read_all(rpt_log_a), "Report link connection from port"), refused_then) << read_all(rpt_log_a);

  EXPECT_EQ(a.stop(svc_a), 0);
  EXPECT_EQ(a.stop(rpt_a), 0);
}

// The ids of the records below config (the file names of numbered records).
std::set<uint64_t> record_ids(const console_installation& inst) {
  std::set<uint64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(inst.dir + "/config")) {
    const std::string stem = e.path().stem().string();
    if (e.is_regular_file() && e.path().extension() == ".x" && !stem.empty() &&
        stem.find_first_not_of("0123456789") == std::string::npos)
      out.insert(std::stoull(stem));
  }
  return out;
}

// Two installations prepared in the same second (as a script preparing several does) give their
// records ids of their own, so a backup of one restored or imported into the other replaces none of
// the other's records. The two setups run at once; when a second ends between their starts (their
// records' low halves, the start second, differ), they are made again.
TEST(ConsoleSetupRun, TwoInstallationsPreparedInTheSameSecondShareNoRecordId) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    console_installation a, b;
    run_command("(" + a.setup_command() + ") >" + a.tmp.path + "/setup.out & (" + b.setup_command() + ") >" + b.tmp.path +
          "/setup.out & wait");
    const std::set<uint64_t> ids_a = record_ids(a), ids_b = record_ids(b);
    ASSERT_GT(ids_a.size(), 20u) << read_all(a.tmp.path + "/setup.out");
    ASSERT_GT(ids_b.size(), 20u) << read_all(b.tmp.path + "/setup.out");
    std::set<uint32_t> seconds_a, seconds_b;
    for (const uint64_t id : ids_a) seconds_a.insert(static_cast<uint32_t>(id));
    for (const uint64_t id : ids_b) seconds_b.insert(static_cast<uint32_t>(id));
    if (seconds_a != seconds_b) continue;
    std::vector<uint64_t> shared;
    std::set_intersection(ids_a.begin(), ids_a.end(), ids_b.begin(), ids_b.end(), std::back_inserter(shared));
    EXPECT_TRUE(shared.empty()) << shared.size() << " of " << ids_a.size() << " ids in both, the first "
                                << shared.front();
    return;
  }
  GTEST_SKIP() << "no two setups started in the same second";
}

// A port that is no port number stops the setup before anything is written.
TEST(ConsoleSetupRun, ABadPortWritesNothing) {
  for (const char* port : {"0", "65536", "80x", "-1"}) {
    kx_test::temp_folder tmp;
    kx_test::install_program_file(kx_test::program_file("kxConfig"), tmp.path + "/kxConfig");
    const std::string out = run_command("cd " + tmp.path + " && KX_PLATFORM_ROOT=" + tmp.path +
                                  "/layer KX_SERVICE_MANAGER=local KX_WEB_PORT=" + port +
                                  " ./kxConfig setup 2>&1; echo rc=$?");
    EXPECT_NE(out.find("KX_WEB_PORT must be a port number from 1 to 65535"), std::string::npos) << port << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << port << out;
    EXPECT_FALSE(fs::exists(tmp.path + "/config.xml")) << port;
  }
}

// A prepared folder whose config.xml was since cut short or overwritten with other bytes: the next
// setup says the file cannot be read and that the service does not start on it, ends with 1 and
// leaves the file as it found it, instead of calling the folder prepared.
TEST(ConsoleSetupRun, APreparedFolderWithADamagedConfigXmlIsNamed) {
  kx_test::temp_folder tmp;
  kx_test::install_program_file(kx_test::program_file("kxConfig"), tmp.path + "/kxConfig");
  const std::string setup = "cd " + tmp.path + " && KX_PLATFORM_ROOT=" + tmp.path +
                            "/layer KX_SERVICE_MANAGER=local ./kxConfig setup 2>&1 </dev/null; echo rc=$?";
  const std::string first = run_command(setup);
  ASSERT_NE(first.find("rc=0"), std::string::npos) << first;
  const std::string whole = read_all(tmp.path + "/config.xml");
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("\x01\x02 not xml")}) {
    kx_test::write_bytes(tmp.path + "/config.xml", damaged);
    const std::string out = run_command(setup);
    EXPECT_NE(out.find("kxConfig setup: the installation is prepared, but its config.xml cannot be read"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the monitoring service does not start on it. Nothing was changed"), std::string::npos) << out;
    EXPECT_EQ(out.find("prepared already"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
    EXPECT_EQ(read_all(tmp.path + "/config.xml"), damaged);
  }
}

// Sign-in lines that do not reach the person (standard output closed, its disk full, its reader
// gone): the setup says on standard error that the generated password is shown nowhere and ends
// with 1; the password never goes into the log, which a closed output's number would otherwise
// have been. Run again on the prepared folder, its "prepared already" is lost the same way and
// ends with 74; and a setup that fails (config.xml damaged since) says why on standard error.
TEST(ConsoleSetupRun, SignInLinesThatCannotBeShownAreAFailure) {
  for (const kx_test::lost_output how :
       {kx_test::lost_output::closed, kx_test::lost_output::full_disk, kx_test::lost_output::reader_gone}) {
    SCOPED_TRACE(kx_test::lost_output_name(how));
    kx_test::temp_folder tmp;
    kx_test::install_program_file(kx_test::program_file("kxConfig"), tmp.path + "/kxConfig");
    const std::string setup = "cd " + tmp.path + " && KX_PLATFORM_ROOT=" + tmp.path +
                              "/layer KX_SERVICE_MANAGER=local KX_WEB_PORT=" + std::to_string(free_port()) +
                              " ./kxConfig setup </dev/null";
    const std::string err = tmp.path + "/err.txt";
    EXPECT_EQ(kx_test::run_with_lost_output(setup, how, err), 1);
    std::string said = read_all(err);
    EXPECT_NE(said.find("kxConfig setup: the installation is prepared, but its sign-in lines could not be written ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("the generated password of \"admin\" is shown nowhere"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(tmp.path + "/config.xml"));
    const std::string log = read_all(tmp.path + "/logs/kxConfig_log.txt");
    EXPECT_NE(log.find("sign-in lines could not be written"), std::string::npos) << log;
    EXPECT_EQ(log.find("with the password:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Web interface:"), std::string::npos) << log;

    EXPECT_EQ(kx_test::run_with_lost_output(setup, how, err), 74);
    said = read_all(err);
    EXPECT_NE(said.find("kxConfig setup: that the installation is prepared already could not be written to standard "
                        "output: "),
              std::string::npos)
        << said;

    kx_test::write_bytes(tmp.path + "/config.xml", "not xml at all");
    EXPECT_EQ(kx_test::run_with_lost_output(setup, how, err), 1);
    said = read_all(err);
    EXPECT_NE(said.find("kxConfig setup: the installation is prepared, but its config.xml cannot be read ("),
              std::string::npos)
        << said;
  }
}

// A folder where config.xml belongs (empty, or holding a file): setup says so on the screen and in
// the log, ends with 1 and leaves the folder as it was, instead of ending on a read's exception.
TEST(ConsoleSetupRun, AFolderWhereConfigXmlBelongsIsNamedAndKept) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "an empty folder" : "a folder with a file");
    kx_test::temp_folder tmp;
    kx_test::install_program_file(kx_test::program_file("kxConfig"), tmp.path + "/kxConfig");
    fs::create_directories(tmp.path + "/config.xml");
    if (!empty) kx_test::write_bytes(tmp.path + "/config.xml/inside", "kept");
    const std::string said = run_command("cd " + tmp.path + " && KX_PLATFORM_ROOT=" + tmp.path +
                                         "/layer KX_SERVICE_MANAGER=local KX_ADMIN_PASSWORD=pw KX_WEB_PORT=" +
                                         std::to_string(free_port()) + " ./kxConfig setup </dev/null 2>&1; echo rc=$?");
    const std::string line =
        "kxConfig setup: config.xml is a folder, where the settings file belongs; the installation was not prepared.";
    EXPECT_NE(said.find(line + "\nrc=1\n"), std::string::npos) << said;
    EXPECT_NE(read_all(tmp.path + "/logs/kxConfig_log.txt").find("[error] Setup: " + line.substr(16)),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(tmp.path + "/config.xml"));
    if (!empty) {
      EXPECT_EQ(read_all(tmp.path + "/config.xml/inside"), "kept");
    }
    EXPECT_FALSE(fs::exists(tmp.path + "/config"));
  }
}

// A folder whose name holds a blank, a line feed and an escape sequence is prepared, and the line
// that names it shows them escaped.
TEST(ConsoleSetupRun, AFolderNamedWithControlCharactersIsShownEscaped) {
  kx_test::temp_folder tmp;
  const std::string folder = tmp.path + "/a line\nbreak \x1b[31mred";
  fs::create_directories(folder);
  kx_test::install_program_file(kx_test::program_file("kxConfig"), folder + "/kxConfig");
  const std::string said = run_command("cd '" + folder + "' && KX_PLATFORM_ROOT=" + tmp.path +
                                       "/layer KX_SERVICE_MANAGER=local KX_ADMIN_PASSWORD=pw KX_WEB_PORT=" +
                                       std::to_string(free_port()) + " ./kxConfig setup </dev/null 2>&1; echo rc=$?");
  EXPECT_NE(said.find("kxConfig setup: prepared " + tmp.path +
                      "/a line\\nbreak \\x1b[31mred with the first run's defaults.\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  EXPECT_NE(said.find("rc=0\n"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(folder + "/config.xml"));
}

// A full disk: setup says which step failed and that the disk is full, ends with 1 and leaves the
// folder unprepared (config.xml as it was, no settings of its own), so the run after space was
// freed prepares it with its bindings.
TEST(ConsoleSetupRun, AFullDiskIsNamedAndTheNextRunPrepares) {
  kx_test::temp_folder tmp;
  std::string why;
  const bool ran = kx_test::run_in_private_mounts([&] {
    const std::string dir = tmp.path + "/inst";
    kx_test::small_fs fs(dir, 48u << 20);
    if (!fs.ok()) {
      why = fs.why();
      return;
    }
    kx_test::install_program_file(kx_test::program_file("kxConfig"), dir + "/kxConfig");
    const std::string setup = "cd " + dir + " && KX_PLATFORM_ROOT=" + tmp.path +
                              "/layer KX_SERVICE_MANAGER=local KX_ADMIN_PASSWORD=pw ./kxConfig setup 2>&1; echo rc=$?";
    const std::string full = "There is not enough space on the disk.";
    ASSERT_TRUE(fs.fill(0));
    const std::string keys = run_command(setup);
    EXPECT_NE(keys.find("kxConfig setup: the machine keys could not be made: the key "), std::string::npos) << keys;
    EXPECT_NE(keys.find(full), std::string::npos) << keys;
    EXPECT_NE(keys.find("rc=1"), std::string::npos) << keys;

    // The keys and the account made, the settings gone again: the disk fills before config.xml is
    // written, or before a bare config.xml (no bindings of the setup's) is saved with its answers.
    fs.free_space();
    ASSERT_NE(run_command(setup).find("rc=0"), std::string::npos);
    fs::remove(dir + "/config.xml");
    fs::remove(dir + "/config/serversettings.x");
    ASSERT_TRUE(fs.fill(0));
    const std::string written = run_command(setup);
    EXPECT_NE(written.find("kxConfig setup: config.xml could not be written - " + full), std::string::npos) << written;
    EXPECT_NE(written.find("rc=1"), std::string::npos) << written;
    EXPECT_FALSE(fs::exists(dir + "/config.xml"));

    fs.free_space();
    const std::string bare = "<config><server><bind>0.0.0.0</bind><port>8080</port><secure>false</secure></server>"
                             "<sslcertificate/><iprangedeny>false</iprangedeny></config>";
    kx_test::write_bytes(dir + "/config.xml", bare);
    ASSERT_TRUE(fs.fill(0));
    // The setup's progress mark is the first file it writes beside a config.xml it takes over.
    const std::string saved = run_command(setup);
    EXPECT_NE(saved.find("kxConfig setup: the setup's progress mark setup.unfinished could not be written - " +
                         full.substr(0, full.size() - 1) + "; nothing was written below config."),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("rc=1"), std::string::npos) << saved;
    EXPECT_EQ(read_all(dir + "/config.xml"), bare);

    fs.free_space();
    const std::string again = run_command(setup);
    EXPECT_NE(again.find("kxConfig setup: prepared "), std::string::npos) << again;
    EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
    EXPECT_NE(read_all(dir + "/config.xml").find("<bind>127.0.0.1</bind>"), std::string::npos);
  }, why);
  if (!ran || !why.empty()) GTEST_SKIP() << why;
}

// A second setup while one prepares the folder (this test holds the lock the running one holds, on
// the folder) changes nothing and says so, instead of a second administrator "admin" and a second
// set of defaults beside the first's; once the first has ended, setup prepares.
TEST(ConsoleSetupRun, ASecondSetupBesideARunningOneChangesNothing) {
  kx_test::temp_folder tmp;
  kx_test::install_program_file(kx_test::program_file("kxConfig"), tmp.path + "/kxConfig");
  const std::string setup = "cd " + tmp.path + " && KX_PLATFORM_ROOT=" + tmp.path +
                            "/layer KX_SERVICE_MANAGER=local KX_WEB_PORT=" + std::to_string(free_port()) +
                            " ./kxConfig setup </dev/null 2>&1; echo rc=$?";
  const int held = ::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string refused = run_command(setup);
  EXPECT_NE(refused.find("kxConfig setup: another \"kxConfig setup\", first run or kxrestore is working on this "
                         "folder now; nothing was changed."),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("rc=1"), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(tmp.path + "/config.xml"));
  EXPECT_FALSE(fs::exists(tmp.path + "/config/users"));
  ::close(held);
  const std::string prepared = run_command(setup);
  EXPECT_NE(prepared.find("kxConfig setup: prepared "), std::string::npos) << prepared;
  EXPECT_NE(prepared.find("rc=0"), std::string::npos) << prepared;
}

// A file of the first run that cannot be written (a folder stands at its name): setup names it with
// its cause, ends with 1 and leaves its mark instead of calling the folder prepared without it; the
// run after the folder went prepares it whole.
TEST(ConsoleSetupRun, AFileOfTheFirstRunThatCannotBeWrittenIsNamed) {
  const struct {
    const char* path;
    const char* named;
  } cases[] = {
      {"config/serversettings.x", "the server settings record 14005758096 ("},
      {"config/firstrun.ids", "the list of its records .\\config\\firstrun.ids ("},
      {"kestrix.url", "the shortcut files kestrix.url and kestrix_help.url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    kx_test::temp_folder tmp;
    kx_test::install_program_file(kx_test::program_file("kxConfig"), tmp.path + "/kxConfig");
    fs::create_directories(tmp.path + "/" + c.path + "/in_the_way");
    const std::string setup = "cd " + tmp.path + " && KX_PLATFORM_ROOT=" + tmp.path +
                              "/layer KX_SERVICE_MANAGER=local KX_ADMIN_PASSWORD=pw KX_WEB_PORT=" +
                              std::to_string(free_port()) + " ./kxConfig setup </dev/null 2>&1; echo rc=$?";
    const std::string failed = run_command(setup);
    EXPECT_NE(failed.find(std::string("kxConfig setup: the first run's files could not all be written: ") + c.named),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("The installation is not prepared: run \"kxConfig setup\" again"), std::string::npos)
        << failed;
    EXPECT_EQ(failed.find("prepared " + tmp.path), std::string::npos) << failed;
    EXPECT_NE(failed.find("rc=1"), std::string::npos) << failed;
    EXPECT_TRUE(fs::exists(tmp.path + "/setup.unfinished"));
    EXPECT_FALSE(fs::exists(tmp.path + "/config.xml"));

    fs::remove_all(tmp.path + "/" + c.path);
    const std::string again = run_command(setup);
    EXPECT_NE(again.find("kxConfig setup: prepared "), std::string::npos) << again;
    EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
    EXPECT_TRUE(fs::is_regular_file(tmp.path + "/" + c.path));
    EXPECT_FALSE(fs::exists(tmp.path + "/setup.unfinished"));
  }
}

}  // namespace

namespace {

// A folder the tool's own start-up left with its bare default config.xml (no account, no defaults),
// then one a cancelled first run left with an account but no defaults: setup prepares both, takes
// the old account over, and the default map picture lands in config/maps; the log names the changes.
TEST(ConsoleSetupRun, AFolderWithoutAccountsAndDefaultsIsPreparedStill) {
  console_installation inst;
  kx_test::write_bytes(inst.dir + "/config.xml",
                       "<config><server><bind>0.0.0.0</bind><port>443</port><secure>true</secure></server>"
                       "<sslcertificate/><iprangedeny>false</iprangedeny></config>");
  const std::string first = inst.setup();
  EXPECT_NE(first.find("kxConfig setup: prepared "), std::string::npos) << first;
  EXPECT_EQ(printed_password(first).size(), 16u) << first;
  EXPECT_NE(first.find("Web interface: " + inst.base() + "/"), std::string::npos) << first;
  const std::string config = read_all(inst.dir + "/config.xml");
  EXPECT_NE(config.find("<bind>127.0.0.1</bind>"), std::string::npos) << config;
  EXPECT_EQ(config.find("<port>443</port>"), std::string::npos) << config;
  EXPECT_TRUE(fs::exists(inst.dir + "/config/serversettings.x"));

  // The shipped picture, copied under the root group's id.
  std::vector<std::string> maps;
  for (const auto& e : fs::directory_iterator(inst.dir + "/config/maps")) maps.push_back(e.path().string());
  ASSERT_EQ(maps.size(), 1u);
  const std::string picture = read_all(maps.front());
  EXPECT_EQ(picture, read_all(inst.dir + "/wwwroot/cfg/images/samplemap_bg.gif"));
  EXPECT_EQ(picture.substr(0, 6), "GIF89a");
  EXPECT_NE(run_command("file -b " + maps.front()).find("GIF image data"), std::string::npos);

  const std::string log = read_all(inst.dir + "/logs/kxConfig_log.txt");
  for (const char* line : {"Added the administrator account \"admin\".", "Added the guest account \"Guest\".",
                           "the web server listens on http://127.0.0.1:"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Prepared now: a second setup leaves it.
  EXPECT_NE(inst.setup().find("prepared already; nothing was changed"), std::string::npos);

  // Without its default settings the folder counts as unprepared again; the account stays.
  fs::remove(inst.dir + "/config/serversettings.x");
  const std::string again = inst.setup();
  EXPECT_NE(again.find("kxConfig setup: prepared "), std::string::npos) << again;
  EXPECT_NE(again.find("with the password it was given before"), std::string::npos) << again;
  EXPECT_TRUE(fs::exists(inst.dir + "/config/serversettings.x"));
}

// KestrixSrv registered in the installation's layer (the service stand-in as the program): setup
// restarts the service of its own folder, but one that runs another installation's program keeps
// running untouched, and setup says whose it is.
TEST(ConsoleSetupRun, RestartsOnlyTheServiceOfItsOwnFolder) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "registered for this folder" : "registered for another folder");
    console_installation inst;
    const std::string other = inst.tmp.path + "/other";
    fs::create_directories(other);
    for (const std::string& folder : {inst.dir, other}) {
      fs::remove(folder + "/kxservice");  // a link to the build's program, which must stay as it is
      fs::copy_file(kx_test::program_file("configtool_service_double"), folder + "/kxservice");
      ::chmod((folder + "/kxservice").c_str(), 0775);
    }
    const std::string registered = own ? inst.dir : other;
    const std::string previous_layer = platform::layer_root();
    platform::set_layer_root(inst.layer);
    auto manager = platform::open_local_service_manager(inst.layer + "/services");
    platform::service_config cfg;
    cfg.name = "KestrixSrv";
    cfg.display_name = "Kestrix Monitoring Services";
    cfg.argv = {registered + "/kxservice"};
    cfg.account = "LocalSystem";
    ASSERT_EQ(manager->create(cfg), 0u);
    platform::service_status st;
    const auto state = [&] { return manager->query("KestrixSrv", st) == 0 ? st.state : 0u; };
    // Stopped and the layer given back however the case ends.
    struct stop_at_end {
      platform::service_manager& m;
      std::string layer;
      ~stop_at_end() {
        platform::service_status now;
        if (m.control("KestrixSrv", platform::SERVICE_CONTROL_STOP, now) == 0)
          wait_for([&] { return m.query("KestrixSrv", now) == 0 && now.state == platform::SERVICE_STOPPED; }, 60000);
        platform::set_layer_root(layer);
      }
    } at_end{*manager, previous_layer};
    if (!own) {  // the other installation's service runs
      ASSERT_EQ(manager->start("KestrixSrv"), 0u);
      ASSERT_TRUE(wait_for([&] { return state() == platform::SERVICE_RUNNING; }, 60000));
    }
    const uint32_t pid = own ? 0 : st.pid;

    const std::string said = run_command("cd " + inst.dir + " && " + inst.environment() + "./kxConfig setup 2>&1; echo rc=$?");
    EXPECT_NE(said.find("kxConfig setup: prepared "), std::string::npos) << said;
    EXPECT_NE(said.find("rc=0"), std::string::npos) << said;
    const std::string notice = "runs the kxservice of another installation, in " + other + ". This installation (" +
                               inst.dir + ") runs in a console";
    if (own) {
      // The first run's finish restarts the folder's own service.
      EXPECT_TRUE(wait_for([&] { return state() == platform::SERVICE_RUNNING; }, 60000));
      EXPECT_EQ(read_all(inst.dir + "/started.txt"), "started\n");
      EXPECT_EQ(said.find("another installation"), std::string::npos) << said;
    } else {
      EXPECT_EQ(state(), platform::SERVICE_RUNNING);
      EXPECT_EQ(st.pid, pid);
      EXPECT_EQ(read_all(other + "/started.txt"), "started\n");
      EXPECT_FALSE(fs::exists(inst.dir + "/started.txt"));
      EXPECT_NE(said.find(notice), std::string::npos) << said;
      EXPECT_NE(said.find("Nothing is started, stopped or changed for the service of " + other + "."),
                std::string::npos)
          << said;
    }
  }
}

// Every program of the installation: --help prints its usage on standard output and ends with 0;
// an argument it does not take prints the usage on standard error and ends with an error.
TEST(ProgramUsage, HelpAndUnknownArguments) {
  kx_test::temp_folder tmp;
  const std::string built = kx_test::binary_path("install/");
  const struct {
    const char* program;
    const char* wrong;
    int refused;
  } programs[] = {{"kxConfig", "--bogus", 64},         {"kxsupport", "--bogus", 64},
                  {"kxservice", "--bogus", 64},        {"kxrptsrv", "bogus", 64},
                  {"kxext_ado", "x12", 64},            {"kxext_wmi", "--bogus", 64},
                  {"kxext_mapi", "--bogus", 189},      {"VHDiscoveryEngine12", "-Bogus", 64},
                  {"varnholt_host_agent", "bogus", 64}};
  const std::string env = "env KX_PLATFORM_ROOT=" + tmp.path + " KX_SERVICE_MANAGER=local ";
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::string run = env + built + p.program;
    const std::string out = tmp.path + "/out", err = tmp.path + "/err";
    int rc = std::system((run + " --help >" + out + " 2>" + err + " </dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
    EXPECT_NE(read_all(out).find(std::string("usage: ") + p.program), std::string::npos) << read_all(out);
    EXPECT_EQ(read_all(err), "");
    rc = std::system((run + " " + p.wrong + " >" + out + " 2>" + err + " </dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == p.refused) << rc;
    EXPECT_EQ(read_all(out), "");
    EXPECT_NE(read_all(err).find(std::string("unknown argument \"") + p.wrong + "\""), std::string::npos)
        << read_all(err);
    EXPECT_NE(read_all(err).find(std::string("usage: ") + p.program), std::string::npos) << read_all(err);
    // The services name their command words where a wrong word once started the dispatcher.
    if (std::string_view(p.program) == "kxservice" || std::string_view(p.program) == "kxrptsrv") {
      EXPECT_NE(read_all(err).find("[install | remove | debug"), std::string::npos) << read_all(err);
    }
  }
}

}  // namespace
