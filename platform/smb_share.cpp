#include "platform/smb_share.h"

#include <dlfcn.h>
#include <libsmbclient.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/errors.h"

namespace platform {

namespace {

// libsmbclient is loaded at the first SMB call rather than with the program: it brings about a
// hundred of Samba's libraries, and every start of every program of the product (and of each of
// its test processes) would otherwise load them and resolve their symbols, SMB or not.
#define KX_SMBC_CALLS(X)                                                                            \
  X(smbc_new_context) X(smbc_free_context) X(smbc_init_context) X(smbc_setConfiguration)            \
  X(smbc_setOptionProtocols) X(smbc_setDebug) X(smbc_setPort) X(smbc_setTimeout)                    \
  X(smbc_getOptionUserData) X(smbc_setOptionUserData) X(smbc_setFunctionAuthDataWithContext)        \
  X(smbc_setOptionNoAutoAnonymousLogin) X(smbc_setOptionUseKerberos)                                \
  X(smbc_setOptionFallbackAfterKerberos) X(smbc_getFunctionOpendir) X(smbc_getFunctionReaddir)      \
  X(smbc_getFunctionClosedir) X(smbc_getFunctionStatVFS)

struct smbc_calls {
#define KX_SMBC_FIELD(name) decltype(&::name) name = nullptr;
  KX_SMBC_CALLS(KX_SMBC_FIELD)
#undef KX_SMBC_FIELD
};

// The library's calls, or null when it cannot be loaded (said once on standard error, which a
// service's runtime log keeps).
const smbc_calls* smbc() {
  static const smbc_calls* calls = [] () -> const smbc_calls* {
    void* lib = ::dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
    const char* why = lib ? nullptr : ::dlerror();
    static smbc_calls c;
#define KX_SMBC_LOAD(name)                                                       \
    if (lib && !(c.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)))) why = #name " is missing";
    KX_SMBC_CALLS(KX_SMBC_LOAD)
#undef KX_SMBC_LOAD
    if (!why) return &c;
    std::fprintf(stderr, "SMB is not available: libsmbclient.so.0 cannot be used (%s)\n", why);
    return nullptr;
  }();
  return calls;
}

std::atomic<uint16_t> g_port{445};
std::string g_client_config;  // guarded by g_context_lock
bool g_browsed = false;       // guarded by g_context_lock: a browse set the dialects

// The dialect range the client's configuration asks for: "client min protocol" and "client max
// protocol" of its [global] section, Samba's defaults where it names none. Parameter names are
// compared as Samba does, without blanks and letter case.
struct dialect_range {
  std::string min = "SMB2_02", max = "SMB3";
};

std::string squeezed_lower(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

dialect_range configured_dialects(const std::string& path) {
  dialect_range r;
  std::ifstream in(path.empty() ? "/etc/samba/smb.conf" : path);
  bool global = true;  // lines before any section belong to [global]
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      global = squeezed_lower(line.substr(1, line.find(']') - 1)) == "global";
      continue;
    }
    const size_t eq = line.find('=');
    if (!global || eq == std::string::npos) continue;
    const std::string key = squeezed_lower(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    if (value.empty()) continue;
    if (key == "clientminprotocol") r.min = value;
    else if (key == "clientmaxprotocol") r.max = value;
  }
  return r;
}

dialect_range g_dialects;  // guarded by g_context_lock: what the configuration asks for
bool g_dialects_read = false;
// Making and freeing a client context touch the library's process-wide configuration and logging
// state; the exchanges themselves use only their own context.
std::mutex g_context_lock;
// One call into the library at a time: its stack frames are shared by every thread (Debian's build
// exports no thread interface), and contexts used at once on several threads free each other's
// memory. Taken before g_context_lock.
std::mutex g_call_lock;

