// The external process probe with programs of the shell: exit codes, the variable a program
// reports through the environment capture, the time limit, the settings it needs and the run as a
// stored credential's local account (a throw-away account the test makes).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/impersonation.h"
#include "config/collection.h"
#include "config/credential_logon.h"
#include "config/credential_obj.h"
#include "config/record_factory.h"
#include "config/user_obj.h"

#include "harness/process_list.h"
#include "harness/temp_folder.h"
#include "monitors/process_probe.h"
#include "harness/local_account.h"
#include "probe_test_util.h"

using kx_probe_test::entries;
using kx_probe_test::settings;

namespace {

// A shell program: dash for plain scripts, bash where the script writes to the capture socket
// (dash takes only single-digit descriptors in redirections).
xml_ptr shell(const std::string& script, const char* retvalue, const char* shell_name = "sh") {
  return settings({{"nv/dir", "/bin"}, {"nv/file", shell_name}, {"nv/startdir", "/tmp"},
                   {"nv/params", "-c \"" + script + "\""}, {"nv/retvalue", retvalue}});
}

xml_ptr env_check(const std::string& lines, const char* name, const char* value) {
  auto s = shell("printf '" + lines + "\\n' >&$KX7_ENVWAIT_FD; read x <&$KX7_ENVWAIT_FD", "0", "bash");
  xml_set_value_at_path(s.get(), "nv/checkenv", "True");
  xml_set_value_at_path(s.get(), "nv/envname", name);
  xml_set_value_at_path(s.get(), "nv/envvalue", value);
  return s;
}

}  // namespace

TEST(ProcessProbe, ExitCodeEqualOrNot) {
  struct {
    const char *script, *retvalue, *want;
  } cases[] = {
      {"exit 3", "3", "{0,1} {2,t} {10,3}"},
      {"exit 0", "0", "{0,1} {2,t} {10,0}"},
      {"exit 3", "4", "{0,0} {1,132}"},
      {"exit 255", "-1", "{0,0} {1,132}"},  // exit codes are 0-255: -1 never matches
      {"kill -9 $$", "137", "{0,1} {2,t} {10,137}"},
  };
  for (const auto& c : cases) {
    auto s = shell(c.script, c.retvalue);
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    EXPECT_EQ(mon_extprocess_probe(s, 10, r), nullptr);
    EXPECT_EQ(entries(r), c.want) << c.script;
  }
}

TEST(ProcessProbe, EnvironmentVariableDecides) {
  struct {
    const char *lines, *name, *value;
    int code;
  } cases[] = {
      {"A=1\\nSTATE= Ready\\n", "state", "ready", 0},
      {"STATE = Ready\\n", "STATE", "Ready", 131},
      {"STATE=busy\\nSTATE=ready\\n", "STATE", "ready", 132},  // the first line decides
      {"OTHER=1\\n", "STATE", "ready", 131},
      {"  PATH = x\\n", "PATH", "x", 131},  // the blank before '=' stays in the name
      {"\\tPATH=\\t x\\n", "PATH", "x", 0},
  };
  for (const auto& c : cases) {
    auto s = env_check(c.lines, c.name, c.value);
    monitor_result_buffer r;
    mon_extprocess_probe(s, 10, r);
    if (c.code == 0) {
      EXPECT_EQ(entries(r), "{0,1} {2,t} {10,0}") << c.lines;
    } else {
      EXPECT_EQ(entries(r), "{0,0} {1," + std::to_string(c.code) + "}") << c.lines;
    }
  }
  // A program that never writes: 131 once it has ended.
  auto silent = shell("exit 0", "0");
  xml_set_value_at_path(silent.get(), "nv/checkenv", "1");
  xml_set_value_at_path(silent.get(), "nv/envname", "X");
  xml_set_value_at_path(silent.get(), "nv/envvalue", "1");
  monitor_result_buffer r;
  mon_extprocess_probe(silent, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,131}");
}

TEST(ProcessProbe, EnvironmentAdditionsReachTheProgram) {
  auto s = shell("test \\\"$KX_ONE\\\" = first && test \\\"$KX_TWO\\\" = 'b c'", "0");
  xml_obj* put = xml_make_path(s.get(), "nv/putenv");
  xml_obj* a = xml_add_new_child(put, "v");
  xml_set_value(a, "name", "KX_ONE");
  xml_set_value(a, "value", "first");
  xml_obj* b = xml_add_new_child(put, "v");
  xml_set_value(b, "name", "KX_TWO");
  xml_set_value(b, "value", "b c");
  monitor_result_buffer r;
  mon_extprocess_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,1} {2,t} {10,0}");
  xml_obj* bad = xml_add_new_child(put, "v");
  xml_set_value(bad, "name", "NO_VALUE");
  mon_extprocess_probe(s, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
}

