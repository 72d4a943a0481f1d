#include "discoveryengine/engine_server.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "discoveryengine/engine.h"
#include "discoveryengine/engine_wire.h"
#include "platform/errors.h"
#include "platform/message_queue.h"
#include "platform/waitable.h"

namespace vhd {

using platform::HRESULT;

namespace {

// The connection as its remote sinks know it: they may outlive it inside discovery records. Sends
// never block: what the peer has not taken yet waits in `out`, which the serving loop drains as the
// socket takes it; a peer that reads nothing while the output passes max_frame loses the connection,
// so neither a stalled reader nor the memory it holds stops the engine's other clients.
struct link {
  std::mutex lock;  // guards fd, alive, out and sent
  int fd = -1;
  bool alive = true;
  std::string out;
  size_t sent = 0;                    // of out
  std::atomic<bool> overrun{false};  // ended for output the peer left untaken

  bool send(char kind, const std::string& body) {
    std::lock_guard<std::mutex> g(lock);
    if (!alive) return false;
    const std::string frame = frame_bytes(kind, body);
    if (frame.empty() || (out.size() > sent && out.size() - sent + frame.size() > max_frame)) {
      overrun = !frame.empty();
      end_locked();
      return false;
    }
    out += frame;
    flush_locked();
    return alive;
  }
  // Sends what the socket takes now; false when the link has ended.
  bool flush() {
    std::lock_guard<std::mutex> g(lock);
    if (alive) flush_locked();
    return alive;
  }
  bool waiting() {
    std::lock_guard<std::mutex> g(lock);
    return alive && out.size() > sent;
  }

 private:
  void flush_locked() {
    while (out.size() > sent) {
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        end_locked();
        return;
      }
    }
    if (sent == out.size() || sent > (1u << 20)) {
      out.erase(0, sent);
      sent = 0;
    }
  }
  void end_locked() {
    alive = false;
    out.clear();
    sent = 0;
    ::shutdown(fd, SHUT_RDWR);  // the loop sees the end and releases the engine
  }
};

class remote_sink final : public IVHDiscoveryNotify {
  SNMPLIB_REFCOUNTED
 public:
  remote_sink(std::shared_ptr<link> l, uint32_t id) : link_(std::move(l)), id_(id) {}
  ~remote_sink() override {
    wire_out w;
    w.u32(id_);
    link_->send('X', w.bytes);
  }
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return platform::E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IVHDiscoveryNotify) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IVHDiscoveryNotify*>(this);
    return platform::S_OK;
  }
  HRESULT ProgressUpdate(const std::string& file, const std::string& xml, int32_t id) override {
    wire_out w = head(DISPID_ProgressUpdate);
    w.str(file);
    w.str(xml);
    w.i32(id);
    return post(w);
  }
  HRESULT Complete(const std::string& file, const std::string& xml, int32_t id) override {
    wire_out w = head(DISPID_Complete);
    w.str(file);
    w.str(xml);
    w.i32(id);
    return post(w);
  }
  HRESULT Cancelled(const std::string& file, int32_t id) override {
    wire_out w = head(DISPID_Cancelled);
    w.str(file);
    w.i32(id);
    return post(w);
  }
  HRESULT ShuttingDown() override { return post(head(DISPID_ShuttingDown)); }

 private:
  wire_out head(uint32_t dispid) const {
    wire_out w;
    w.u32(id_);
    w.u32(dispid);
    return w;
  }
  HRESULT post(const wire_out& w) { return link_->send('N', w.bytes) ? platform::S_OK : RPC_E_CONNECTION_LOST; }
  std::shared_ptr<link> link_;
  uint32_t id_;
};

// Why connections were refused. Each kind is logged once, and its repeats as one count per
// refusal_interval: a peer retrying in a loop, or a flood, writes no line per connection.
enum class refusal { stranger, bad_frame, unknown_class, no_activation, slots_full, unread, kinds };
const char* const refusal_text[] = {
    "its peer runs under another account",
    "it sent bytes that are not a frame of the engine's",
    "it asked for a class this engine does not serve",
    "it sent no activation within 10 s",
    "every connection slot was taken by clients",
    "it left more answers unread than a frame may hold",
};
constexpr auto refusal_interval = std::chrono::seconds(60);