void copy_field(char* to, int size, const std::string& from) {
  if (size <= 0) return;
  const size_t n = std::min(from.size(), size_t(size - 1));
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

void give_login(SMBCCTX* c, const char*, const char*, char* workgroup, int wglen, char* user, int userlen,
                char* password, int pwlen) {
  const auto* login = static_cast<const smb_login*>(smbc()->smbc_getOptionUserData(c));
  if (!login) return;
  if (!login->domain.empty() && login->domain != ".") copy_field(workgroup, wglen, login->domain);
  copy_field(user, userlen, login->user);
  copy_field(password, pwlen, login->password);
}

struct context_free {
  void operator()(SMBCCTX* c) const {
    std::lock_guard<std::mutex> hold(g_context_lock);
    smbc()->smbc_free_context(c, 1);
  }
};
using context_ptr = std::unique_ptr<SMBCCTX, context_free>;

context_ptr make_context(const smb_login& login, uint32_t timeout_ms, bool browse = false) {
  if (!smbc()) {
    errno = ENOSYS;  // the library is missing: said once by smbc()
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(g_context_lock);
  context_ptr c(smbc()->smbc_new_context());
  if (!c) return nullptr;
  if (!g_client_config.empty()) smbc()->smbc_setConfiguration(c.get(), g_client_config.c_str());
  // The dialect setting is the library's own global one and outlives the configuration file: a
  // browse leaves it set for the next context, which gets the configured range back.
  if (!g_dialects_read) {
    g_dialects = configured_dialects(g_client_config);
    g_dialects_read = true;
  }
  if (browse) smbc()->smbc_setOptionProtocols(c.get(), "NT1", "NT1");
  else if (g_browsed) smbc()->smbc_setOptionProtocols(c.get(), g_dialects.min.c_str(), g_dialects.max.c_str());
  g_browsed = g_browsed || browse;
  smbc()->smbc_setDebug(c.get(), 0);
  smbc()->smbc_setPort(c.get(), g_port.load());
  smbc()->smbc_setTimeout(c.get(), int(timeout_ms == 0 ? 20000 : timeout_ms));
  smbc()->smbc_setOptionUserData(c.get(), const_cast<smb_login*>(&login));
  smbc()->smbc_setFunctionAuthDataWithContext(c.get(), give_login);
  // A named login that fails must not silently become an anonymous session.
  smbc()->smbc_setOptionNoAutoAnonymousLogin(c.get(), login.user.empty() ? 0 : 1);
  smbc()->smbc_setOptionUseKerberos(c.get(), 0);
  smbc()->smbc_setOptionFallbackAfterKerberos(c.get(), 1);
  if (!smbc()->smbc_init_context(c.get())) {
    hold.unlock();  // the deleter takes the lock itself
    return nullptr;
  }
  return c;
}

uint32_t error_of(int err, bool share_named) {
  switch (err) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV: return share_named ? ERROR_BAD_NET_NAME : ERROR_BAD_NETPATH;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case EPIPE: return ERROR_BAD_NETPATH;  // the host dropped the session
    default: return win32_from_errno(err);
  }
}

std::string url_of(const std::string& host, const std::string& share) {
  std::string url = "smb://" + host + "/";
  if (!share.empty()) url += share + "/";
  return url;
}

}  // namespace

smb_login::~smb_login() {
  volatile char* p = password.data();
  for (size_t i = 0; i < password.size(); ++i) p[i] = char(0xFF);
}

void smb_set_port(uint16_t port) { g_port = port == 0 ? 445 : port; }

void smb_set_client_config(std::string path) {
  std::lock_guard<std::mutex> hold(g_context_lock);
  g_client_config = std::move(path);
  g_dialects_read = false;
}

std::string smb_client_config() {
  std::lock_guard<std::mutex> hold(g_context_lock);
  return g_client_config;
}

namespace {

// The entries of one kind of a browse URL ("smb://" or "smb://WORKGROUP/").
uint32_t list_browse(const std::string& url, unsigned kind, const smb_login& login, uint32_t timeout_ms,
                     std::vector<smb_browse_entry>& out) {
  out.clear();
  std::lock_guard<std::mutex> one(g_call_lock);
  context_ptr c = make_context(login, timeout_ms, true);
  if (!c) return win32_from_errno(errno ? errno : ENOMEM);
  errno = 0;
  SMBCFILE* dir = smbc()->smbc_getFunctionOpendir(c.get())(c.get(), url.c_str());
  if (!dir) return error_of(errno ? errno : EIO, false);
  while (smbc_dirent* e = smbc()->smbc_getFunctionReaddir(c.get())(c.get(), dir)) {
    if (e->smbc_type != kind) continue;
    smb_browse_entry b;
    b.name.assign(e->name, ::strnlen(e->name, e->namelen ? e->namelen : std::strlen(e->name)));
    if (e->comment && e->commentlen > 0) b.comment.assign(e->comment, ::strnlen(e->comment, e->commentlen));
    if (!b.name.empty()) out.push_back(std::move(b));
  }
  smbc()->smbc_getFunctionClosedir(c.get())(c.get(), dir);
  return 0;
}

}  // namespace

