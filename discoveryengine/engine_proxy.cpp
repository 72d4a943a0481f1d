// The client side: activation of the engine class and the proxy that carries its calls.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "discoveryengine/engine_activation.h"
#include "discoveryengine/engine_wire.h"
#include "platform/layer_root.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace vhd {

using platform::E_INVALIDARG;
using platform::S_OK;

namespace {

std::atomic<uint32_t> activation_wait_ms{30000};

// What the notifier thread shares with its proxy: it may outlive the proxy when a sink releases the
// proxy's last reference from inside a notification.
struct notice_state {
  std::mutex lock;  // guards every field
  std::condition_variable cv;
  std::deque<std::pair<char, std::string>> queue;  // frames; 'D': the connection is gone
  bool done = false;
  std::map<uint32_t, snmplib::ref_ptr<IVHDiscoveryNotify>> sinks;
  uint32_t next_sink = 0;
};

void notify_loop(std::shared_ptr<notice_state> st) {
  for (;;) {
    char kind;
    std::string body;
    {
      std::unique_lock<std::mutex> g(st->lock);
      st->cv.wait(g, [&] { return st->done || !st->queue.empty(); });
      if (st->queue.empty()) return;
      kind = st->queue.front().first;
      body = std::move(st->queue.front().second);
      st->queue.pop_front();
    }
    if (kind == 'D') {
      std::map<uint32_t, snmplib::ref_ptr<IVHDiscoveryNotify>> gone;
      std::lock_guard<std::mutex> g(st->lock);
      gone.swap(st->sinks);
      continue;
    }
    wire_in in{body};
    const uint32_t id = in.u32();
    snmplib::ref_ptr<IVHDiscoveryNotify> sink;
    {
      std::lock_guard<std::mutex> g(st->lock);
      auto it = st->sinks.find(id);
      if (it == st->sinks.end()) continue;
      if (kind == 'X') {
        sink = std::move(it->second);
        st->sinks.erase(it);
        continue;  // released outside the lock
      }
      sink = it->second;
    }
    const uint32_t dispid = in.u32();
    if (dispid == DISPID_ShuttingDown) {
      sink->ShuttingDown();
      continue;
    }
    const std::string file = in.str();
    if (dispid == DISPID_Cancelled) {
      const int32_t n = in.i32();
      if (in.ok) sink->Cancelled(file, n);
      continue;
    }
    const std::string xml = in.str();
    const int32_t n = in.i32();
    if (!in.ok) continue;
    if (dispid == DISPID_ProgressUpdate) sink->ProgressUpdate(file, xml, n);
    if (dispid == DISPID_Complete) sink->Complete(file, xml, n);
  }
}

class engine_proxy final : public IVHDiscoveryEngine {
  SNMPLIB_REFCOUNTED
 public:
  explicit engine_proxy(int fd) : fd_(fd) {
    reader_ = std::thread([this] { read_loop(); });
    notifier_ = std::thread(notify_loop, notices_);
  }
  ~engine_proxy() override {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    {
      std::lock_guard<std::mutex> g(notices_->lock);
      notices_->done = true;
      notices_->cv.notify_all();
    }
    if (notifier_.get_id() == std::this_thread::get_id())
      notifier_.detach();  // released from inside a notification: the loop ends by itself
    else if (notifier_.joinable())
      notifier_.join();
    ::close(fd_);
  }

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return platform::E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IVHDiscoveryEngine) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IVHDiscoveryEngine*>(this);
    return S_OK;
  }

  HRESULT StartDiscovery(const VHDiscoveryParameters* p, IVHDiscoveryNotify* sink, int32_t* handle, int32_t* id,
                         VARIANT_BOOL* started) override {
    wire_out w;
    const VHDiscoveryParameters empty;
    const VHDiscoveryParameters& q = p ? *p : empty;
    w.u32(q.SearchFlags);
    w.u32(q.OptionsFlags);
    w.u32(q.ChangeFlags);
    w.str(q.IPAddressRangeXML);
    w.i32(q.NumHops);
    w.i32(q.SearchTimeout);
    w.i32(q.SNMPTimeout);
    w.i32(q.SIPSocket);
    for (const auto& c : q.CommunityStrings) w.str(c);
    for (const auto& c : q.CommunityStringsv2c) w.str(c);
    w.str(q.SNMPv3CredentialXML);
    w.str(q.LoggingDirectory);
    w.str(q.LoggingAppName);
    w.u32(q.LoggingFlags);
    w.i16(q.TempDiscovery);
    w.u32(register_sink(sink));
    wire_in in;
    std::string reply;
    const HRESULT hr = call(DISPID_StartDiscovery, mask({p != nullptr, handle != nullptr, id != nullptr, started != nullptr}),
                            w, reply, in);
    const int32_t h = in.i32(), i = in.i32();
    const VARIANT_BOOL s = in.i16();
    if (in.ok) {
      if (handle) *handle = h;
      if (id) *id = i;
      if (started) *started = s;
    }
    return hr;
  }
  HRESULT IsDiscoveryRunning(const std::string& file, VARIANT_BOOL* running) override {
    wire_out w;
    w.str(file);
    return call_bool(DISPID_IsDiscoveryRunning, w, running);
  }
  HRESULT CancelDiscovery(const std::string& file, VARIANT_BOOL async, VARIANT_BOOL* success) override {
    wire_out w;
    w.str(file);
    w.i16(async);
    return call_bool(DISPID_CancelDiscovery, w, success);
  }
  HRESULT ListActiveDiscoveries(std::string* xml) override { return call_text(DISPID_ListActiveDiscoveries, {}, xml); }
  HRESULT SubscribeToDiscoveryEvents(const std::string& file, IVHDiscoveryNotify* sink, int32_t* handle) override {
    wire_out w;
    w.str(file);
    w.u32(register_sink(sink));
    return call_long(DISPID_SubscribeToDiscoveryEvents, w, handle);
  }
  HRESULT GetChangeEvents(const std::string& file, VARIANT_BOOL flush, std::string* xml) override {
    wire_out w;
    w.str(file);
    w.i16(flush);
    return call_text(DISPID_GetChangeEvents, w, xml);
  }
  HRESULT GetTopologyXML(const std::string& file, std::string* xml) override { return text1(DISPID_GetTopologyXML, file, xml); }
  HRESULT GetNodeList(const std::string& file, std::string* xml) override { return text1(DISPID_GetNodeList, file, xml); }
  HRESULT GetNodeXML(const std::string& file, int32_t node, std::string* xml) override {
    wire_out w;
    w.str(file);
    w.i32(node);
    return call_text(DISPID_GetNodeXML, w, xml);
  }
  HRESULT GetSubnetList(const std::string& file, std::string* xml) override { return text1(DISPID_GetSubnetList, file, xml); }
  HRESULT GetLastError(const std::string& file, int32_t* error) override {
    wire_out w;
    w.str(file);
    return call_long(DISPID_GetLastError, w, error);
  }
  HRESULT DecryptSNMPCredential(const std::string& encoded, std::string* xml) override {
    return text1(DISPID_DecryptSNMPCredential, encoded, xml);
  }
  HRESULT UnsubscribeToDiscoveryEvents(const std::string& file, int32_t handle, VARIANT_BOOL* success) override {
    wire_out w;
    w.str(file);
    w.i32(handle);
    return call_bool(DISPID_UnsubscribeToDiscoveryEvents, w, success);
  }
  HRESULT GetStorageFolderLocation(const std::string& app, std::string* folder) override {
    return text1(DISPID_GetStorageFolderLocation, app, folder);
  }
  HRESULT SetStorageFolderLocation(const std::string& app, const std::string& folder) override {
    wire_out w;
    w.str(app);
    w.str(folder);
    return call_none(DISPID_SetStorageFolderLocation, w);
  }
  HRESULT SetApplicationName(const std::string& name) override {
    wire_out w;
    w.str(name);
    return call_none(DISPID_SetApplicationName, w);
  }
  HRESULT IsMyDiscoveryRunning(VARIANT_BOOL* running) override { return call_bool(DISPID_IsMyDiscoveryRunning, {}, running); }
  HRESULT ListMyActiveDiscoveries(std::string* xml) override { return call_text(DISPID_ListMyActiveDiscoveries, {}, xml); }
  HRESULT CancelMyDiscoveries(VARIANT_BOOL main, VARIANT_BOOL temps, VARIANT_BOOL async, VARIANT_BOOL* success) override {
    wire_out w;
    w.i16(main);
    w.i16(temps);
    w.i16(async);
    return call_bool(DISPID_CancelMyDiscoveries, w, success);
  }
  HRESULT GetOS(int32_t vendor, const std::string& descr, std::string* os) override {
    wire_out w;
    w.i32(vendor);
    w.str(descr);
    return call_text(DISPID_GetOS, w, os);
  }

  // A call by member id alone, for late-bound callers and tests of unknown members.
  HRESULT call_member(uint32_t dispid) {
    std::string reply;
    wire_in in;
    return call(dispid, 0, {}, reply, in);
  }

 private:
  static uint32_t mask(std::initializer_list<bool> present) {
    uint32_t m = 0, bit = 0;
    for (bool p : present) m |= uint32_t(p) << bit++;
    return m;
  }

  HRESULT call(uint32_t dispid, uint32_t out_mask, const wire_out& args, std::string& reply, wire_in& in) {
    std::lock_guard<std::mutex> one_at_a_time(call_lock_);
    {
      std::lock_guard<std::mutex> g(lock_);
      if (dead_) return RPC_E_CONNECTION_LOST;
      answer_.reset();
    }
    wire_out w;
    w.u32(dispid);
    w.u32(out_mask);
    w.bytes += args.bytes;
    if (!send_frame(fd_, 'C', w.bytes)) return RPC_E_CONNECTION_LOST;
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return dead_ || answer_.has_value(); });
    if (!answer_) return RPC_E_CONNECTION_LOST;
    reply = std::move(*answer_);
    answer_.reset();
    in = wire_in{reply};
    const HRESULT hr = in.i32();
    return in.ok ? hr : RPC_E_CONNECTION_LOST;
  }
  HRESULT call_none(uint32_t dispid, const wire_out& args) {
    std::string reply;
    wire_in in;
    return call(dispid, 0, args, reply, in);
  }
  HRESULT call_bool(uint32_t dispid, const wire_out& args, VARIANT_BOOL* out) {
    std::string reply;
    wire_in in;
    const HRESULT hr = call(dispid, out ? 1 : 0, args, reply, in);
    const VARIANT_BOOL v = in.i16();
    if (out && in.ok) *out = v;
    return hr;
  }
  HRESULT call_long(uint32_t dispid, const wire_out& args, int32_t* out) {
    std::string reply;
    wire_in in;
    const HRESULT hr = call(dispid, out ? 1 : 0, args, reply, in);
    const int32_t v = in.i32();
    if (out && in.ok) *out = v;
    return hr;
  }
  HRESULT call_text(uint32_t dispid, const wire_out& args, std::string* out) {
    std::string reply;
    wire_in in;
    const HRESULT hr = call(dispid, out ? 1 : 0, args, reply, in);
    std::string v = in.str();
    if (out && in.ok && platform::SUCCEEDED(hr)) *out = std::move(v);
    return hr;
  }
  HRESULT text1(uint32_t dispid, const std::string& s, std::string* out) {
    wire_out w;
    w.str(s);
    return call_text(dispid, w, out);
  }

  uint32_t register_sink(IVHDiscoveryNotify* sink) {
    if (!sink) return 0;
    auto held = snmplib::query<IVHDiscoveryNotify>(sink);
    if (!held) return 0;
    std::lock_guard<std::mutex> g(notices_->lock);
    const uint32_t id = ++notices_->next_sink;
    notices_->sinks[id] = std::move(held);
    return id;
  }

  void read_loop() {
    for (;;) {
      char kind = 0;
      std::string body;
      if (!recv_frame(fd_, kind, body)) break;
      if (kind == 'R') {
        std::lock_guard<std::mutex> g(lock_);
        answer_ = std::move(body);
        cv_.notify_all();
      } else if (kind == 'N' || kind == 'X') {
        // Sinks run on the notifier thread, in order, so a sink may call the engine back.
        std::lock_guard<std::mutex> g(notices_->lock);
        notices_->queue.push_back({kind, std::move(body)});
        notices_->cv.notify_all();
      }
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      dead_ = true;
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> g(notices_->lock);
    notices_->queue.push_back({'D', {}});
    notices_->cv.notify_all();
  }

  int fd_;
  std::thread reader_;
  std::thread notifier_;
  std::mutex call_lock_;
  std::mutex lock_;  // guards answer_ and dead_
  std::condition_variable cv_;
  std::optional<std::string> answer_;
  bool dead_ = false;
  std::shared_ptr<notice_state> notices_ = std::make_shared<notice_state>();
};