void log_line(const char* format, const char* why, unsigned long long n) {
  CInfoLogger& log = engine_globals().module_log;
  log.ReadSettings();
  log.Log(8, format, why, n);
}

struct refusal_log {
  struct spell {
    std::chrono::steady_clock::time_point logged;
    unsigned long long more = 0;
    bool open = false;
  };
  spell spells[size_t(refusal::kinds)];

  void note(refusal r) {
    spell& s = spells[size_t(r)];
    if (s.open) {
      ++s.more;
      return;
    }
    s = {std::chrono::steady_clock::now(), 0, true};
    log_line("Engine connection refused: %s (further refusals of this kind are counted for %llu s)\r\n",
             refusal_text[size_t(r)], static_cast<unsigned long long>(refusal_interval.count()));
  }
  // Spells whose interval ran out: their count, or their end when nothing more was refused.
  void tend() {
    const auto now = std::chrono::steady_clock::now();
    for (size_t k = 0; k < size_t(refusal::kinds); ++k) {
      spell& s = spells[k];
      if (!s.open || now - s.logged < refusal_interval) continue;
      if (s.more == 0) {
        s.open = false;
        continue;
      }
      log_line("Engine connections refused: %s, %llu more times\r\n", refusal_text[k], s.more);
      s = {now, 0, true};
    }
  }
};

// A connection is pending until its activation frame, which must come within activation_wait; the
// frames of either state are gathered from non-blocking reads, so a peer that sends half a frame, or
// a length far beyond its data, holds only its own slot.
constexpr auto activation_wait = std::chrono::seconds(10);
// An activation names a class: a longer frame is refused before its body arrives, so pending
// connections buffer next to nothing.
constexpr uint32_t activation_max = 256;
// The loop waits on the listener, the message queue and every connection at once.
constexpr size_t connection_slots = platform::MAXIMUM_WAIT_OBJECTS - 2;

struct connection {
  std::shared_ptr<link> l = std::make_shared<link>();
  std::unique_ptr<platform::fd_waitable> readable;  // POLLIN
  std::unique_ptr<platform::fd_waitable> either;    // POLLIN | POLLOUT, while output waits
  snmplib::ref_ptr<IVHDiscoveryEngine> engine;
  bool activated = false;
  bool ours = false;  // the peer runs under this process's account
  std::chrono::steady_clock::time_point accepted;
  std::string in;  // bytes of frames not yet whole
};

snmplib::ref_ptr<IVHDiscoveryNotify> sink_for(const std::shared_ptr<link>& l, uint32_t id) {
  if (!id) return {};
  return snmplib::ref_ptr<IVHDiscoveryNotify>::adopt(new remote_sink(l, id));
}

