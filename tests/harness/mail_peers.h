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

inline std::string current_user_name() {
  passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

inline std::string current_group_name() {
  group* gr = getgrgid(getgid());
  return gr ? gr->gr_name : "root";
}

class dovecot_fixture : public daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!have_program("dovecot")) GTEST_SKIP() << "dovecot not installed (scripts/setup.sh)";
    ntlm_ = access("/usr/bin/ntlm_auth", X_OK) == 0;
    // As root, dovecot drops to its own users and refuses mail uid 0: the mail belongs to nobody, or
    // to the account a subclass names (the one its mail server delivers as).
    bool root = getuid() == 0;
    mail_uid_ = root ? 65534 : getuid();
    mail_gid_ = root ? 65534 : getgid();
    if (const passwd* owner = root && !mail_account_.empty() ? getpwnam(mail_account_.c_str()) : nullptr) {
      mail_uid_ = owner->pw_uid;
      mail_gid_ = owner->pw_gid;
    }
    std::string internal = root ? "dovecot" : current_user_name();
    std::string internal_group = root ? "dovecot" : current_group_name();
    std::string login = root ? "dovenull" : current_user_name();
    std::filesystem::create_directories(dir() + "/base");
    std::filesystem::create_directories(dir() + "/state");
    std::filesystem::create_directories(dir() + "/samba");
    const std::string ids = ":" + std::to_string(mail_uid_) + ":" + std::to_string(mail_gid_) + "::";
    std::string users;
    for (const char* u : {mail_user, empty_user, other_user}) {
      for (const char* sub : {"cur", "new", "tmp"})
        std::filesystem::create_directories(dir() + "/mail/" + u + "/Maildir/" + sub);
      users += std::string(u) + ":{PLAIN}" + mail_password + ids + dir() + "/mail/" + u + "::\n";
    }
    chmod(dir().c_str(), 0755);
    write_file("passwd", users);
    write_file("smb.conf", "[global]\nworkgroup = KXTEST\nnetbios name = KXHOST\n" + samba_dirs());
    std::string helper = write_file("ntlm_helper", "#!/bin/sh\nexec /usr/bin/ntlm_auth --configfile=" + dir() +
                                                       "/smb.conf --password=" + mail_password + " \"$@\" 2>>" +
                                                       dir() + "/samba/helper.log\n");
    chmod(helper.c_str(), 0755);
    for (int attempt = 0; attempt < 3; ++attempt) {
      imap_port_ = free_port();
      pop3_port_ = free_port();
      if (imap_port_ == pop3_port_) continue;
      std::string conf = config(internal, internal_group, login, helper);
      std::string path = write_file("dovecot.conf", conf);
      fix_owners(root);
      uint16_t a = imap_port_, b = pop3_port_;
      if (start({"dovecot", "-F", "-c", path}, [a, b] { return tcp_answers(a) && tcp_answers(b); })) return;
    }
    FAIL() << "dovecot did not start: " << log() << read("dovecot.log");
  }

  // dovecot's orderly shutdown waits about a second for its children; the test's mail is thrown away
  // anyway, so the whole process group it started goes at once.
  void TearDown() override {
    if (pid() > 0) kill(-pid(), SIGKILL);
    daemon_fixture::TearDown();
  }

  // Puts a message file into the user's Maildir (new/) and answers its path; names sort by index.
  // Written in tmp/ and renamed into new/, as a delivery does: a POP3 or IMAP session running
  // meanwhile moves what it sees in new/ to cur/.
  std::string add_message(int index, const std::string& text, const std::string& user = mail_user) {
    char name[64];
    std::snprintf(name, sizeof(name), "%010d.M%dP1.kxtest", 1700000000 + index, index);
    const std::string maildir = dir() + "/mail/" + user + "/Maildir/";
    const std::string staged = maildir + "tmp/" + name, path = maildir + "new/" + name;
    std::ofstream(staged, std::ios::binary) << text;
    if (getuid() == 0 && chown(staged.c_str(), mail_uid_, mail_gid_) != 0) ADD_FAILURE() << "chown " << staged;
    if (std::rename(staged.c_str(), path.c_str()) != 0) ADD_FAILURE() << "rename " << staged;
    return path;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(dir() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string maildir(const std::string& user = mail_user) const { return dir() + "/mail/" + user + "/Maildir"; }

  uint16_t imap_port_ = 0, pop3_port_ = 0;
  bool ntlm_ = false;
  std::string mail_account_;  // set before SetUp: the owner of the mail when run as root
  std::string extra_config_;  // set before SetUp: settings lines added to the configuration

 private:
  std::string samba_dirs() const {
    std::string s;
    for (const char* k : {"lock directory", "state directory", "cache directory", "private dir", "pid directory"})
      s += std::string(k) + " = " + dir() + "/samba\n";
    return s + "log file = " + dir() + "/samba/log\n";
  }

  std::string config(const std::string& internal, const std::string& internal_group, const std::string& login,
                     const std::string& helper) const {
    std::string d = dir();
    std::string c = "base_dir = " + d + "/base\nstate_dir = " + d + "/state\ninstance_name = kx" +
                    std::to_string(imap_port_) + "\nlog_path = " + d + "/dovecot.log\nprotocols = imap pop3\n" +
                    "listen = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\nauth_failure_delay = 0\n" +
                    "default_internal_user = " + internal + "\ndefault_internal_group = " + internal_group +
                    "\ndefault_login_user = " + login + "\nfirst_valid_uid = 1\nfirst_valid_gid = 1\n" +
                    "mail_location = maildir:" + d + "/mail/%u/Maildir\n" +
                    "auth_mechanisms = plain login cram-md5" + (ntlm_ ? " ntlm" : "") + "\n" + extra_config_;
    if (ntlm_) c += "auth_use_winbind = yes\nauth_winbind_helper_path = " + helper + "\n";
    // dovecot turns the NTLM helper's "\tim" into "tim@": the user part alone names the mailbox.
    c += "auth_username_format = %n\npassdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%n " + d + "/passwd\n}\n" +
         "userdb {\n  driver = passwd-file\n  args = username_format=%n " + d + "/passwd\n}\n" +
         "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
         std::to_string(imap_port_) + "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n  chroot =\n}\n" +
         "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
         std::to_string(pop3_port_) + "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n  chroot =\n}\n" +
         "service anvil {\n  chroot =\n}\n" +
         "service stats {\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";
    return c;
  }

  void fix_owners(bool root) {
    if (!root) return;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir() + "/mail"))
      if (chown(e.path().c_str(), mail_uid_, mail_gid_) != 0) ADD_FAILURE() << "chown " << e.path();
    if (chown((dir() + "/mail").c_str(), mail_uid_, mail_gid_) != 0) ADD_FAILURE() << "chown mail";
    // The auth process (and so the NTLM helper) runs as dovecot's internal user.
    passwd* pw = getpwnam("dovecot");
    if (pw && chown((dir() + "/samba").c_str(), pw->pw_uid, pw->pw_gid) != 0) ADD_FAILURE() << "chown samba";
  }

  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
};

