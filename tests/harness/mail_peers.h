// Mail peers for the tests: dovecot (IMAP4 and POP3) started from a configuration in the test's
// folder, with exim beside it as the relay (mail_trip_fixture), and a scripted server for replies
// dovecot cannot be made to send.
//
// dovecot checks PLAIN, LOGIN and CRAM-MD5 against a passwd-file with {PLAIN} entries; its NTLM
// mechanism in Debian goes through a winbind helper, which here is Samba's ntlm_auth checking the
// NTLMv2 response against the user's password (no domain controller involved). Without ntlm_auth the
// NTLM cases skip. Mail lives in Maildirs below the test folder, filled by writing files.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "harness/daemon_fixture.h"
#include "harness/exim_peer.h"

namespace kx_test {

inline constexpr const char* mail_user = "tim";
inline constexpr const char* mail_password = "tanstaaftanstaaf";
inline constexpr const char* empty_user = "nobox";  // a user whose maildrop stays empty
// A second mailbox with tim's password: two round-trip monitors on one mailbox race, as one's
// expunge can take away a message the other is reading.
inline constexpr const char* other_user = "tom";

// The logins both mailbox clients are tried with against dovecot. A wrong password comes from an
// address of its own: dovecot delays the next login from an address that just failed one.
struct mail_login_case {
  const char* name;
  bool ntlm;
  const char* password;
  const char* domain;
  bool expected;
  const char* from;
};
inline constexpr mail_login_case mail_login_cases[] = {
    {"cram-md5", false, mail_password, nullptr, true, "127.0.0.1"},
    {"cram-md5 dot domain", false, mail_password, ".", true, "127.0.0.1"},
    {"cram-md5 wrong password", false, "tanstaaftanstaag", nullptr, false, "127.0.0.2"},
    {"ntlm", true, mail_password, nullptr, true, "127.0.0.1"},
    {"ntlm dot domain", true, mail_password, ".", true, "127.0.0.1"},
    {"ntlm wrong password", true, "tanstaaftanstaag", nullptr, false, "127.0.0.3"},
};

std::string current_user_name();

std::string current_group_name();

class dovecot_fixture : public daemon_fixture {
 protected:
  void SetUp() override;

  // dovecot's orderly shutdown waits about a second for its children; the test's mail is thrown away
  // anyway, so the whole process group it started goes at once.
  void TearDown() override;

  // Puts a message file into the user's Maildir (new/) and answers its path; names sort by index.
  // Written in tmp/ and renamed into new/, as a delivery does: a POP3 or IMAP session running
  // meanwhile moves what it sees in new/ to cur/.
  std::string add_message(int index, const std::string& text, const std::string& user = mail_user);

  std::string read(const std::string& name) const;

  std::string maildir(const std::string& user = mail_user) const { return dir() + "/mail/" + user + "/Maildir"; }

  uint16_t imap_port_ = 0, pop3_port_ = 0;
  bool ntlm_ = false;
  std::string mail_account_;  // set before SetUp: the owner of the mail when run as root
  std::string extra_config_;  // set before SetUp: settings lines added to the configuration

 private:
  std::string samba_dirs() const;

  std::string config(const std::string& internal, const std::string& internal_group, const std::string& login,
                     const std::string& helper) const;

  void fix_owners(bool root);

  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
};

// A one-connection TCP server on 127.0.0.1 that runs a script in its own thread: the script reads the
// client's lines and writes replies through the given descriptor. join() waits for it.
class scripted_peer {
 public:
  using script = std::function<void(scripted_peer&)>;

  explicit scripted_peer(script s);
  ~scripted_peer();

  uint16_t port() const { return port_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  void send(const std::string& text);
  // The next line without CR LF; empty when the client closed.
  std::string line();
  // Closes the connection early.
  void hang_up();

  std::string received;  // every line read, LF-ended (read after join())
  bool closed = false;

 private:
  int listen_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// dovecot with exim beside it on a free loopback port (smtp_port_), delivering each message into
// the Maildir dovecot serves for its recipient's local part (tim@... to tim's): the peers of a mail
// round trip whose relay is set by port.
class mail_trip_fixture : public dovecot_fixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  exim_peer exim_;
  uint16_t smtp_port_ = 0;
};

}  // namespace kx_test
