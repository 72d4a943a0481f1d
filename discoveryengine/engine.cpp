// The engine object: construction, names and folders, status queries and topology queries.
#include "discoveryengine/engine.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "discoveryengine/engine_names.h"
#include "discoveryengine/os_names.h"
#include "platform/ascii.h"
#include "platform/paths.h"

namespace vhd {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_POINTER;
using platform::S_OK;

engine_process& engine_globals() {
  static engine_process p;
  return p;
}

snmplib::ref_ptr<IVHDiscoveryEngine> CreateEngine() {
  return snmplib::ref_ptr<IVHDiscoveryEngine>::adopt(new CVHDiscoveryEngine);
}

size_t PostShutdownToEngines() {
  engine_process& g = engine_globals();
  std::lock_guard<std::mutex> lock(g.instances_lock);
  size_t n = 0;
  for (CVHDiscoveryEngine* e : g.instances)
    if (platform::post_message(e->window(), WM_SERVICE_STOPPING, 0, nullptr, nullptr)) ++n;
  return n;
}

CVHDiscoveryEngine::CVHDiscoveryEngine() {
  engine_process& g = engine_globals();
  ++g.lock_count;
  g.engine_log.ReadSettings();
  window_ = platform::message_window::create(
      [this](uint32_t message, uintptr_t, void* payload) { on_message(message, payload); });
  if (window_) {
    std::lock_guard<std::mutex> lock(g.instances_lock);
    g.instances.push_back(this);
  } else {
    g.engine_log.Log(4, "Error Creating Window (%d)\r\n", int(platform::last_error()));
  }
}

CVHDiscoveryEngine::~CVHDiscoveryEngine() {
  engine_process& g = engine_globals();
  window_.reset();
  remove_from_instances();
  if (--g.lock_count == 0 && g.on_last_release) g.on_last_release();
}

void CVHDiscoveryEngine::remove_from_instances() {
  engine_process& g = engine_globals();
  std::lock_guard<std::mutex> lock(g.instances_lock);
  g.instances.erase(std::remove(g.instances.begin(), g.instances.end(), this), g.instances.end());
}

HRESULT CVHDiscoveryEngine::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IVHDiscoveryEngine || iid == snmplib::IID_IUnknown) {
    AddRef();
    *out = static_cast<IVHDiscoveryEngine*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

bool CVHDiscoveryEngine::resolve(const std::string& name, std::string& path) {
  path = name.empty() ? MakeDiscoveryFilename(application_, false) : name;
  if (!path.empty()) return true;
  last_error_ = VHDE_NO_APPLICATION_SET;
  return false;
}

// ---- names and folders ----

HRESULT CVHDiscoveryEngine::SetApplicationName(const std::string& ApplicationName) {
  application_ = SanitizeApplicationName(ApplicationName);
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetStorageFolderLocation(const std::string& Application, std::string* FolderLocation) {
  if (FolderLocation) *FolderLocation = GetFolderForApplication(Application);
  return S_OK;
}

HRESULT CVHDiscoveryEngine::SetStorageFolderLocation(const std::string& Application, const std::string& FolderLocation) {
  WriteFolderLocation(Application, FolderLocation);  // S_OK whatever the write's outcome
  return S_OK;
}

// ---- status queries ----

bool IsKeyActive(const std::string& path) {
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  if (path.empty()) return false;
  std::lock_guard<std::mutex> lock(g.active_lock);
  return g.active.count(DiscoveryKey(path)) != 0;
}

std::vector<std::string> ListActiveDiscoveriesInt() {
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  std::lock_guard<std::mutex> lock(g.active_lock);
  g.engine_log.Log(1, "ListActiveDiscoveriesInt : CollectionCount: %d\r\n", int(g.active.size()));
  std::vector<std::string> keys;
  for (const auto& [key, record] : g.active) keys.push_back(key);
  return keys;
}

namespace {
std::string list_text(const std::vector<std::string>& keys) {
  std::string out = "<ActiveDiscoveries>\r\n";
  for (const std::string& k : keys) out += "<ActiveDiscovery>" + k + "</ActiveDiscovery>\r\n";
  return out + "</ActiveDiscoveries>";
}
}  // namespace

HRESULT CVHDiscoveryEngine::IsDiscoveryRunning(const std::string& DiscoveryFilename, VARIANT_BOOL* IsRunning) {
  if (!IsRunning || DiscoveryFilename.empty()) return E_INVALIDARG;
  engine_globals().engine_log.ReadSettings();
  *IsRunning = IsKeyActive(DiscoveryFilename) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CVHDiscoveryEngine::IsMyDiscoveryRunning(VARIANT_BOOL* IsRunning) {
  if (!IsRunning) return E_INVALIDARG;
  *IsRunning = IsKeyActive(MakeDiscoveryFilename(application_, false)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CVHDiscoveryEngine::ListActiveDiscoveries(std::string* DiscoveryListXML) {
  if (!DiscoveryListXML) return E_INVALIDARG;
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  size_t count;
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    count = g.active.size();
  }
  g.engine_log.Log(1, "(Inst: 0x%x) ListActiveDiscoveries Collection Count: %d\r\n",
                   unsigned(reinterpret_cast<uintptr_t>(this)), int(count));
  DiscoveryListXML->clear();
  if (count == 0) return S_OK;
  *DiscoveryListXML = list_text(ListActiveDiscoveriesInt());
  g.engine_log.Log(1, "ListActiveDiscoveries: \r\n%s\r\n", DiscoveryListXML->c_str());
  return S_OK;
}

HRESULT CVHDiscoveryEngine::ListMyActiveDiscoveries(std::string* ActiveDiscoveries) {
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  if (!ActiveDiscoveries) return E_INVALIDARG;
  ActiveDiscoveries->clear();
  if (application_.empty()) return S_OK;
  const std::vector<std::string> keys = ListActiveDiscoveriesInt();
  if (keys.empty()) return S_OK;
  const std::string main = "\\" + DiscoveryKey(application_) + ".dat";
  const std::string temp = "\\" + DiscoveryKey(application_) + "{";
  std::vector<std::string> mine;
  for (const std::string& k : keys)
    if (k.find(main) != std::string::npos || k.find(temp) != std::string::npos) mine.push_back(k);
  const std::string text = list_text(mine);
  g.engine_log.Log(1, "ListMyActiveDiscoveries: \r\n%s\r\n", text.c_str());
  if (!mine.empty()) *ActiveDiscoveries = text;
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetChangeEvents(const std::string& DiscoveryFilename, VARIANT_BOOL Flush,
                                            std::string* ChangeXML) {
  if (!ChangeXML) return E_INVALIDARG;
  std::string path, folder, file;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  if (!SplitDiscoveryFilename(path, folder, file)) return E_INVALIDARG;
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  const bool flush = Flush == VARIANT_TRUE;
  std::string text = g.survey ? g.survey->GetEvents(folder, file, flush).value_or("") : "";
  if (flush && !text.empty()) DropTopologyDocument(path);
  *ChangeXML = std::move(text);
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetLastError(const std::string& DiscoveryFilename, int32_t* Error) {
  if (!Error) return E_INVALIDARG;
  *Error = VHDE_NO_ERROR;
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  if (last_error_ != VHDE_NO_ERROR) {
    *Error = last_error_;
    return S_OK;
  }
  if (DiscoveryFilename.empty()) return S_OK;
  std::string folder, file;
  if (!SplitDiscoveryFilename(DiscoveryFilename, folder, file)) return E_INVALIDARG;
  *Error = g.survey ? g.survey->GetLastDiscoveryError(file, folder) : VHDE_NO_ERROR;
  return S_OK;
}

// ---- topology queries ----

namespace {

// The file a path names on this case-sensitive disk: the path itself when it exists, else the one
// spelling whose components match it ignoring case (a client may pass the lower-cased key it was
// given in a notification). Designed form in and out; the path unchanged when nothing matches.
std::string existing_spelling(const std::string& path) {
  std::string native;
  if (platform::native_path(path, native) != 0 || ::access(native.c_str(), F_OK) == 0 || native.empty() ||
      native[0] != '/')
    return path;
  std::string found;
  size_t at = 1;
  while (at <= native.size()) {
    const size_t next = std::min(native.find('/', at), native.size());
    const std::string part = native.substr(at, next - at);
    at = next + 1;
    if (part.empty()) continue;
    std::string match = part;
    if (::access((found + "/" + part).c_str(), F_OK) != 0) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(found.empty() ? "/" : found, ec))
        if (platform::ascii_iequals(e.path().filename().string(), part)) {
          match = e.path().filename().string();
          break;
        }
    }
    found += "/" + match;
  }
  return found;
}

}  // namespace

platform::xml_dom_document* GetTopologyDocument(const std::string& path) {
  if (path.empty()) return nullptr;
  engine_process& g = engine_globals();
  const std::string key = DiscoveryKey(path);
  {
    std::lock_guard<std::mutex> lock(g.topology_lock);
    if (auto it = g.topology.find(key); it != g.topology.end()) return it->second.get();
  }
  auto doc = std::make_unique<platform::xml_dom_document>();
  // The file opens by its own spelling: the lower-cased key misses it on a case-sensitive disk.
  if (!doc->load_file(existing_spelling(path))) return nullptr;
  std::lock_guard<std::mutex> lock(g.topology_lock);
  auto& slot = g.topology[key];
  slot = std::move(doc);
  return slot.get();
}

void DropTopologyDocument(const std::string& path) {
  engine_process& g = engine_globals();
  std::unique_ptr<platform::xml_dom_document> gone;
  std::lock_guard<std::mutex> lock(g.topology_lock);
  if (auto it = g.topology.find(DiscoveryKey(path)); it != g.topology.end()) {
    gone = std::move(it->second);
    g.topology.erase(it);
  }
}

HRESULT CVHDiscoveryEngine::GetTopologyXML(const std::string& DiscoveryFilename, std::string* TopologyXML) {
  if (!TopologyXML) return E_INVALIDARG;
  engine_globals().engine_log.ReadSettings();
  std::string path;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  platform::xml_dom_document* doc = GetTopologyDocument(path);
  if (!doc) return E_FAIL;
  *TopologyXML = doc->xml();
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetNodeList(const std::string& DiscoveryFilename, std::string* NodeListXML) {
  if (!NodeListXML) return E_INVALIDARG;
  engine_globals().engine_log.ReadSettings();
  std::string path;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  NodeListXML->clear();  // no document: S_OK and an empty text
  platform::xml_dom_document* doc = GetTopologyDocument(path);
  if (!doc) return S_OK;
  std::string text = "<Nodes>\r\n";
  for (const platform::xml_dom_node& node : doc->document_element().select_nodes("/topology/nodes/node"))
    for (size_t i = 0, n = node.attribute_count(); i < n; ++i)
      if (platform::ascii_iequals(node.attribute_name(i), "id"))
        text += "\t<Node ID=\"" + node.attribute_value(i) + "\"></Node>\r\n";
  *NodeListXML = text + "</Nodes>";
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetNodeXML(const std::string& DiscoveryFilename, int32_t NodeID, std::string* NodeXML) {
  if (!NodeXML) return E_INVALIDARG;
  engine_globals().engine_log.ReadSettings();
  std::string path;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  NodeXML->clear();
  platform::xml_dom_document* doc = GetTopologyDocument(path);
  if (!doc) return S_OK;
  const std::string xpath = "/topology/nodes/node[@id='" + std::to_string(uint32_t(NodeID)) + "']";
  *NodeXML = doc->document_element().select_single(xpath).xml();
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetSubnetList(const std::string& DiscoveryFilename, std::string* SubnetListXML) {
  if (!SubnetListXML) return E_INVALIDARG;
  engine_globals().engine_log.ReadSettings();
  std::string path;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  std::string text = "<subnets>";
  if (platform::xml_dom_document* doc = GetTopologyDocument(path))
    for (const platform::xml_dom_node& s : doc->document_element().select_nodes("/topology/nodes/subnet"))
      text += s.xml();
  *SubnetListXML = text + "</subnets>";
  return S_OK;
}

HRESULT CVHDiscoveryEngine::GetOS(int32_t Vendor, const std::string& SysDescr, std::string* OS) {
  std::string_view d = SysDescr;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!d.empty() && blank(d.front())) d.remove_prefix(1);
  while (!d.empty() && blank(d.back())) d.remove_suffix(1);
  if (!OS || d.empty() || Vendor == 0) return E_INVALIDARG;
  *OS = OperatingSystemName(Vendor, d);
  return S_OK;
}

}  // namespace vhd