// A one-connection TCP server on 127.0.0.1 that runs a script in its own thread: the script reads the
// client's lines and writes replies through the given descriptor. join() waits for it.
class scripted_peer {
 public:
  using script = std::function<void(scripted_peer&)>;

  explicit scripted_peer(script s) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, s] {
      fd_ = ::accept(listen_, nullptr, nullptr);
      if (fd_ >= 0) s(*this);
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    });
  }
  ~scripted_peer() {
    join();
    if (listen_ >= 0) ::close(listen_);
  }

  uint16_t port() const { return port_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  void send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  // The next line without CR LF; empty when the client closed.
  std::string line() {
    std::string l;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        received += l + "\n";
        return l;
      }
      l += c;
    }
    closed = true;
    return l;
  }
  // Closes the connection early.
  void hang_up() {
    ::close(fd_);
    fd_ = -1;
  }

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
  void SetUp() override {
    if (std::string why = exim_peer::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!have_program("dovecot")) GTEST_SKIP() << "dovecot not installed (scripts/setup.sh)";
    mail_account_ = "Debian-exim";  // the Maildir is exim's to write and dovecot's to clean up
    dovecot_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::create_directories(dir() + "/exim");
    exim_settings s;
    smtp_port_ = free_port();
    s.ports = {smtp_port_};
    s.local_parts = {mail_user, empty_user, other_user};
    s.maildir = dir() + "/mail/$local_part_data/Maildir";
    std::string why;
    ASSERT_TRUE(exim_.start(dir() + "/exim", s, why)) << why;
  }
  void TearDown() override {
    exim_.stop();
    dovecot_fixture::TearDown();
  }
  exim_peer exim_;
  uint16_t smtp_port_ = 0;
};

}  // namespace kx_test
