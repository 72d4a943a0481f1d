// The program VHDiscoveryEngine12: registration, service installation, activation by CLSID over
// the socket, its life time, and clients of an engine that died or stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "base/error_text.h"
#include "discoveryengine/engine_activation.h"
#include "discoveryengine/engine_module.h"
#include "discoveryengine/engine_names.h"
#include <sys/stat.h>
#include "discoveryengine/engine_wire.h"
#include "engine_root.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "scripted_survey.h"
#include "silent_net.h"
#include "harness/test_paths.h"
#include "harness/thread_calls.h"

namespace {

using namespace vhd;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_OK;

const std::string program = kx_test::program_file("VHDiscoveryEngine12");

int run_program(const std::string& args, std::string* err = nullptr) {
  const std::string err_file = platform::layer_root() + "/stderr.txt";
  const int status = std::system(("'" + program + "' " + args + " >/dev/null 2>'" + err_file + "'").c_str());
  if (err) *err = engine_test::read_file(err_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string reg_text(const std::string& key, const char* name = "") {
  platform::reg_key k;
  platform::reg_value v;
  if (platform::reg_key::open(key, false, k) != 0 || k.query(name, v) != 0) return "<missing>";
  return v.data;
}

const std::string clsid_key = "HKEY_CLASSES_ROOT\\CLSID\\{66A34E6B-48C5-4A1A-AE6D-53E03EAC58F4}";
const std::string app_key = "HKEY_CLASSES_ROOT\\AppID\\{1DE07DA4-9A99-4B56-B646-DAC733FD0111}";

bool service_exists() {
  platform::service_config cfg;
  return platform::open_service_manager()->query_config(engine_service_name, cfg) == 0;
}

// The engine process's pid, from the socket's peer credentials.
pid_t engine_pid() {
  const std::string path = rpc_socket_path(CLSID_VHDiscoveryEngine);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  pid_t pid = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0) pid = peer.pid;
  }
  ::close(fd);
  return pid;
}

// True once no process holds the class's lock any more (the engine has ended).
bool engine_gone() {
  const std::string lock = rpc_socket_path(CLSID_VHDiscoveryEngine) + ".lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Ended, or ended and not yet reaped by whoever adopted it.
bool process_ended(pid_t pid) {
  const std::string stat = engine_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

bool wait_for(const std::function<bool()>& done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(EngineProgram, AFreshRootEndsWithTheMissingKeysError) {
  engine_test::engine_root root;
  EXPECT_EQ(run_program(""), 2);
  EXPECT_EQ(run_program("-Embedding"), 2);
}

// A failure never exits 0: a Windows error that fits the exit status's 8 bits is the status, a
// larger one (1063 would read 39, 1280 would read 0) exits 1; standard error names the error.
TEST(EngineProgram, AFailureExitsWithAStatusThatSaysSo) {
  const struct {
    uint32_t error;
    int status;
  } rows[] = {{0, 0}, {2, 2}, {5, 5}, {255, 255}, {256, 1}, {1063, 1}, {1280, 1}, {0x80070005u, 1}, {0x80004005u, 1}};
  for (const auto& r : rows) EXPECT_EQ(engine_exit_status(r.error), r.status) << r.error;

  engine_test::engine_root root;
  ASSERT_EQ(run_program("-Service"), 0);
  // Registered as a service and started by hand: no service manager started it.
  std::string err;
  EXPECT_EQ(run_program("", &err), 1);
  EXPECT_NE(err.find("VHDiscoveryEngine12: the engine did not start - " + win32_error_text(1063)), std::string::npos)
      << err;
  ASSERT_EQ(run_program("-UnregServer"), 0);
  EXPECT_EQ(run_program("", &err), 2);
  EXPECT_NE(err.find("its registration was not found"), std::string::npos) << err;
}

TEST(EngineProgram, RegistrationWritesTheClassesAndTheServiceChoice) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-RegServer"), 0);
  EXPECT_EQ(reg_text(clsid_key + "\\LocalServer32"), program);
  EXPECT_EQ(reg_text(clsid_key, "AppID"), engine_app_id);
  EXPECT_EQ(reg_text(clsid_key), "VHDiscoveryEngine Class");
  EXPECT_EQ(reg_text(clsid_key + "\\TypeLib"), engine_lib_id);
  EXPECT_EQ(reg_text(clsid_key + "\\ProgID"), "VHDiscoveryEngine12.VHDiscoveryEngine.1");
  EXPECT_EQ(reg_text("HKEY_CLASSES_ROOT\\VHDiscoveryEngine12.VHDiscoveryEngine\\CurVer"),
            "VHDiscoveryEngine12.VHDiscoveryEngine.1");
  EXPECT_EQ(reg_text("HKEY_CLASSES_ROOT\\VHDiscoveryEngine12.VHDiscoveryNotify.1\\CLSID"),
            "{3C18BC1B-90AB-4164-A00A-642001817358}");
  EXPECT_EQ(reg_text(app_key), "VHDiscoveryEngine12");
  EXPECT_EQ(reg_text("HKEY_CLASSES_ROOT\\AppID\\VHDiscoveryEngine12.EXE", "AppID"), engine_app_id);
  EXPECT_EQ(reg_text(app_key, "LocalService"), "<missing>");
  EXPECT_FALSE(service_exists());

  ASSERT_EQ(run_program("/service"), 0);
  EXPECT_EQ(reg_text(app_key, "LocalService"), engine_service_name);
  EXPECT_TRUE(service_exists());
  ASSERT_EQ(run_program("-Service"), 0) << "an existing service is removed and made anew";
  EXPECT_TRUE(service_exists());

  ASSERT_EQ(run_program("-RegServer"), 0);
  EXPECT_FALSE(service_exists());
  EXPECT_EQ(reg_text(app_key, "LocalService"), "<missing>");

  ASSERT_EQ(run_program("-UnregServer"), 0);
  EXPECT_EQ(reg_text(clsid_key + "\\LocalServer32"), "<missing>");
  EXPECT_EQ(reg_text(app_key), "<missing>");
  EXPECT_EQ(run_program(""), 2);
}

TEST(EngineProgram, PerUserRegistrationIsFoundFirst) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-RegServerPerUser"), 0);
  const std::string user_key = "HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{66A34E6B-48C5-4A1A-AE6D-53E03EAC58F4}";
  EXPECT_EQ(reg_text(user_key + "\\LocalServer32"), program);
  EXPECT_EQ(reg_text(clsid_key + "\\LocalServer32"), "<missing>");
  // The program itself still needs the machine's AppID to start.
  ASSERT_EQ(run_program("-RegServer"), 0);
  engine_test::set_text(clsid_key + "\\LocalServer32", "", "/nonexistent/VHDiscoveryEngine12");
  set_activation_wait_ms(3000);
  HRESULT hr = 0;
  auto engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  set_activation_wait_ms(30000);
  ASSERT_EQ(hr, S_OK) << "the per-user LocalServer32 comes first";
  engine.reset();
  ASSERT_EQ(run_program("-UnregServerPerUser"), 0);
  EXPECT_EQ(reg_text(user_key + "\\LocalServer32"), "<missing>");
  engine_test::set_text(clsid_key + "\\LocalServer32", "", "/nonexistent/VHDiscoveryEngine12");
  ASSERT_TRUE(wait_for(engine_gone, 5000));
  set_activation_wait_ms(1000);
  engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  set_activation_wait_ms(30000);
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE) << "a server that never starts";
}

TEST(EngineProgram, AServiceThatCannotBeMadeSaysSoAndFails) {
  engine_test::engine_root root;
  // The service database cannot exist where a file stands.
  engine_test::write_file(root.dir.path + "/services", "");
  std::string err;
  EXPECT_NE(run_program("-Service", &err), 0);
  EXPECT_NE(err.find("Could not"), std::string::npos) << err;
}

TEST(EngineProgram, AnUnregisteredClassIsNotActivated) {
  engine_test::engine_root root;
  HRESULT hr = 0;
  EXPECT_FALSE(create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr));
  EXPECT_EQ(hr, platform::REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(create_discovery_object<IVHDiscoveryNotify>(CLSID_VHDiscoveryNotify, &hr));
  EXPECT_EQ(hr, S_OK);
}

TEST(EngineProgram, ActivationStartsTheLocalServerWhichEndsAfterTheLastRelease) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-RegServer"), 0);
  HRESULT hr = 0;
  auto engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(engine);
  auto second = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  ASSERT_EQ(hr, S_OK) << "the running engine serves the second client";
  const pid_t pid = engine_pid();
  ASSERT_GT(pid, 0);

