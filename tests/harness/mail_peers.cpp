#include "harness/mail_peers.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kx_test {

std::string current_user_name() {
  passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

std::string current_group_name() {
  group* gr = getgrgid(getgid());
  return gr ? gr->gr_name : "root";
}

void dovecot_fixture::SetUp() {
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

void dovecot_fixture::TearDown() {
  if (pid() > 0) kill(-pid(), SIGKILL);
  daemon_fixture::TearDown();
}

std::string dovecot_fixture::add_message(int index, const std::string& text, const std::string& user) {
  char name[64];
  std::snprintf(name, sizeof(name), "%010d.M%dP1.kxtest", 1700000000 + index, index);
  const std::string maildir = dir() + "/mail/" + user + "/Maildir/";
  const std::string staged = maildir + "tmp/" + name, path = maildir + "new/" + name;
  std::ofstream(staged, std::ios::binary) << text;
  if (getuid() == 0 && chown(staged.c_str(), mail_uid_, mail_gid_) != 0) ADD_FAILURE() << "chown " << staged;
  if (std::rename(staged.c_str(), path.c_str()) != 0) ADD_FAILURE() << "rename " << staged;
  return path;
}

std::string dovecot_fixture::read(const std::string& name) const {
  std::ifstream in(dir() + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string dovecot_fixture::samba_dirs() const {
  std::string s;
  for (const char* k : {"lock directory", "state directory", "cache directory", "private dir", "pid directory"})
    s += std::string(k) + " = " + dir() + "/samba\n";
  return s + "log file = " + dir() + "/samba/log\n";
}

std::string dovecot_fixture::config(const std::string& internal, const std::string& internal_group,
                                    const std::string& login, const std::string& helper) const {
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

void dovecot_fixture::fix_owners(bool root) {
  if (!root) return;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir() + "/mail"))
    if (chown(e.path().c_str(), mail_uid_, mail_gid_) != 0) ADD_FAILURE() << "chown " << e.path();
  if (chown((dir() + "/mail").c_str(), mail_uid_, mail_gid_) != 0) ADD_FAILURE() << "chown mail";
  // The auth process (and so the NTLM helper) runs as dovecot's internal user.
  passwd* pw = getpwnam("dovecot");
  if (pw && chown((dir() + "/samba").c_str(), pw->pw_uid, pw->pw_gid) != 0) ADD_FAILURE() << "chown samba";
}

scripted_peer::scripted_peer(script s) {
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

scripted_peer::~scripted_peer() {
  join();
  if (listen_ >= 0) ::close(listen_);
}

void scripted_peer::send(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string scripted_peer::line() {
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

void scripted_peer::hang_up() {
  ::close(fd_);
  fd_ = -1;
}

void mail_trip_fixture::SetUp() {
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

void mail_trip_fixture::TearDown() {
  exim_.stop();
  dovecot_fixture::TearDown();
}

}  // namespace kx_test
