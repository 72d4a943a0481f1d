/*
 * Runs a mutual challenge and answer on a raw connected socket and keeps the key file that both
 * ends' macs depend on. Each prove function opens the key through rpt_link_open_key, which first
 * lets rpt_link_renew_key_of_copy drop a key copied from another folder. Lines travel through
 * read_line and send_line, which wait in slices of at most 200 ms. Macs cover a role word and both
 * challenges, so one end's mac cannot be sent back as the other's. The outcome is returned as a
 * status with a reason, and the socket stays open for the caller.
 */
#include "clients/rpt_link_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Budget for reading: in each prove function one deadline covers all its reads. send_line starts a
// fresh limit of the same length for each line.
constexpr int proof_wait_ms = 10000;
// Counts a trailing CR too. The longest line the exchange needs is the connecting end's proof, 105
// characters plus CR.
constexpr size_t proof_line_max = 256;

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Upper case is rejected because macs are compared as text and hex() writes lower case only.
bool is_hex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// 16 random bytes become the 32 digits that both ends check for. An empty string means the
// generator failed, and callers must test for it.
std::string challenge() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  return hex(b, sizeof b);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not show
// how much of a mac was right. The size test keeps it within both strings.
bool same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

using clock_type = std::chrono::steady_clock;

// One line without its CR LF, read byte by byte before `until`; false when the connection ended,
// the line grew too long, the stop event was set or the time ran out.
bool read_line(platform::socket_t s, platform::waitable* stop, clock_type::time_point until, std::string& line) {
  line.clear();
  for (;;) {
    if (stop && platform::wait_for_single(*stop, 0) == platform::WAIT_OBJECT_0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    // Short slices bring the loop back to the stop event: with 1500 ms left it polls for 200, with
    // 120 left for 120.
    const int r = ::poll(&p, 1, static_cast<int>(left < 200 ? left : 200));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char c;
    // MSG_DONTWAIT because a socket reported readable can still have nothing to give; a blocking
    // call could then outlast the deadline.
    const ssize_t n = ::recv(s, &c, 1, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() >= proof_line_max) return false;
    line += c;
  }
}

bool send_line(platform::socket_t s, const std::string& text) {
  const std::string line = text + "\r\n";
  size_t off = 0;
  const auto until = clock_type::now() + std::chrono::milliseconds(proof_wait_ms);
  while (off < line.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that would end the process. A partial send only advances `off`.
    const ssize_t n = ::send(s, line.data() + off, line.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (clock_type::now() >= until) return false;
    pollfd p{s, POLLOUT, 0};
    ::poll(&p, 1, 200);
  }
  return true;
}

rpt_proof_result result(rpt_proof_status status, std::string why) { return {status, std::move(why)}; }

}  // namespace

// True means the key may now be opened, not that anything was renewed. For example, a copied mark
// "2049:131" read in a folder with inode 977 differs from "2049:977", so the key is removed and
// the mark rewritten. The current directory must be the installation folder.
bool rpt_link_renew_key_of_copy(std::string& why) {
  std::string folder;
  if (uint32_t rc = platform::native_path(platform::keys_folder(), folder)) {
    why = platform::win32_error_message(rc);
    return false;
  }
  // Otherwise the paths built below would begin with "/" and point into the root directory.
  if (folder.empty()) folder = ".";
  struct stat here{}, keys{};
  if (::stat(".", &here) != 0 || ::stat(folder.c_str(), &keys) != 0) return true;  // no keys yet: made when needed
  const std::string home = std::to_string(here.st_dev) + ":" + std::to_string(here.st_ino) + "\n";
  // No O_TRUNC: the old mark must survive the open to be compared.
  const int fd = ::open((folder + "/" + rpt_link_key_name + ".home").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // a keys folder this account may not write: the key stays as it is
  // Both services of a copy may start at once: one renews, the other then finds its mark.
  bool ok = ::flock(fd, LOCK_EX) == 0;  // released by the close
  char buf[64];
  const ssize_t n = ok ? ::pread(fd, buf, sizeof buf, 0) : -1;
  const std::string seen = n > 0 ? std::string(buf, size_t(n)) : std::string();
  if (ok && seen != home) {
    // A mark of another folder: this one is a copy, and its key is the original's. Without a mark
    // the key was made here before marks were kept.
    if (!seen.empty() && ::unlink((folder + "/" + rpt_link_key_name).c_str()) != 0 && errno != ENOENT) ok = false;
    // The key goes before the mark changes: if the program stops in between, the old mark makes
    // the next call repeat the removal, and a missing key is accepted. Truncating first matters
    // when the new mark is shorter, since leftover bytes would make it differ on every start.
    ok = ok && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, home.data(), home.size(), 0) == ssize_t(home.size());
    // A mark made by root (the configuration tool) belongs to the folder's owner, as the keys do.
    if (ok && ::geteuid() == 0 && keys.st_uid != 0) ok = ::fchown(fd, keys.st_uid, keys.st_gid) == 0;
  }
  // Built before the close, which may overwrite errno.
  if (!ok) why = "the link key of a copied installation cannot be renewed - " + platform::win32_error_message(platform::win32_from_errno(errno));
  ::close(fd);
  return ok;
}

bool rpt_link_open_key(std::unique_ptr<platform::machine_key>& key, std::string& why) {
  if (!rpt_link_renew_key_of_copy(why)) return false;
  const uint32_t rc = platform::open_machine_key(rpt_link_key_name, true, key);
  if (rc == 0) return true;
  why = "the link key " + platform::keys_folder() + "\\" + rpt_link_key_name + " cannot be used - " +
        (rc == 5 ? std::string("it belongs to another account or others may read it")
                 : platform::win32_error_message(rc));
  return false;
}

// The challenges are hex and hold no newline, so the joined text can be split in only one way.
// Returns an empty string when HMAC fails.
std::string rpt_link_mac(const platform::machine_key& key, std::string_view role, std::string_view first,
                         std::string_view second) {
  std::string text;
  text.append(role).append("\n").append(first).append("\n").append(second);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(platform::machine_key::size),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &n))
    return {};
  return hex(mac, n);
}

