// Shared by the database access tests: stored credentials for the open, tree reading, and unixODBC's
// own isql as the reference for the strings the layer builds.
#pragma once

#include "base/impersonation.h"
#include "base/xml.h"
#include "harness/daemon_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ado_test {

constexpr uint64_t owner_key = 0x5EC12E7ull;

inline int owner_resolver(uint64_t, uint64_t* key) {
  *key = owner_key;
  return 0;
}

// A store with credentials for the tests; null user or password leaves that slot out.
class cred_fixture {
 public:
  cred_fixture() { cred_access_set_owner_resolver(owner_resolver); }
  ~cred_fixture() { cred_access_set_owner_resolver(nullptr); }
  void add(uint64_t id, const char* user, const char* password, uint64_t kinds = 0x20) {
    credstore_entry* e = nullptr;
    credstore_add(&store_, &e, id, 1, kinds);
    if (user) credstore_set_secret(e, 0, user, static_cast<uint32_t>(strlen(user)), owner_key, nullptr);
    if (password) credstore_set_secret(e, 1, password, static_cast<uint32_t>(strlen(password)), owner_key, nullptr);
  }
  const credstore* store() const { return &store_; }

 private:
  credstore store_;
};

// The texts of every value of that name in a node, in order.
inline std::vector<std::string> values(const xml_obj* node, const char* name) {
  std::vector<std::string> out;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::strcmp(it->name, name) == 0) out.push_back(it->text);
  return out;
}

// Debian's entry of psqlODBC turns its communication log on: each process that used the driver
// leaves /tmp/psqlodbc_<program>_<user><pid>.log behind. The tests remove their own.
inline void forget_driver_log(const char* program, pid_t pid) {
  passwd* pw = getpwuid(getuid());
  if (!pw) return;
  std::string path = std::string("/tmp/psqlodbc_") + program + "_" + pw->pw_name + std::to_string(pid) + ".log";
  unlink(path.c_str());
}

// Runs `isql -v -k -b <connection string>` with the statement on its input: exit status and output.
inline int isql(const std::string& connection, const std::string& statement, std::string& output) {
  char path[] = "/tmp/kx-isql-XXXXXX";
  int in = mkstemp(path);
  if (in < 0) return -1;
  std::string text = statement + "\n";
  if (write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  lseek(in, 0, SEEK_SET);
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execlp("isql", "isql", "-v", "-k", "-b", connection.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(in);
  unlink(path);
  output.clear();
  char b[4096];
  ssize_t n;
  while ((n = read(out[0], b, sizeof b)) > 0) output.append(b, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  forget_driver_log("isql", pid);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace ado_test