// Runs one call on the engine; the answer is the HRESULT and then every out value.
wire_out run_call(IVHDiscoveryEngine& e, const std::shared_ptr<link>& l, uint32_t dispid, uint32_t mask, wire_in& in) {
  wire_out out;
  auto has = [mask](int bit) { return (mask >> bit) & 1u; };
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  std::string s1, s2;
  int32_t n1 = 0, n2 = 0;
  VARIANT_BOOL b = 0;
  wire_out values;
  switch (dispid) {
    case DISPID_StartDiscovery: {
      VHDiscoveryParameters p;
      p.SearchFlags = in.u32();
      p.OptionsFlags = in.u32();
      p.ChangeFlags = in.u32();
      p.IPAddressRangeXML = in.str();
      p.NumHops = in.i32();
      p.SearchTimeout = in.i32();
      p.SNMPTimeout = in.i32();
      p.SIPSocket = in.i32();
      for (auto& c : p.CommunityStrings) c = in.str();
      for (auto& c : p.CommunityStringsv2c) c = in.str();
      p.SNMPv3CredentialXML = in.str();
      p.LoggingDirectory = in.str();
      p.LoggingAppName = in.str();
      p.LoggingFlags = in.u32();
      p.TempDiscovery = in.i16();
      const uint32_t sink_id = in.u32();
      if (!in.ok) break;
      auto sink = sink_for(l, sink_id);
      hr = e.StartDiscovery(has(0) ? &p : nullptr, sink.get(), has(1) ? &n1 : nullptr, has(2) ? &n2 : nullptr,
                            has(3) ? &b : nullptr);
      values.i32(n1);
      values.i32(n2);
      values.i16(b);
      break;
    }
    case DISPID_IsDiscoveryRunning:
      s1 = in.str();
      if (!in.ok) break;
      hr = e.IsDiscoveryRunning(s1, has(0) ? &b : nullptr);
      values.i16(b);
      break;
    case DISPID_CancelDiscovery: {
      s1 = in.str();
      const VARIANT_BOOL async = in.i16();
      if (!in.ok) break;
      hr = e.CancelDiscovery(s1, async, has(0) ? &b : nullptr);
      values.i16(b);
      break;
    }
    case DISPID_ListActiveDiscoveries:
      hr = e.ListActiveDiscoveries(has(0) ? &s2 : nullptr);
      values.str(s2);
      break;
    case DISPID_SubscribeToDiscoveryEvents: {
      s1 = in.str();
      const uint32_t sink_id = in.u32();
      if (!in.ok) break;
      auto sink = sink_for(l, sink_id);
      hr = e.SubscribeToDiscoveryEvents(s1, sink.get(), has(0) ? &n1 : nullptr);
      values.i32(n1);
      break;
    }
    case DISPID_GetChangeEvents: {
      s1 = in.str();
      const VARIANT_BOOL flush = in.i16();
      if (!in.ok) break;
      hr = e.GetChangeEvents(s1, flush, has(0) ? &s2 : nullptr);
      values.str(s2);
      break;
    }
    case DISPID_GetTopologyXML:
    case DISPID_GetNodeList:
    case DISPID_GetSubnetList:
    case DISPID_DecryptSNMPCredential:
    case DISPID_GetStorageFolderLocation:
      s1 = in.str();
      if (!in.ok) break;
      {
        std::string* o = has(0) ? &s2 : nullptr;
        hr = dispid == DISPID_GetTopologyXML          ? e.GetTopologyXML(s1, o)
             : dispid == DISPID_GetNodeList           ? e.GetNodeList(s1, o)
             : dispid == DISPID_GetSubnetList         ? e.GetSubnetList(s1, o)
             : dispid == DISPID_DecryptSNMPCredential ? e.DecryptSNMPCredential(s1, o)
                                                      : e.GetStorageFolderLocation(s1, o);
      }
      values.str(s2);
      break;
    case DISPID_GetNodeXML:
      s1 = in.str();
      n1 = in.i32();
      if (!in.ok) break;
      hr = e.GetNodeXML(s1, n1, has(0) ? &s2 : nullptr);
      values.str(s2);
      break;
    case DISPID_GetLastError:
      s1 = in.str();
      if (!in.ok) break;
      hr = e.GetLastError(s1, has(0) ? &n1 : nullptr);
      values.i32(n1);
      break;
    case DISPID_UnsubscribeToDiscoveryEvents:
      s1 = in.str();
      n1 = in.i32();
      if (!in.ok) break;
      hr = e.UnsubscribeToDiscoveryEvents(s1, n1, has(0) ? &b : nullptr);
      values.i16(b);
      break;
    case DISPID_SetStorageFolderLocation:
      s1 = in.str();
      s2 = in.str();
      if (!in.ok) break;
      hr = e.SetStorageFolderLocation(s1, s2);
      break;
    case DISPID_SetApplicationName:
      s1 = in.str();
      if (!in.ok) break;
      hr = e.SetApplicationName(s1);
      break;
    case DISPID_IsMyDiscoveryRunning:
      hr = e.IsMyDiscoveryRunning(has(0) ? &b : nullptr);
      values.i16(b);
      break;
    case DISPID_ListMyActiveDiscoveries:
      hr = e.ListMyActiveDiscoveries(has(0) ? &s2 : nullptr);
      values.str(s2);
      break;
    case DISPID_CancelMyDiscoveries: {
      const VARIANT_BOOL main = in.i16(), temps = in.i16(), async = in.i16();
      if (!in.ok) break;
      hr = e.CancelMyDiscoveries(main, temps, async, has(0) ? &b : nullptr);
      values.i16(b);
      break;
    }
    case DISPID_GetOS:
      n1 = in.i32();
      s1 = in.str();
      if (!in.ok) break;
      hr = e.GetOS(n1, s1, has(0) ? &s2 : nullptr);
      values.str(s2);
      break;
    default:
      break;
  }
  if (!in.ok) hr = platform::E_INVALIDARG;
  out.i32(hr);
  out.bytes += values.bytes;
  return out;
}

}  // namespace