uint32_t smb_list_workgroups(const smb_login& login, uint32_t timeout_ms, std::vector<smb_browse_entry>& out) {
  return list_browse("smb://", SMBC_WORKGROUP, login, timeout_ms, out);
}

uint32_t smb_list_servers(const std::string& workgroup, const smb_login& login, uint32_t timeout_ms,
                          std::vector<smb_browse_entry>& out) {
  if (workgroup.empty() || workgroup.find_first_of("/\\") != std::string::npos) {
    out.clear();
    return ERROR_BAD_NETPATH;
  }
  return list_browse("smb://" + workgroup + "/", SMBC_SERVER, login, timeout_ms, out);
}
uint16_t smb_port() { return g_port.load(); }

uint32_t smb_list_shares(const std::string& host, const smb_login& login, uint32_t timeout_ms,
                         std::vector<smb_share>& out) {
  out.clear();
  std::lock_guard<std::mutex> one(g_call_lock);
  context_ptr c = make_context(login, timeout_ms);
  if (!c) return win32_from_errno(errno ? errno : ENOMEM);
  const std::string url = url_of(host, "");
  errno = 0;
  SMBCFILE* dir = smbc()->smbc_getFunctionOpendir(c.get())(c.get(), url.c_str());
  if (!dir) return error_of(errno ? errno : EIO, false);
  while (smbc_dirent* e = smbc()->smbc_getFunctionReaddir(c.get())(c.get(), dir)) {
    smb_share s;
    s.name.assign(e->name, ::strnlen(e->name, e->namelen ? e->namelen : std::strlen(e->name)));
    if (e->comment && e->commentlen > 0) s.remark.assign(e->comment, ::strnlen(e->comment, e->commentlen));
    switch (e->smbc_type) {
      case SMBC_FILE_SHARE: s.type = !s.name.empty() && s.name.back() == '$' ? STYPE_SPECIAL : STYPE_DISKTREE; break;
      case SMBC_PRINTER_SHARE: s.type = STYPE_PRINTQ; break;
      case SMBC_COMMS_SHARE: s.type = STYPE_DEVICE; break;
      case SMBC_IPC_SHARE: s.type = STYPE_IPC; break;
      default: continue;  // workgroups, servers and files are no shares
    }
    out.push_back(std::move(s));
  }
  smbc()->smbc_getFunctionClosedir(c.get())(c.get(), dir);
  return 0;
}

uint32_t smb_share_free_space(const std::string& host, const std::string& share, const smb_login& login,
                              uint32_t timeout_ms, disk_free_space& out) {
  out = {};
  std::lock_guard<std::mutex> one(g_call_lock);
  context_ptr c = make_context(login, timeout_ms);
  if (!c) return win32_from_errno(errno ? errno : ENOMEM);
  std::string url = url_of(host, share);
  struct statvfs st {};
  errno = 0;
  if (smbc()->smbc_getFunctionStatVFS(c.get())(c.get(), url.data(), &st) != 0) return error_of(errno ? errno : EIO, true);
  // libsmbclient reports sectors per unit in f_bsize and bytes per sector in f_frsize.
  const uint64_t block = uint64_t(st.f_bsize) * uint64_t(st.f_frsize == 0 ? 1 : st.f_frsize);
  out.caller_free = uint64_t(st.f_bavail) * block;
  out.total = uint64_t(st.f_blocks) * block;
  out.total_free = uint64_t(st.f_bfree) * block;
  return 0;
}

}  // namespace platform