  // Edge cases that need no running discovery, over the socket.
  for (uint32_t id : {11u, 12u, 13u, 99u}) EXPECT_EQ(CallEngineMember(engine.get(), id), DISP_E_MEMBERNOTFOUND) << id;
  VARIANT_BOOL started = 7;
  VHDiscoveryParameters p;
  EXPECT_EQ(engine->StartDiscovery(&p, nullptr, nullptr, nullptr, &started), S_OK);
  EXPECT_EQ(started, VARIANT_FALSE);
  int32_t error = -1;
  ASSERT_EQ(engine->GetLastError("C:\\whatever.dat", &error), S_OK);
  EXPECT_EQ(error, VHDE_NO_APPLICATION_SET);
  EXPECT_EQ(engine->StartDiscovery(nullptr, nullptr, nullptr, nullptr, &started), E_INVALIDARG);
  EXPECT_EQ(engine->GetLastError("", nullptr), E_INVALIDARG);
  std::string text = "unset";
  EXPECT_EQ(engine->GetNodeList("", &text), E_INVALIDARG);
  ASSERT_EQ(engine->SetApplicationName("a/b:c*"), S_OK);
  ASSERT_EQ(engine->GetTopologyXML("", &text), E_FAIL);
  ASSERT_EQ(engine->GetNodeList("", &text), S_OK);
  EXPECT_EQ(text, "");
  ASSERT_EQ(engine->GetNodeXML("", 4, &text), S_OK);
  EXPECT_EQ(text, "");
  ASSERT_EQ(engine->GetSubnetList("", &text), S_OK);
  EXPECT_EQ(text, "<subnets></subnets>");
  ASSERT_EQ(engine->ListActiveDiscoveries(&text), S_OK);
  EXPECT_EQ(text, "");
  ASSERT_EQ(engine->GetOS(311, " Windows version 5.2 (Build 3790) ", &text), S_OK);
  EXPECT_EQ(text, "Windows Server 2003");
  EXPECT_EQ(engine->GetOS(0, "x", &text), E_INVALIDARG);
  const std::string scans = root.dir.path + "\\scans";
  ASSERT_EQ(::mkdir((root.dir.path + "/scans").c_str(), 0700), 0);
  ASSERT_EQ(engine->SetStorageFolderLocation("a_b.c_-", scans), S_OK);
  ASSERT_EQ(engine->GetStorageFolderLocation("a_b.c_-", &text), S_OK);
  EXPECT_EQ(text, scans);
  VARIANT_BOOL ok = 5;
  EXPECT_EQ(engine->SubscribeToDiscoveryEvents(scans + "\\a_b.c_-.dat", make_null_notify().get(), nullptr), E_FAIL);
  ASSERT_EQ(engine->CancelMyDiscoveries(VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  // A survey of this host alone: its Complete comes over the socket.
  p.IPAddressRangeXML = "<IPAddressRanges><IPAddressRange start='127.0.0.1' end='127.0.0.1'/></IPAddressRanges>";
  p.SearchTimeout = 1;
  auto sink = snmplib::ref_ptr<engine_test::recording_sink>::adopt(new engine_test::recording_sink);
  int32_t id = 0, handle = 0;
  ASSERT_EQ(engine->StartDiscovery(&p, sink.get(), &handle, &id, &started), S_OK);
  EXPECT_EQ(started, VARIANT_TRUE);
  EXPECT_NE(handle, 0);
  ASSERT_TRUE(wait_for([&] { return sink->count("complete") == 1; }, 5000));
  EXPECT_EQ(sink->last_id, id);
  EXPECT_EQ(sink->last_file, DiscoveryKey(scans + "\\a_b.c_-.dat"));
  EXPECT_NE(sink->last_text.find("primaryIP=\"127.0.0.1\""), std::string::npos) << sink->last_text;
  struct stat st {};
  ASSERT_EQ(::stat((root.dir.path + "/scans/a_b.c_-.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  second.reset();
  EXPECT_FALSE(engine_gone());
  const auto released = std::chrono::steady_clock::now();
  engine.reset();
  ASSERT_TRUE(wait_for([pid] { return process_ended(pid); }, 60000));
  const auto lived = std::chrono::steady_clock::now() - released;
  EXPECT_GT(lived, std::chrono::milliseconds(700));
  EXPECT_LT(lived, std::chrono::seconds(30)) << "a bound against an engine that stays only";
}

// A sink that asks the engine for the topology inside Complete, then lets the engine go.
class calling_sink final : public IVHDiscoveryNotify {
  SNMPLIB_REFCOUNTED
 public:
  snmplib::ref_ptr<IVHDiscoveryEngine> engine;
  std::promise<std::pair<HRESULT, std::string>> done;
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    *out = nullptr;
    if (!(iid == IID_IVHDiscoveryNotify) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IVHDiscoveryNotify*>(this);
    return S_OK;
  }
  HRESULT ProgressUpdate(const std::string&, const std::string&, int32_t) override { return S_OK; }
  HRESULT Complete(const std::string& file, const std::string&, int32_t) override {
    std::string text;
    const HRESULT hr = engine->GetTopologyXML(file, &text);
    engine.reset();  // the last reference, released on the notification's own thread
    done.set_value({hr, text});
    return S_OK;
  }
  HRESULT Cancelled(const std::string&, int32_t) override { return S_OK; }
  HRESULT ShuttingDown() override { return S_OK; }
};

// A local server started while another engine process serves the class leaves the activation to
// that one: it ends with 0, as there is nothing left for it to do, and says so once.
TEST(EngineProgram, ASecondLocalServerLeavesTheClassToTheFirstAndSaysSo) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-RegServer"), 0);
  HRESULT hr = 0;
  auto engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  ASSERT_EQ(hr, S_OK);
  const pid_t first = engine_pid();
  ASSERT_GT(first, 0);
  std::string err;
  EXPECT_EQ(run_program("-Embedding", &err), 0);
  const std::string said = "VHDiscoveryEngine12: another engine process serves the class already; this one ends.\n";
  EXPECT_EQ(err, said);
  EXPECT_EQ(engine_pid(), first);  // the first serves on
  engine.reset();
  EXPECT_TRUE(wait_for(engine_gone, 60000));
}

TEST(EngineProgram, ASinkMayCallTheEngineAndReleaseItInsideANotification) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-RegServer"), 0);
  HRESULT hr = 0;
  auto sink = snmplib::ref_ptr<calling_sink>::adopt(new calling_sink);
  sink->engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(sink->engine->SetApplicationName("kestrix"), S_OK);
  auto result = sink->done.get_future();
  VHDiscoveryParameters p;
  p.SearchFlags = VHDS_SEARCH_PING;
  p.SearchTimeout = 1;
  p.IPAddressRangeXML = "<IPAddressRanges><IPAddressRange start='127.0.0.1' end='127.0.0.1'/></IPAddressRanges>";
  std::filesystem::create_directories(root.appdata());
  VARIANT_BOOL started = 0;
  ASSERT_EQ(sink->engine->StartDiscovery(&p, sink.get(), nullptr, nullptr, &started), S_OK);
  ASSERT_EQ(started, VARIANT_TRUE);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [got, text] = result.get();
  EXPECT_EQ(got, S_OK);
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  ASSERT_TRUE(wait_for(engine_gone, 5000)) << "the released engine's process ends";
}

TEST(EngineProgram, CallsOfAKilledEngineFailAtOnce) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-RegServer"), 0);
  HRESULT hr = 0;
  auto engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  ASSERT_EQ(hr, S_OK);
  const pid_t pid = engine_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSTOP);
  std::atomic<pid_t> caller{0};
  auto pending = std::async(std::launch::async, [&] {
    caller = ::gettid();
    std::string os;
    return engine->GetOS(9, "IOS", &os);
  });
  // Killed once the call is sent and its caller waits for the answer (the connection's reader
  // thread hands it over).
  EXPECT_TRUE(wait_for([&] { return caller && kx_test::thread_waits_on_futex(caller); }, 60000));
  ::kill(pid, SIGKILL);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(pending.get(), RPC_E_CONNECTION_LOST);
  const auto t0 = std::chrono::steady_clock::now();
  VARIANT_BOOL running = 0;
  EXPECT_EQ(engine->IsMyDiscoveryRunning(&running), RPC_E_CONNECTION_LOST);
  // A call that waited for the lost engine would wait for good.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  ASSERT_TRUE(wait_for(engine_gone, 5000));
}

TEST(EngineProgram, APeerOfAnotherAccountIsRefused) {
  engine_test::engine_root root;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  ASSERT_EQ(run_program("-RegServer"), 0);
  HRESULT hr = 0;
  auto engine = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::string path = rpc_socket_path(CLSID_VHDiscoveryEngine);
  // The folder (0700) and socket (0600) keep strangers out; opened up here, the engine still
  // refuses them by their credentials.
  ASSERT_EQ(::chmod((root.dir.path + "/rpc").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(root.dir.path.c_str(), 0711), 0);
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fd[0]);
    int32_t answer = 1;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      char kind = 0;
      std::string body;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          send_frame(fd, 'A', snmplib::guid_text(CLSID_VHDiscoveryEngine)) && recv_frame(fd, kind, body)) {
        wire_in in{body};
        answer = in.i32();
      } else {
        answer = 2;
      }
    }
    if (::write(pipe_fd[1], &answer, sizeof answer) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fd[1]);
  int32_t answer = -1;
  ASSERT_EQ(::read(pipe_fd[0], &answer, sizeof answer), ssize_t(sizeof answer));
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(answer, E_ACCESSDENIED);
  std::string os;
  EXPECT_EQ(engine->GetOS(9, "IOS", &os), S_OK) << "the engine serves its own account on";
}