struct engine_server::impl {
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_path;
  std::unique_ptr<platform::fd_waitable> listener;
  std::vector<std::unique_ptr<connection>> conns;
  refusal_log refusals;

  void drop(size_t i) {
    std::unique_ptr<connection> c = std::move(conns[i]);
    if (c->l->overrun) refusals.note(refusal::unread);
    conns.erase(conns.begin() + long(i));
    {
      std::lock_guard<std::mutex> g(c->l->lock);
      c->l->alive = false;
      ::close(c->l->fd);
      c->l->fd = -1;
    }
    c->engine.reset();  // may end the engine, on this thread
  }

  bool any_activated() const {
    for (const auto& c : conns)
      if (c->activated) return true;
    return false;
  }

  // A refusal in place of the activation's answer; the connection then ends.
  static void refuse(int fd, HRESULT hr) {
    wire_out answer;
    answer.i32(hr);
    const std::string frame = frame_bytes('R', answer.bytes);
    [[maybe_unused]] const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void accept_one() {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Every slot taken: the oldest connection still to activate makes room, so that silent
    // connections cannot keep a client out; with none, the newcomer is refused.
    if (conns.size() >= connection_slots) {
      size_t oldest = conns.size();
      for (size_t i = 0; i < conns.size(); ++i)
        if (!conns[i]->activated && (oldest == conns.size() || conns[i]->accepted < conns[oldest]->accepted)) oldest = i;
      if (oldest == conns.size()) {
        refusals.note(refusal::slots_full);
        refuse(fd, platform::E_OUTOFMEMORY);
        ::close(fd);
        return;
      }
      refusals.note(refusal::no_activation);
      drop(oldest);
    }
    auto c = std::make_unique<connection>();
    c->l->fd = fd;
    ucred peer{};
    socklen_t len = sizeof peer;
    c->ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
    c->accepted = std::chrono::steady_clock::now();
    c->readable = std::make_unique<platform::fd_waitable>(fd);
    c->either = std::make_unique<platform::fd_waitable>(fd, short(POLLIN | POLLOUT));
    conns.push_back(std::move(c));
  }

  // The activation frame of pending connection i: false when the connection ended.
  bool activate(size_t i, char kind, const std::string& body) {
    connection& c = *conns[i];
    if (kind != 'A') {
      refusals.note(refusal::bad_frame);
      return false;
    }
    const bool known = body == snmplib::guid_text(CLSID_VHDiscoveryEngine);
    if (!c.ours || !known) {
      refusals.note(!c.ours ? refusal::stranger : refusal::unknown_class);
      refuse(c.l->fd, !c.ours ? E_ACCESSDENIED : platform::REGDB_E_CLASSNOTREG);
      return false;
    }
    c.engine = CreateEngine();
    c.activated = true;
    wire_out answer;
    answer.i32(platform::S_OK);
    return c.l->send('R', answer.bytes);
  }

  // One call frame of activated connection i.
  bool call(size_t i, char kind, const std::string& body) {
    connection& c = *conns[i];
    wire_in in{body};
    const uint32_t dispid = in.u32();
    const uint32_t mask = in.u32();
    if (kind != 'C' || !in.ok) {
      refusals.note(refusal::bad_frame);
      return false;
    }
    // The call may dispatch messages (a synchronous cancel) that end other connections' engines,
    // never this one: it is held here.
    std::shared_ptr<link> l = c.l;
    snmplib::ref_ptr<IVHDiscoveryEngine> engine = c.engine;
    const wire_out answer = run_call(*engine, l, dispid, mask, in);
    l->send('R', answer.bytes);
    return true;
  }

  // Connection i is ready: waiting output goes first, then what has arrived, frame by frame.
  void serve(size_t i) {
    connection& c = *conns[i];
    if (!c.l->flush()) return drop(i);
    const size_t had = c.in.size();
    c.in.resize(had + 65536);
    ssize_t n;
    do n = ::recv(c.l->fd, c.in.data() + had, 65536, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    c.in.resize(had + size_t(n > 0 ? n : 0));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return drop(i);
    std::string_view rest(c.in);
    char kind = 0;
    std::string body;
    for (int got; (got = take_frame(rest, kind, body, conns[i]->activated ? max_frame : activation_max)) != 0;) {
      if (got < 0) {
        refusals.note(refusal::bad_frame);
        return drop(i);
      }
      const bool kept = conns[i]->activated ? call(i, kind, body) : activate(i, kind, body);
      if (!kept) return drop(i);
    }
    c.in.erase(0, c.in.size() - rest.size());
  }

  // Pending connections past their time end; the waitable of each connection, with POLLOUT while
  // its output waits.
  void tend(std::vector<platform::waitable*>& objects) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = conns.size(); i-- > 0;) {
      if (!conns[i]->activated && now - conns[i]->accepted > activation_wait) {
        refusals.note(refusal::no_activation);
        drop(i);
      }
    }
    refusals.tend();
    for (auto& c : conns) objects.push_back(c->l->waiting() ? c->either.get() : c->readable.get());
  }
};

