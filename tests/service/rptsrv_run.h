// The real reporting service beside a `kxservice debug` run of the same installation, the start of
// a browser walk and the small store both report walks use: the device "web one" (40) in the
// hostile store's group 3 with a TCP monitor (41) of a listener the walk may open, the report link
// on its own port.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>

#include "harness/test_port.h"
#include "harness/program_installation.h"
#include "harness/page_kit.h"
#include "page_user.h"
#include "store_records.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace kxtest {

// `kxrptsrv debug` from the installation's folder, as the service's own start would run it; ended
// by its pid when the object goes.
struct rptsrv_run {
  web_service_run& svc;
  pid_t pid = -1;

  explicit rptsrv_run(web_service_run& run) : svc(run) {}
  ~rptsrv_run() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (installation::wait_exit(pid, 20000) < 0) ::kill(pid, SIGKILL);
  }
  rptsrv_run(const rptsrv_run&) = delete;
  rptsrv_run& operator=(const rptsrv_run&) = delete;

  // True once it listens on the installation's report link or its log says it runs (the log is
  // written out only every 3 s); its console output in <tmp>/rptsrv.txt.
  bool start() {
    const std::string service = svc.inst.program;
    svc.inst.program = svc.inst.dir + "/kxrptsrv";
    kx_test::install_program_file(kx_test::program_file("kxrptsrv"), svc.inst.program);
    pid = svc.inst.spawn({"debug"}, svc.inst.tmp.path + "/rptsrv.txt");
    svc.inst.program = service;
    const int port = link_port();
    return pid > 0 && wait_for([&] {
             return (port > 0 && kx_test::port_listening(uint16_t(port))) ||
                    read_all(svc.inst.dir + "/logs/KestrixRpt_log.txt").find("Launching service as debug console") !=
                        std::string::npos;
           }, 60000);
  }
  std::string output() const { return read_all(svc.inst.tmp.path + "/rptsrv.txt"); }

 private:
  // The report link's port in config.xml, 0 when it names none.
  int link_port() const {
    const std::string c = read_all(svc.inst.dir + "/config.xml");
    const size_t at = c.find("<reportingsrv><port>");
    return at == std::string::npos ? 0 : std::atoi(c.c_str() + at + 20);
  }
};

// Device 40 "web one" in group 3 with the TCP monitor 41 of `port` (tested every second, statistics
// on), and config.xml with the report link on `link`.
inline void write_web_one_store(web_service_run& svc, uint16_t port, uint16_t link) {
  const std::string c = svc.inst.dir + "/config/";
  std::string monitor = monitor_record(41, 31, "web port", "<addr>127.0.0.1</addr><port>" + std::to_string(port) +
                                                               "</port>");
  monitor.replace(monitor.find("<parentid>2<"), 12, "<parentid>40<");
  write_file(c + "monitors/41.x", monitor);
  write_file(c + "groups/40.x", "<device><id>40</id><typeid>3899973</typeid><nv><ui><name>web one</name></ui>"
                                "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>41</u0></col></device>");
  std::string group = read_all(c + "groups/3.x");
  group.replace(group.find("<col><u0>2</u0></col>"), 21, "<col><u0>2</u0><u1>40</u1></col>");
  write_file(c + "groups/3.x", group);
  write_file(svc.inst.dir + "/config.xml",
             "<config><iprange><start>127.0.0.1</start><stop>127.0.0.1</stop></iprange><server><bind>127.0.0.1"
             "</bind><port>" + std::to_string(svc.port) + "</port><secure>false</secure></server><reportingsrv>"
             "<port>" + std::to_string(link) + "</port></reportingsrv></config>");
}

// Runs a browser walk (Python, argv: base profile shots user password, then `args`) as the
// administrator, at most `seconds`; its output.
inline std::string run_browser_walk(web_service_run& svc, const page_user& admin, const std::string& script,
                                    const std::string& args, int seconds) {
  namespace kit = kx_test::page_kit_detail;
  write_file(svc.inst.tmp.path + "/browser.py", script);
  return sh("timeout " + std::to_string(seconds) + " /usr/bin/python3 " + svc.inst.tmp.path + "/browser.py " +
            svc.base() + " " + svc.inst.tmp.path + "/profile " + kx_test::artefacts() + " " +
            kit::quoted(admin.store.admin) + " " + kit::quoted(admin.store.admin_password) + " " + args);
}

}  // namespace kxtest