TEST(EngineProgram, AStoppedServiceEndsItsEnginesAndTheirClientsSeeIt) {
  engine_test::engine_root root;
  ASSERT_EQ(run_program("-Service"), 0);
  // The service starts from the namespace's thread, so it surveys that silent network.
  const bool ran = engine_test::run_in_silent_net([&] {
    HRESULT hr = 0;
    auto first = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
    ASSERT_EQ(hr, S_OK);
    auto second = create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr);
    ASSERT_EQ(hr, S_OK);
    // A discovery of addresses nobody answers runs on while the service is stopped.
    auto sink = snmplib::ref_ptr<engine_test::recording_sink>::adopt(new engine_test::recording_sink);
    ASSERT_EQ(first->SetApplicationName("kestrix"), S_OK);
    VHDiscoveryParameters p;
    p.SearchFlags = VHDS_SEARCH_PING;
    p.SearchTimeout = 5;
    p.IPAddressRangeXML = engine_test::silent_range;
    VARIANT_BOOL started = 0;
    ASSERT_EQ(first->StartDiscovery(&p, sink.get(), nullptr, nullptr, &started), S_OK);
    ASSERT_EQ(started, VARIANT_TRUE);
    create_discovery_object<IVHDiscoveryEngine>(CLSID_VHDiscoveryEngine, &hr).reset();
    ASSERT_EQ(hr, S_OK);  // a service does not end when an engine is released
    std::string os;
    ASSERT_EQ(second->GetOS(9, "IOS", &os), S_OK);
    auto manager = platform::open_service_manager();
    platform::service_status st;
    ASSERT_EQ(manager->query(engine_service_name, st), 0u);
    EXPECT_EQ(st.state, platform::SERVICE_RUNNING);
    ASSERT_EQ(manager->control(engine_service_name, platform::SERVICE_CONTROL_STOP, st), 0u);
    ASSERT_TRUE(wait_for(
        [&] { return manager->query(engine_service_name, st) == 0 && st.state == platform::SERVICE_STOPPED; }, 10000));
    EXPECT_EQ(second->GetOS(9, "IOS", &os), RPC_E_CONNECTION_LOST);
    EXPECT_EQ(first->GetOS(9, "IOS", &os), RPC_E_CONNECTION_LOST);
    EXPECT_EQ(sink->count("shutdown"), 2u) << "once per engine";
    EXPECT_EQ(sink->count("cancelled"), 0u);
    EXPECT_EQ(sink->count("complete"), 0u);
  });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
  ASSERT_EQ(run_program("-RegServer"), 0);
}

}  // namespace