TEST(ProcessProbe, ProgramPastTheLimitIsKilledWithItsGroup) {
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string marker = tmp.path + "/late";
  // The background child belongs to the same group: it must not live to write the marker.
  auto s = shell("(sleep 30; touch " + marker + ") & sleep 30", "0");
  monitor_result_buffer r;
  const auto start = std::chrono::steady_clock::now();
  mon_extprocess_probe(s, 1, r);
  // The program sleeps 30 s: only the limit of a second ends the probe within 20.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
  // Gone with the group: no process is left whose command line names the marker.
  const auto named = [&] {
    return !kx_test::processes_whose_command_line([&](const std::string& cmd) {
              return cmd.find(marker) != std::string::npos;
            }).empty();
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (named() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(named()) << "the background child outlived the limit";
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(ProcessProbe, RequiredSettingsAndPaths) {
  struct {
    std::initializer_list<std::pair<const char*, std::string>> values;
    const char* want;
  } cases[] = {
      {{{"nv/file", "sh"}, {"nv/startdir", "/"}, {"nv/retvalue", "0"}}, "{0,0} {1,101}"},
      {{{"nv/dir", "/bin"}, {"nv/startdir", "/"}, {"nv/retvalue", "0"}}, "{0,0} {1,101}"},
      {{{"nv/dir", "/bin"}, {"nv/file", "sh"}, {"nv/retvalue", "0"}}, "{0,0} {1,101}"},
      {{{"nv/dir", "/bin"}, {"nv/file", "sh"}, {"nv/startdir", "/"}}, "{0,0} {1,101}"},
      {{{"nv/dir", "/bin"}, {"nv/file", "sh"}, {"nv/startdir", "/"}, {"nv/checkenv", "true"}, {"nv/envname", "X"}},
       "{0,0} {1,101}"},
      {{{"nv/dir", "//bin"}, {"nv/file", "true"}, {"nv/startdir", "/"}, {"nv/retvalue", "0"}},
       "{0,0} {1,107}"},  // a network path is kept and refused
      {{{"nv/dir", "/usr//bin/"}, {"nv/file", "true"}, {"nv/startdir", "/"}, {"nv/retvalue", "0"}},
       "{0,1} {2,t} {10,0}"},
      {{{"nv/dir", "/nonexistent"}, {"nv/file", "x"}, {"nv/startdir", "/"}, {"nv/retvalue", "0"}},
       "{0,0} {1,107}"},
  };
  for (const auto& c : cases) {
    xml_ptr s(xml_new());
    for (auto& [path, value] : c.values) xml_set_value_at_path(s.get(), path, value.c_str());
    monitor_result_buffer r;
    mon_extprocess_probe(s, 10, r);
    EXPECT_EQ(entries(r), c.want);
  }
  xml_ptr none;
  monitor_result_buffer r;
  mon_extprocess_probe(none, 10, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
}

// ---- Running as a stored credential's local account ---------------------------------------------

namespace {

struct ProcessCredential : ::testing::Test {
  static constexpr int64_t k_owner = 611;
  std::unique_ptr<credstore> previous;
  credstore* store = nullptr;
  uint64_t key = 0;
  kx_test::local_account account;
  std::string name;
  uid_t uid = 0;

  void SetUp() override {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/useradd"))
      GTEST_SKIP() << "needs root and useradd to make a local account";
    const std::string why = account.make("kxproc", "Pr0be-horse");
    ASSERT_EQ(why, "");
    name = account.name();
    uid = account.uid();
    auto s = std::make_unique<credstore>();
    store = s.get();
    previous = credstore_set_current(std::move(s));
    config_ref u(config_create_object(KX6_ADMIN_TYPEID, k_owner));
    cfg_users().insert(u.get());
    key = dynamic_cast<kx6_user_obj&>(*u).credential_key();
    credential_logon_install_owner_resolver();
    impersonation_cache_sweep(0, 0);
    dc_restricted = false;
  }
  void TearDown() override {
    if (store == nullptr) return;
    credstore_set_current(std::move(previous));
    cfg_credentials().clear();
    cfg_users().clear();
    cred_access_set_owner_resolver(nullptr);
    impersonation_cache_sweep(0, 0);
  }
  void add(int64_t id, const std::string& password, uint64_t kinds) {
    config_ref c(config_create_object(KX6_CREDENTIAL_TYPEID, id));
    credstore_entry* e = nullptr;
    ASSERT_EQ(credstore_add(store, &e, uint64_t(id), uint64_t(k_owner), kinds), 0);
    credstore_set_secret(e, 0, name.c_str(), uint32_t(name.size()), key, nullptr);
    credstore_set_secret(e, 1, password.c_str(), uint32_t(password.size()), key, nullptr);
    const std::string body = "<c><id>" + std::to_string(id) + "</id><typeid>3899989</typeid><parentid>" +
                             std::to_string(k_owner) + "</parentid></c>";
    ASSERT_TRUE(c->attach_tree(xml_parse(body.c_str()), true));
    cfg_credentials().insert(c.get());
  }
};

}  // namespace

TEST_F(ProcessCredential, RunsAsTheAccountOrFailsItsLogon) {
  add(7001, "Pr0be-horse", credential_kind_process);
  add(7002, "wrong", credential_kind_process);
  add(7003, "wrong", credential_kind_process | credential_kind_logon);
  add(7004, "Pr0be-horse", credential_kind_logon);
  struct {
    const char* id;
    const char* want;
  } cases[] = {
      {"7001", "{0,1} {2,t} {10,0}"},
      {"7002", "{0,0} {1,107}"},
      {"7003", "{0,0} {1,219} {9,1326}"},
      {"7004", "{0,0} {1,155}"},
      {"7999", "{0,0} {1,147}"},
  };
  for (const auto& c : cases) {
    auto s = shell("test \\\"$(id -u)\\\" = " + std::to_string(uid), "0");
    xml_set_value_at_path(s.get(), "nv/startdir", "/");
    xml_set_value_at_path(s.get(), "nv/cred/monitoring", c.id);
    monitor_result_buffer r;
    mon_extprocess_probe(s, 10, r);
    EXPECT_EQ(entries(r), c.want) << c.id;
  }
}
