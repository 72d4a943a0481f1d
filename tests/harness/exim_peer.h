// A Debian exim4 started by a test as its mail server: configuration, spool, log and a maildir in
// the test's own folder, listening on chosen loopback addresses and ports, delivering every message
// it accepts into <folder>/mail-<receiving address>/new. Optional: STARTTLS, implicit-TLS ports (a
// client silent there for 3 s is dropped), a port without TLS, refusing addresses (every recipient
// answered 550) and logins (PLAIN, LOGIN, CRAM-MD5 for any user name ending in "alice" with the
// password "secret"). Every AUTH command is logged as "AUTH command seen". Optionally all mail goes
// into one given Maildir, or is held in the queue until the test releases it.
//
// exim drops to its own user for a -C configuration, so the folder is handed to that user; the
// configuration file stays root's (exim insists). The daemon is started in the foreground, dies with
// the thread that started it, and is stopped with the processes it forked (an SMTP session ending
// after the daemon would write its log line into the test's folder once that is gone).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/daemon_fixture.h"

namespace kx_test {

// A foreground daemon run by pid in a process group of its own (several may run at once).
class child_daemon {
 public:
  ~child_daemon() { stop(); }
  bool start(const std::vector<std::string>& argv, const std::string& log_path);
  bool running();
  // Ends the daemon and, within a few seconds, every process it forked.
  void stop();

 private:
  pid_t pid_ = -1;
};

std::string read_text(const std::string& path);

struct exim_settings {
  std::vector<std::string> addresses{"127.0.0.1"};
  std::vector<uint16_t> ports;           // every listening port
  std::vector<uint16_t> implicit_tls;    // of those, TLS from the first byte
  std::vector<uint16_t> no_tls;          // of those, no STARTTLS offered
  std::vector<std::string> refusing;     // receiving addresses that refuse every recipient
  std::string cert_file, key_file;       // empty: no TLS at all
  std::string maildir;                   // every message into this Maildir (empty: per receiving address)
  std::vector<std::string> local_parts;  // when set, the only recipients, which maildir may name as
                                         // $local_part_data ($local_part is tainted: exim refuses it)
  bool hold = false;                     // messages wait in the queue until release_queue()
};

class exim_peer {
 public:
  // Why a test cannot use exim here (empty: it can).
  static std::string unavailable();

  // dir: an empty folder of the test's own. False (with why) when the daemon did not come up.
  bool start(const std::string& dir, const exim_settings& s, std::string& why);
  void stop() { daemon_.stop(); }

  // Delivers every queued message now (a forced queue run in the foreground); true when it ran.
  bool release_queue() const;

  std::string mainlog() const { return read_text(dir_ + "/log/mainlog"); }

  // Paths of the messages delivered for a receiving address, oldest first, waiting up to 60 s for
  // at least `wanted` of them (a loaded machine delivers late; the wait ends once they are there).
  std::vector<std::string> messages(const std::string& address = "127.0.0.1", size_t wanted = 1) const;
  // Moves delivered messages away so the next check starts empty.
  void clear_messages(const std::string& address = "127.0.0.1") const;

 private:
  std::string dir_;
  child_daemon daemon_;
};

}  // namespace kx_test