engine_server::engine_server() : impl_(std::make_unique<impl>()) {}
engine_server::~engine_server() { close(); }

uint32_t engine_server::open() {
  std::string folder;
  if (uint32_t rc = rpc_folder(folder)) return rc;
  const std::string path = rpc_socket_path(CLSID_VHDiscoveryEngine);
  const std::string lock_path = path + ".lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return platform::win32_from_errno(errno);
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return platform::ERROR_ALREADY_EXISTS;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    ::close(lock_fd);
    return platform::ERROR_FILENAME_EXCED_RANGE;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());  // a socket left by an ended engine: the lock says none serves it
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const mode_t old = ::umask(0177);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(fd, 16) != 0) {
    const uint32_t rc = platform::win32_from_errno(errno);
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return rc;
  }
  impl_->lock_fd = lock_fd;
  impl_->listen_fd = fd;
  impl_->socket_path = path;
  impl_->listener = std::make_unique<platform::fd_waitable>(fd);
  return 0;
}

void engine_server::run(const std::function<bool()>& quit, uint32_t idle_ms) {
  const auto started = std::chrono::steady_clock::now();
  bool any_engine = false;
  while (!quit()) {
    std::vector<platform::waitable*> objects;
    if (impl_->listener) objects.push_back(impl_->listener.get());
    impl_->tend(objects);
    const uint32_t r = platform::wait_for_messages_or(std::span<platform::waitable* const>(objects), 200);
    if (r == platform::WAIT_OBJECT_0 + objects.size()) {
      platform::dispatch_pending_messages();
    } else if (impl_->listener && r == platform::WAIT_OBJECT_0) {
      impl_->accept_one();
    } else if (r != platform::WAIT_TIMEOUT && r != platform::WAIT_FAILED) {
      const size_t i = r - platform::WAIT_OBJECT_0 - (impl_->listener ? 1 : 0);
      if (i < impl_->conns.size()) impl_->serve(i);
      any_engine = any_engine || impl_->any_activated();
    }
    if (!any_engine && idle_ms && engine_globals().lock_count == 0 &&
        std::chrono::steady_clock::now() - started > std::chrono::milliseconds(idle_ms))
      return;
  }
}

void engine_server::close() {
  if (impl_->listen_fd >= 0) {
    ::unlink(impl_->socket_path.c_str());
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
    impl_->listener.reset();
  }
  while (!impl_->conns.empty()) impl_->drop(impl_->conns.size() - 1);
  if (impl_->lock_fd >= 0) {
    ::close(impl_->lock_fd);
    impl_->lock_fd = -1;
  }
}

size_t engine_server::connections() const {
  size_t n = 0;
  for (const auto& c : impl_->conns) n += c->activated ? 1 : 0;
  return n;
}

}  // namespace vhd
