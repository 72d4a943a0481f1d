// A small Windows network for the browse walk: two network namespaces made by the test and joined
// by a veth pair, Debian's nmbd and smbd in the server's namespace (the local master browser of
// workgroup KXBROWSE, server KXBSERVER with one guest share "docs" and one hidden "hidden$"), and
// Samba's client library set to a configuration of the client's namespace. Code that walks the
// network runs on a thread inside the client's namespace (in_client).
//
// The browse master is ready (wait_master) once nmbd has written its browse list naming itself the
// workgroup's master: from then on it answers the client's broadcasts and smbd serves the list.
// A process that links it defines __lsan_default_suppressions for Samba's process-wide allocations.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/lan_fixture.h"
#include "harness/process_list.h"
#include "harness/temp_folder.h"
#include "platform/smb_share.h"

extern char** environ;

namespace kx_test {

class smb_browse_lan {
 public:
  static constexpr const char* client_ip = "10.92.0.1";
  static constexpr const char* server_ip = "10.92.0.2";
  static constexpr const char* workgroup = "KXBROWSE";
  static constexpr const char* server = "KXBSERVER";
  static constexpr const char* server_comment = "Browse test server";

  // Why this machine cannot run it (not root, a program missing), or empty.
  static std::string missing();

  smb_browse_lan() { ok_ = build(); }
  ~smb_browse_lan();
  smb_browse_lan(const smb_browse_lan&) = delete;
  smb_browse_lan& operator=(const smb_browse_lan&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return tmp_.path; }

  // Runs body on a thread inside the client's namespace; false when it could not be entered.
  bool in_client(const std::function<void()>& body) const { return lan_fixture::in_netns(client_ns_, body); }

  // The client's configuration with `extra` lines in its [global] section.
  void write_client_conf(const std::string& extra);

  // The server's configuration gets `line` in its [global] section (before start_server).
  void add_server_line(const std::string& line);

  // Sets `key` (one no share sets) in the server's [global] section, replacing the line that set it
  // (before start_server).
  void set_server_option(const std::string& key, const std::string& value);
  const std::string& server_conf() const { return server_conf_; }
  const std::string& client_conf() const { return client_conf_; }

  // nmbd runs on a clock ten times as fast where libfaketime is installed: its election and name
  // claims are fixed waits of Samba's (about 24 s in all), none of which the tests look at, and
  // with no other browser on the link nothing can answer them sooner. smbd keeps the real clock.
  void start_server();

  // Waits until nmbd's browse list names it the master of its workgroup (after its election, about
  // 24 s of nmbd's clock after the start); false at the deadline. nmbd writes that list only at its
  // next periodic dump, up to 20 s after it says it became the master; a SIGHUP makes it write the
  // list at once.
  bool wait_master(std::chrono::seconds limit = std::chrono::seconds(240)) const;

  std::string log(const char* daemon) const;

  // A system program by its full path: the test's PATH may leave out the administrators' folders.
  static std::string program(const std::string& name);

 private:
  bool build();

  // nmbd's browse list (cache directory) holds the workgroup's line with this server as its master:
  // "WORKGROUP" flags "MASTER" "WORKGROUP".
  bool master_listed() const;

  // libfaketime's preload library in the multiarch folder it installs to, or empty.
  static std::string faketime_library();

  static bool run(std::vector<std::string> argv);

  static pid_t spawn(const std::vector<std::string>& argv, const std::string& log);

  // Ends a daemon of ours or one of the processes it started (not our children: those are gone
  // once the kernel no longer knows them, or they wait as zombies for their own parent).
  static void end(pid_t pid);

  static bool gone(pid_t pid);

  // The processes whose command line names `text` (smbd's samba-dcerpcd runs in a session of its
  // own and outlives smbd).
  static std::vector<pid_t> processes_naming(const std::string& text);

  temp_folder tmp_;
  bool ok_ = false;
  std::string client_ns_, server_ns_, server_conf_, client_conf_, client_dirs_;
  bool made_client_ = false, made_server_ = false;
  std::vector<pid_t> daemons_;
  pid_t nmbd_ = -1;
};

}  // namespace kx_test