rpt_proof_result rpt_link_prove_connecting(platform::socket_t s, platform::waitable* stop) {
  const auto until = clock_type::now() + std::chrono::milliseconds(proof_wait_ms);
  std::string line;
  if (!read_line(s, stop, until, line)) return result(rpt_proof_status::no_answer, "no challenge came");
  // The prefix is 12 characters long, so substr(12) is reached only when it is in range. A plain
  // banner such as "200 Ready" ends here as not_offered.
  if (line.rfind("100 kxproof ", 0) != 0 || !is_hex(std::string_view(line).substr(12), 32))
    return result(rpt_proof_status::not_offered, "it asked for no proof of the link key (it said \"" + line + "\")");
  const std::string theirs = line.substr(12);
  std::unique_ptr<platform::machine_key> key;
  std::string why;
  if (!rpt_link_open_key(key, why)) return result(rpt_proof_status::no_key, why);
  const std::string ours = challenge();
  const std::string mac = rpt_link_mac(*key, "kxservice", theirs, ours);
  if (ours.empty() || mac.empty()) return result(rpt_proof_status::no_key, "no random challenge could be made");
  if (!send_line(s, "kxproof " + ours + " " + mac)) return result(rpt_proof_status::no_answer, "the proof could not be sent");
  if (!read_line(s, stop, until, line)) return result(rpt_proof_status::no_answer, "no answer to the proof came");
  if (line.rfind("101 ", 0) != 0)
    return result(rpt_proof_status::refused, "it refused this installation's link key (it said \"" + line + "\")");
  // A "101 " line alone proves nothing; the mac must match one computed here with the other role
  // and this end's challenge first.
  if (!same(line.substr(4), rpt_link_mac(*key, "kxrptsrv", ours, theirs)))
    return result(rpt_proof_status::refused, "it does not hold this installation's link key");
  return result(rpt_proof_status::proven, {});
}

rpt_proof_result rpt_link_prove_accepting(platform::socket_t s, platform::waitable* stop) {
  std::unique_ptr<platform::machine_key> key;
  std::string why;
  if (!rpt_link_open_key(key, why)) {
    send_line(s, "403 Report link refused: the reporting service cannot read its link key");
    return result(rpt_proof_status::no_key, why);
  }
  const std::string ours = challenge();
  if (ours.empty()) return result(rpt_proof_status::no_key, "no random challenge could be made");
  if (!send_line(s, "100 kxproof " + ours)) return result(rpt_proof_status::no_answer, "the challenge could not be sent");
  const auto until = clock_type::now() + std::chrono::milliseconds(proof_wait_ms);
  std::string line;
  if (!read_line(s, stop, until, line)) return result(rpt_proof_status::no_answer, "no proof of the link key came");
  const std::string_view v(line);
  // The size, 105, is tested first, which makes the fixed positions valid: challenge at 8 to 39,
  // blank at 40, mac from 41.
  if (v.size() != 8 + 32 + 1 + 64 || v.substr(0, 8) != "kxproof " || !is_hex(v.substr(8, 32), 32) || v[40] != ' ' ||
      !is_hex(v.substr(41), 64)) {
    send_line(s, "403 Report link refused: no proof of the installation's link key");
    return result(rpt_proof_status::refused, "it sent no proof of the link key");
  }
  const std::string theirs = line.substr(8, 32);
  // This end's challenge comes first because the connecting end puts the one it received first.
  if (!same(line.substr(41), rpt_link_mac(*key, "kxservice", ours, theirs))) {
    send_line(s, "403 Report link refused: this is not the installation's link key");
    return result(rpt_proof_status::refused, "its proof does not match this installation's link key");
  }
  // Sent only after the peer's mac matched, so an unproven peer gets no mac from this end.
  if (!send_line(s, "101 " + rpt_link_mac(*key, "kxrptsrv", theirs, ours)))
    return result(rpt_proof_status::no_answer, "the answer could not be sent");
  return result(rpt_proof_status::proven, {});
}