// Connects and activates: S_OK with the descriptor, or the engine's refusal, or -1 for "nobody
// serves the class".
HRESULT connect_engine(const GUID& clsid, int& fd_out) {
  fd_out = -1;
  const std::string path = rpc_socket_path(clsid);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return E_ACCESSDENIED;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return platform::E_OUTOFMEMORY;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  char kind = 0;
  std::string body;
  wire_in in;
  if (!send_frame(fd, 'A', snmplib::guid_text(clsid)) || !recv_frame(fd, kind, body) || kind != 'R') {
    ::close(fd);
    return -1;
  }
  in = wire_in{body};
  const HRESULT hr = in.i32();
  if (!in.ok || hr != S_OK) {
    ::close(fd);
    return in.ok ? hr : -1;
  }
  fd_out = fd;
  return S_OK;
}

bool read_default(const std::string& key, std::string& out) {
  platform::reg_key k;
  platform::reg_value v;
  if (platform::reg_key::open(key, false, k) != 0 || k.query("", v) != 0 || v.type != platform::REG_SZ) return false;
  out = v.data;
  return !out.empty();
}

// Starts the program detached (its own session, reaped by nobody here): the engine outlives the
// client that started it.
bool start_detached(const std::string& command_line) {
  std::vector<std::string> args = platform::split_command_line(command_line);
  if (args.empty()) return false;
  args.push_back("-Embedding");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string root = "KX_PLATFORM_ROOT=" + platform::layer_root();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KX_PLATFORM_ROOT=", 17) != 0) env_text.push_back(*e);
  env_text.push_back(root);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

HRESULT start_server(const GUID& clsid) {
  const std::string clsid_key = "CLSID\\" + snmplib::guid_text(clsid);
  std::string program;
  if (!read_default("HKEY_CURRENT_USER\\Software\\Classes\\" + clsid_key + "\\LocalServer32", program) &&
      !read_default("HKEY_CLASSES_ROOT\\" + clsid_key + "\\LocalServer32", program))
    return platform::REGDB_E_CLASSNOTREG;
  // A LocalService on the class's AppID: the engine runs as that service.
  platform::reg_key app;
  platform::reg_value v;
  if (platform::reg_key::open(std::string("HKEY_CLASSES_ROOT\\AppID\\") + engine_app_id, false, app) == 0 &&
      app.query("LocalService", v) == 0 && v.type == platform::REG_SZ && !v.data.empty()) {
    auto manager = platform::open_service_manager();
    const uint32_t rc = manager ? manager->start(v.data) : platform::ERROR_SERVICE_DOES_NOT_EXIST;
    if (rc && rc != platform::ERROR_SERVICE_ALREADY_RUNNING) return CO_E_SERVER_EXEC_FAILURE;
    return S_OK;
  }
  return start_detached(program) ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace

void set_activation_wait_ms(uint32_t ms) { activation_wait_ms = ms; }

HRESULT CreateDiscoveryInstance(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return platform::E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_VHDiscoveryNotify) {
    auto sink = make_null_notify();
    return sink->QueryInterface(iid, out);
  }
  if (!(clsid == CLSID_VHDiscoveryEngine)) return platform::REGDB_E_CLASSNOTREG;
  int fd = -1;
  HRESULT hr = connect_engine(clsid, fd);
  if (hr == -1) {
    if (HRESULT started = start_server(clsid); started != S_OK) return started;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(activation_wait_ms.load());
    while ((hr = connect_engine(clsid, fd)) == -1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (hr == -1) return CO_E_SERVER_EXEC_FAILURE;
  }
  if (hr != S_OK) return hr;
  auto proxy = snmplib::ref_ptr<engine_proxy>::adopt(new engine_proxy(fd));
  return proxy->QueryInterface(iid, out);
}

HRESULT CallEngineMember(IVHDiscoveryEngine* engine, uint32_t dispid) {
  auto* proxy = dynamic_cast<engine_proxy*>(engine);
  return proxy ? proxy->call_member(dispid) : DISP_E_MEMBERNOTFOUND;
}

}  // namespace vhd
