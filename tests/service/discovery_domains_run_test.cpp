// The discovery wizard's "Windows domains" way end to end: Debian's nmbd and smbd in a network
// namespace the test makes are a Windows workgroup's master browser and its server
// (harness/smb_browse_lan.h); `kxservice debug` runs in the client's namespace with the engine
// program registered in its layer root, an administrator signed in through the login form with
// curl. Page 5 lists the network's domain, the run finds its server by the server's NetBIOS name
// (DNS does not know it), the scan list imports and scans it, and the continuation, with the server
// ticked, makes it a managed device whose monitors watch the server's address. The files are read back by
// the independent reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "curl_session.h"
#include "harness/smb_browse_lan.h"
#include "record_read.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

using kxtest::page_answer;
using kxtest::read_all;

namespace {

std::string eval(const std::string& file, const std::string& expr) { return kxtest::record_xml_eval(file, expr); }

}  // namespace

TEST(DiscoveryDomainsRun, TheDomainsServerBecomesAManagedDeviceWithItsAddress) {
  if (const std::string why = kx_test::smb_browse_lan::missing(); !why.empty()) GTEST_SKIP() << why;
  if (!kx_test::have_program("nmblookup")) GTEST_SKIP() << "samba-common-bin not installed (scripts/setup.sh)";
  kx_test::smb_browse_lan lan;
  ASSERT_TRUE(lan.ok());
  // nmbd holds its election meanwhile; the service starts and signs in.
  lan.start_server();
  const std::string server_ip = kx_test::smb_browse_lan::server_ip;

  kxtest::curl_session svc;
  const std::string engine = kx_test::program_file("VHDiscoveryEngine12");
  ASSERT_EQ(std::system(("KX_PLATFORM_ROOT='" + svc.inst.root + "' '" + engine + "' -RegServer >/dev/null 2>&1").c_str()),
            0);
  const std::string config = svc.inst.dir + "/config";
  const std::string list = config + "/networkscan.x";
  const bool ran = lan.in_client([&] {
    ASSERT_TRUE(svc.start()) << read_all(svc.out);
    ASSERT_TRUE(svc.login()) << svc.inst.log();
    EXPECT_EQ(svc.get("area=device&action=discover&page=0").status, "HTTP/1.1 200 ok");
    ASSERT_TRUE(lan.wait_master()) << lan.log("nmbd");

    // The guided way by Windows domains: page 5 lists the network once its listing ended.
    const page_answer five = svc.post("area=device&action=discover&page=2&goto=8",
                                      "wiz/discover/manual=false&wiz/discover/mode=domain&"
                                      "wiz/discover/creds/snmp/community=public&wiz/discover/timeoutsearch=1&"
                                      "wiz/discover/timeoutsnmp=1");
    ASSERT_NE(five.location.find("page=5"), std::string::npos) << five.raw;
    page_answer listed;
    const bool found = kxtest::wait_for([&] {
      listed = svc.get("area=device&action=discover&page=5");
      return listed.body.find("<li class=\"domain\">KXBROWSE") != std::string::npos;
    }, 240000);
    ASSERT_TRUE(found) << listed.raw << read_all(svc.out);

    // The checked domain starts the run; page 8 waits for it and hands over to the results.
    const page_answer start = svc.get("area=device&action=discover&page=5&goto=8");
    EXPECT_NE(start.body.find("data-page=\"8\""), std::string::npos) << start.raw;
    page_answer run;
    const bool ended = kxtest::wait_for([&] {
      run = svc.get("area=device&action=discover&page=8");
      return run.status.find("303") != std::string::npos;
    }, 240000);
    ASSERT_TRUE(ended) << run.raw;
    EXPECT_NE(run.location.find("page=9"), std::string::npos) << run.location;
    const std::string out = read_all(svc.inst.dir + "/logs/VHDiscoveryEngine_log.txt");
    EXPECT_NE(out.find("<IPAddressRange start='" + server_ip + "' end='" + server_ip + "'>"), std::string::npos) << out;

    // The scan list takes the found server, scans it, and the continuation makes the device.
    const page_answer imported =
        svc.post("area=devices&action=scanlist&cmd=fromdiscov", "wiz/discover/dofilter=false");
    EXPECT_NE(imported.status.find("HTTP/1.1"), std::string::npos) << imported.raw;
    EXPECT_EQ(eval(list, "\",\".join(sorted(e.findtext(\"ip\") or \"\" for e in r.iter(\"entry\")))"), server_ip)
        << read_all(list);
    const bool scanned = kxtest::wait_for([&] {
      return eval(list, "str(all(e.findtext(\"state\") in (\"scanned\", \"added\", \"error\") for e in "
                        "r.iter(\"entry\")))") == "True";
    }, 400000);
    EXPECT_TRUE(scanned) << read_all(list);
    EXPECT_EQ(eval(list, "\",\".join(e.findtext(\"state\") or \"\" for e in r.iter(\"entry\"))"), "scanned")
        << read_all(list);
    // The server ticked in the list: the continuation's creation list, then "createall".
    const std::string file = eval(list, "r.find(\"entries/entry\").findtext(\"file\") or \"\"");
    const page_answer ticked = svc.post("area=devices&action=scancontinue&cmd=createconv", "item=" + file);
    EXPECT_NE(ticked.location.find("action=scancontinue&n=4&"), std::string::npos) << ticked.raw;
    const page_answer done = svc.get("area=devices&action=scancontinue&cmd=createall");
    EXPECT_NE(done.location.find("area=alerts&action=newwiz&cmd=new&fromscan=true&"), std::string::npos) << done.raw;
    svc.stop();
  });
  ASSERT_TRUE(ran);

  // One new device; every monitor under it watches the server's address. Each folder's records
  // are read in one run of the reader.
  auto files_in = [](const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    return files;
  };
  std::string device;
  for (const auto& [file, row] : kxtest::record_xml_eval_each(
           files_in(config + "/groups"),
           "\"\\t\".join(r.findtext(k) or \"\" for k in (\"typeid\", \"id\", \"nv/ui/name\"))")) {
    const size_t a = row.find('\t'), b = row.find('\t', a + 1);
    if (b == std::string::npos) continue;
    if (row.substr(0, a) == "3899973" && row.substr(b + 1) != svc.store.device_name) {
      EXPECT_TRUE(device.empty()) << "a second device " << file;
      device = row.substr(a + 1, b - a - 1);
    }
  }
  ASSERT_FALSE(device.empty()) << read_all(list);
  int monitors = 0;
  for (const auto& [file, row] : kxtest::record_xml_eval_each(
           files_in(config + "/monitors"),
           "(r.findtext(\"parentid\") or \"\") + \"\\t\" + (r.findtext(\"nv/addr\") or r.findtext(\"nv/target\") or \"\")")) {
    const size_t tab = row.find('\t');
    if (tab == std::string::npos || row.substr(0, tab) != device) continue;
    ++monitors;
    EXPECT_EQ(row.substr(tab + 1), server_ip) << kxtest::record_xml(file);
  }
  EXPECT_GE(monitors, 1);
}
