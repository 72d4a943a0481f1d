// Discoveries: start, worker thread, progress callback, the engine window's messages, completion,
// cancellation, subscriptions and the service's stop notice.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "discoveryengine/engine.h"
#include "discoveryengine/engine_names.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/timer_queue.h"

namespace vhd {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_OK;

namespace {

// DiscoveryID grows strictly: the millisecond tick alone repeats for starts within one tick, and
// clients key their tables on it.
int32_t next_discovery_id() {
  engine_process& g = engine_globals();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int32_t tick = int32_t(uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000));
  int32_t last = g.last_discovery_id.load();
  int32_t next;
  do {
    next = tick > last ? tick : last + 1;
  } while (!g.last_discovery_id.compare_exchange_weak(last, next));
  return next;
}

bool record_is_active(const DiscoveryRecord* r) {
  engine_process& g = engine_globals();
  std::lock_guard<std::mutex> lock(g.active_lock);
  for (const auto& [key, rec] : g.active)
    if (rec.get() == r) return true;
  return false;
}

std::vector<snmplib::ref_ptr<IVHDiscoveryNotify>> subscribers_of(DiscoveryRecord& r) {
  std::lock_guard<std::mutex> lock(r.subscribers_lock);
  std::vector<snmplib::ref_ptr<IVHDiscoveryNotify>> out;
  for (auto& [handle, sink] : r.subscribers) out.push_back(sink);
  return out;
}

int32_t add_subscriber(DiscoveryRecord& r, snmplib::ref_ptr<IVHDiscoveryNotify> sink) {
  std::lock_guard<std::mutex> lock(r.subscribers_lock);
  for (auto& [handle, s] : r.subscribers)
    if (s.get() == sink.get()) return handle;  // uniqueness on: the sink is there already
  const int32_t handle = ++engine_globals().last_subscription;
  r.subscribers.insert(r.subscribers.begin(), {handle, std::move(sink)});
  return handle;
}

void DestroyDiscoveryRecord(std::unique_ptr<DiscoveryRecord> r) {
  if (!r) return;
  if (r->worker.joinable()) r->worker.join();
  FreeSurveyParameters(r->params);
  std::vector<std::pair<int32_t, snmplib::ref_ptr<IVHDiscoveryNotify>>> gone;
  {
    std::lock_guard<std::mutex> lock(r->subscribers_lock);
    gone.swap(r->subscribers);
  }
}

}  // namespace

uint32_t LocalAddress() {
  ifaddrs* list = nullptr;
  uint32_t found = htonl(INADDR_LOOPBACK);
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    break;
  }
  freeifaddrs(list);
  return found;
}

std::string BuildProgressXml(const SurveyProgress& p) {
  // The status texts are escaped: raw, a "<" or "&" in them leaves a text no client can parse.
  auto escaped = [](const std::string& s) {
    std::string out;
    for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
  };
  auto n = [](const char* tag, int32_t v) {
    return std::string("<") + tag + ">" + std::to_string(v) + "</" + tag + ">\r\n";
  };
  return "<Progress><MainStatusText>" + escaped(p.main_status) + "</MainStatusText>\r\n<SubStatusStatusText>" +
         escaped(p.sub_status) +
         "</SubStatusStatusText>\r\n" + n("MainProgressLevel", p.main_level) + n("SubProgressLevel", p.sub_level) +
         n("MainProgressMax", p.main_max) + n("SubProgressMax", p.sub_max) + n("SNMPSent", p.snmp_sent) +
         n("SNMPRecd", p.snmp_received) + n("ICMPSent", p.icmp_sent) + n("ICMPRecd", p.icmp_received) +
         n("SubnetCount", p.subnets) + n("NodeCount", p.nodes) + n("RouterCount", p.routers) +
         n("SwitchCount", p.switches) + "</Progress>";
}

void FillSurveyParameters(const VHDiscoveryParameters& in, SurveyParameters& block) {
  block.search_flags = in.SearchFlags;
  block.option_flags = in.OptionsFlags;
  block.change_flags = in.ChangeFlags;
  block.hops = in.NumHops;
  block.search_timeout = in.SearchTimeout;
  block.snmp_timeout = in.SNMPTimeout;
  block.sip_socket = in.SIPSocket;
  if (!in.IPAddressRangeXML.empty()) ParseAddressRanges(in.IPAddressRangeXML, block);
  for (size_t i = 0; i < 10; ++i) {
    if (!in.CommunityStrings[i].empty()) block.communities[i] = in.CommunityStrings[i];
    if (!in.CommunityStringsv2c[i].empty()) block.communities_v2c[i] = in.CommunityStringsv2c[i];
  }
  BuildSnmpV3List(in.SNMPv3CredentialXML, block);
  if (!in.LoggingDirectory.empty()) block.logging_folder = in.LoggingDirectory;
  if (!in.LoggingAppName.empty()) block.logging_app_name = in.LoggingAppName;
  block.logging_flags = in.LoggingFlags;
  block.topology.reset();
  block.stop = platform::event::create(true, false);
}

void ParseAddressRanges(const std::string& xml, SurveyParameters& block) {
  platform::xml_dom_document doc;
  if (!doc.load_text(xml)) return;
  block.local_address = LocalAddress();
  const std::vector<platform::xml_dom_node> ranges =
      doc.document_element().select_nodes("/IPAddressRanges/IPAddressRange");
  block.further_ranges.assign(ranges.size() >= 2 ? ranges.size() - 1 : 0, AddressRange{});
  for (size_t i = 0; i < ranges.size(); ++i) {
    AddressRange& r = i == 0 ? block.first_range : block.further_ranges[i - 1];
    for (size_t a = 0, n = ranges[i].attribute_count(); a < n; ++a) {
      const std::string name = ranges[i].attribute_name(a);
      const bool start = platform::ascii_iequals(name, "START");
      if (!start && !platform::ascii_iequals(name, "END")) continue;
      in_addr addr{};
      const uint32_t value = inet_pton(AF_INET, ranges[i].attribute_value(a).c_str(), &addr) == 1 ? addr.s_addr
                                                                                                 : 0xFFFFFFFFu;
      (start ? r.start : r.end) = value;
    }
  }
}

void FreeSurveyParameters(SurveyParameters& block) {
  engine_process& g = engine_globals();
  if (block.stop) block.stop->close();
  block.stop.reset();
  if (block.v3_list && g.survey) g.survey->DestroySnmpV3List(block.v3_list);
  block.v3_list = 0;
  block.communities = {};
  block.communities_v2c = {};
  block.further_ranges.clear();
  block.topology.reset();
  block.progress = nullptr;
}

// ---- start ----

HRESULT CVHDiscoveryEngine::StartDiscovery(const VHDiscoveryParameters* DiscoveryParameters,
                                           IVHDiscoveryNotify* NotificationInterface, int32_t* SubscriptionHandle,
                                           int32_t* DiscoveryID, VARIANT_BOOL* Started) {
  engine_process& g = engine_globals();
  last_error_ = VHDE_NO_ERROR;
  g.engine_log.ReadSettings();
  if (!DiscoveryParameters || !Started) return E_INVALIDARG;
  *Started = VARIANT_FALSE;
  if (application_.empty()) {
    last_error_ = VHDE_NO_APPLICATION_SET;
    g.engine_log.Log(4, "Discovery trying to start without the Application Name being set!\r\n");
    return S_OK;
  }
  const bool temporary = DiscoveryParameters->TempDiscovery == VARIANT_TRUE;
  const std::string path = MakeDiscoveryFilename(application_, temporary);
  std::string folder, file;
  SplitDiscoveryFilename(path, folder, file);
  const std::string key = DiscoveryKey(path);
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    if (g.active.count(key)) {
      last_error_ = VHDE_MAIN_DISCOVERY_ALREADY_RUNNING;
      return S_OK;
    }
  }
  auto record = std::make_unique<DiscoveryRecord>();
  record->owner = snmplib::ref_ptr<CVHDiscoveryEngine>::share(this);
  record->owner_window = window();
  FillSurveyParameters(*DiscoveryParameters, record->params);
  record->params.folder = folder;
  record->params.file_name = file;
  record->temporary = temporary;
  record->filename = key;
  record->path = path;
  record->id = next_discovery_id();
  record->worker_done = platform::event::create(true, false);
  if (!record->params.stop || !record->worker_done) {
    DestroyDiscoveryRecord(std::move(record));
    return E_FAIL;
  }
  if (DiscoveryID) *DiscoveryID = record->id;
  if (NotificationInterface) {
    auto sink = snmplib::query<IVHDiscoveryNotify>(NotificationInterface);
    if (!sink) {
      DestroyDiscoveryRecord(std::move(record));
      return E_FAIL;
    }
    const int32_t handle = add_subscriber(*record, std::move(sink));
    if (SubscriptionHandle) *SubscriptionHandle = handle;
  }
  DiscoveryRecord* r = record.get();
  r->params.progress = [](const SurveyProgress& p) -> int32_t {
    engine_process& g = engine_globals();
    std::lock_guard<std::mutex> lock(g.active_lock);
    auto it = g.active.find(DiscoveryKey(p.path));
    if (it == g.active.end()) return 0;
    DiscoveryRecord& rec = *it->second;
    if (!rec.snapshot_lock.try_lock()) return 0;
    rec.snapshot = p;
    rec.snapshot_lock.unlock();
    platform::post_message(rec.owner_window, WM_DISCOVERY_PROGRESS, 0, &rec, nullptr);
    return 0;
  };
  // The worker is started before the record is entered, as designed: its end message is handled on
  // this thread, which enters the record before it next dispatches. Its survey begins once the
  // record is entered, since a progress report finds its record there and one made before would be
  // dropped (the sweep's "Pinging" then unseen until the sweep is over).
  std::shared_ptr<platform::event> entered = platform::event::create(true, false);
  if (!entered) {
    DestroyDiscoveryRecord(std::move(record));
    return E_FAIL;
  }
  try {
    r->worker = std::thread([r, entered] {
      engine_process& g = engine_globals();
      platform::wait_for_single(*entered, platform::INFINITE);
      const int32_t result = g.survey ? g.survey->StartAutodiscovery(r->params) : VHDE_ERROR;
      r->library_result = result;
      g.engine_log.Log(1, "Discovery actual result: %d\r\n", int(result));
      std::shared_ptr<platform::event> done = r->worker_done;
      platform::post_message(r->owner_window, WM_DISCOVERY_ENDED, 0, r, nullptr);
      done->set();
    });
  } catch (const std::system_error&) {
    DestroyDiscoveryRecord(std::move(record));
    return E_FAIL;
  }
  g.engine_log.Log(1, "StartDiscovery Adding: \r\n\tKey: %s\r\n\tFilename: %s\r\n", key.c_str(), r->filename.c_str());
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    g.active[key] = std::move(record);
  }
  entered->set();
  *Started = VARIANT_TRUE;
  return S_OK;
}

// ---- the window's messages ----

void CVHDiscoveryEngine::on_message(uint32_t message, void* payload) {
  engine_process& g = engine_globals();
  if (message != WM_DISCOVERY_ENDED && message != WM_DISCOVERY_PROGRESS && message != WM_SERVICE_STOPPING) return;
  auto* record = static_cast<DiscoveryRecord*>(payload);
  if (message != WM_SERVICE_STOPPING && (!record || !record_is_active(record))) return;
  CVHDiscoveryEngine* engine = message == WM_SERVICE_STOPPING ? this : record->owner.get();
  g.engine_log.Log(1, "message received: %d\r\n", int(message));
  g.engine_log.Log(1, "message state, m_LastError: %d, m_bShuttingDown:%d\r\n", int(engine->last_error_),
                   int(engine->shutting_down_));
  if (message == WM_DISCOVERY_ENDED)
    OnCompleteMessage(record);
  else if (message == WM_DISCOVERY_PROGRESS)
    OnProgressMessage(*record);
  else
    OnShutdownMessage();
}

void CVHDiscoveryEngine::OnProgressMessage(DiscoveryRecord& record) {
  engine_process& g = engine_globals();
  if (!record.params.stop || record.params.stop->is_set()) return;
  std::optional<SurveyProgress> copy;
  {
    std::lock_guard<std::mutex> lock(record.snapshot_lock);
    copy = record.snapshot;
  }
  if (!copy) return;
  const std::string text = BuildProgressXml(*copy);
  g.engine_log.Log(1, "%s OutputXML: %s \r\n", "OnProgressMessage", text.c_str());
  for (auto& sink : subscribers_of(record)) sink->ProgressUpdate(record.filename, text, record.id);
}

namespace {

// Blanks every byte that is neither printable nor a line feed from the error's position to the next
// carriage return; answers whether any byte changed.
bool repair_at(std::string& text, long position) {
  bool changed = false;
  for (size_t i = size_t(std::max<long>(position, 0)); i < text.size() && text[i] != '\r'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 || c > 0x7E) && c != '\n') {
      text[i] = ' ';
      changed = true;
    }
  }
  return changed;
}

// The topology as the trace shows it: communities blanked, since a trace file is no place for them.
std::string for_trace(const std::optional<std::string>& topology) {
  if (!topology) return "(null)";
  std::string text = *topology;
  for (size_t at = text.find("<community>"); at != std::string::npos; at = text.find("<community>", at + 1)) {
    const size_t from = at + 11, to = text.find("</community>", from);
    if (to == std::string::npos) break;
    text.replace(from, to - from, "***");
  }
  return text;
}

}  // namespace

void CVHDiscoveryEngine::OnCompleteMessage(DiscoveryRecord* record) {
  engine_process& g = engine_globals();
  std::optional<std::string>& topology = record->params.topology;
  if (!topology) g.engine_log.Log(1, "%s Discovery returned empty psTopology XML\r\n", "OnCompleteMessage");
  g.engine_log.Log(1, "%s Discovery returned psTopology XML: %s \r\n", "OnCompleteMessage", for_trace(topology).c_str());
  if (topology) {
    bool repaired = false;
    for (;;) {
      platform::xml_dom_document doc;
      if (doc.load_text(*topology)) {
        if (repaired && !doc.save(record->path))
          g.engine_log.Log(4, "%s Could not update topology file.\r\n", "UpdateTopologyFile");
        break;
      }
      const platform::xml_parse_error& e = doc.parse_error();
      g.engine_log.Log(4, "%s Could not parse Topology string.\r\n", "GetTopologyXML");
      g.engine_log.Log(4, "Error: 0x%x\r\n", unsigned(e.code));
      g.engine_log.Log(4, "Reason: %s\r\n", e.reason.c_str());
      g.engine_log.Log(4, "Line:%ld\r\n", e.line);
      g.engine_log.Log(4, "LinePos: %ld\r\n", e.line_pos);
      g.engine_log.Log(4, "FilePos: %ld\r\n", e.file_pos);
      if (e.code == 0 || !repair_at(*topology, e.file_pos)) break;
      repaired = true;
    }
  } else {
    g.engine_log.Log(4, "%s Topology string is NULL\r\n", "GetTopologyXML");
  }
  const std::string topology_xml = topology.value_or("");
  g.engine_log.Log(1, "%s Processing psTopology XML: %s \r\n", "OnCompleteMessage", for_trace(topology).c_str());
  const bool stopped = record->params.stop && record->params.stop->is_set();
  if (!stopped) {
    for (auto& sink : subscribers_of(*record)) {
      g.engine_log.Log(1, "VHDiscoveryEngine::OnCompleteMessage calling IVHDiscoveryNotify->Complete:\r\n");
      if (platform::FAILED(sink->Complete(record->filename, topology_xml, record->id)))
        g.engine_log.Log(1, "VHDiscoveryEngine::OnCompleteMessage Got exception calling IVHDiscoveryNotify->Complete !!! :\r\n");
    }
  } else if (shutting_down_) {
    g.engine_log.Log(1, "VHDiscoveryEngine::OnCompleteMessage in shutting down !!! :\r\n");
  } else {
    for (auto& sink : subscribers_of(*record)) {
      g.engine_log.Log(1, "VHDiscoveryEngine::OnCompleteMessage calling IVHDiscoveryNotify->Cancelled:\r\n");
      if (platform::FAILED(sink->Cancelled(record->filename, record->id)))
        g.engine_log.Log(1, "VHDiscoveryEngine::OnCompleteMessage Got exception calling IVHDiscoveryNotify->Cancelled !!! :\r\n");
    }
    g.engine_log.Log(1, "VHDiscoveryEngine::OnCompleteMessage cancelled !!! :\r\n");
  }
  if (record->temporary) {
    std::string native;
    if (platform::native_path(record->path, native) != 0 || (::unlink(native.c_str()) != 0 && errno != ENOENT))
      g.engine_log.Log(4, "Unable to delete temporary file: [%s]\r\n \tafter discovery.", record->path.c_str());
  }
  std::unique_ptr<DiscoveryRecord> owned;
  bool now_empty;
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    auto it = g.active.find(record->filename);
    if (it != g.active.end()) {
      owned = std::move(it->second);
      g.active.erase(it);
    }
    now_empty = g.active.empty();
  }
  DropTopologyDocument(record->filename);
  // The record holds this engine: keep it alive until the record is gone.
  snmplib::ref_ptr<CVHDiscoveryEngine> self = snmplib::ref_ptr<CVHDiscoveryEngine>::share(this);
  DestroyDiscoveryRecord(std::move(owned));
  if (shutting_down_ && now_empty) remove_from_instances();
}

void CVHDiscoveryEngine::OnShutdownMessage() {
  engine_process& g = engine_globals();
  shutting_down_ = true;
  std::lock_guard<std::mutex> lock(g.active_lock);
  if (g.active.empty()) {
    remove_from_instances();
    return;
  }
  for (auto& [key, record] : g.active) {
    if (key.find('\\') == std::string::npos) continue;
    if (record->params.stop) record->params.stop->set();
    std::lock_guard<std::mutex> subs(record->subscribers_lock);
    for (auto& [handle, sink] : record->subscribers) sink->ShuttingDown();
  }
}

// ---- cancellation ----

bool CancelDiscoveryByKey(const std::string& path, bool asynchronous) {
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  std::shared_ptr<platform::event> done;
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    auto it = g.active.find(DiscoveryKey(path));
    if (it == g.active.end()) return false;
    done = it->second->worker_done;
    if (it->second->params.stop) it->second->params.stop->set();
  }
  if (asynchronous) return true;
  std::unique_ptr<platform::waitable_timer> timer = platform::waitable_timer::create(true);
  const uint32_t wait_ms = g.cancel_wait_ms.load();
  if (!timer || !timer->set(wait_ms)) return true;
  for (;;) {
    platform::dispatch_pending_messages();
    const uint32_t r = platform::wait_for_messages_or({done.get(), timer.get()}, wait_ms);
    if (r == platform::WAIT_OBJECT_0) return true;
    if (r == platform::WAIT_OBJECT_0 + 1) return false;
    if (r == platform::WAIT_FAILED) return false;
  }
}

HRESULT CVHDiscoveryEngine::CancelDiscovery(const std::string& DiscoveryFilename, VARIANT_BOOL Asynchronous,
                                            VARIANT_BOOL* Success) {
  if (!Success || DiscoveryFilename.empty()) return E_INVALIDARG;
  engine_globals().engine_log.ReadSettings();
  *Success = CancelDiscoveryByKey(DiscoveryFilename, Asynchronous == VARIANT_TRUE) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CVHDiscoveryEngine::CancelMyDiscoveries(VARIANT_BOOL CancelMain, VARIANT_BOOL CancelsTemps,
                                                VARIANT_BOOL Asynchronous, VARIANT_BOOL* Success) {
  if (!Success) return E_INVALIDARG;
  *Success = VARIANT_FALSE;
  if (application_.empty()) return S_OK;
  *Success = VARIANT_TRUE;
  const std::string main = "\\" + DiscoveryKey(application_) + ".dat";
  const std::string temp = "\\" + DiscoveryKey(application_) + "{";
  for (const std::string& key : ListActiveDiscoveriesInt()) {
    const bool pick = (CancelMain == VARIANT_TRUE && key.find(main) != std::string::npos) ||
                      (CancelsTemps == VARIANT_TRUE && key.find(temp) != std::string::npos);
    if (pick && !CancelDiscoveryByKey(key, Asynchronous == VARIANT_TRUE)) *Success = VARIANT_FALSE;
  }
  return S_OK;
}

// ---- subscriptions ----

HRESULT CVHDiscoveryEngine::SubscribeToDiscoveryEvents(const std::string& DiscoveryFilename,
                                                       IVHDiscoveryNotify* NotificationInterface,
                                                       int32_t* SubscriptionHandle) {
  if (DiscoveryFilename.empty()) return E_INVALIDARG;
  std::string path;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  std::lock_guard<std::mutex> lock(g.active_lock);
  auto it = g.active.find(DiscoveryKey(path));
  if (it == g.active.end()) return E_FAIL;
  auto sink = snmplib::query<IVHDiscoveryNotify>(NotificationInterface);
  if (!sink) return E_FAIL;
  const int32_t handle = add_subscriber(*it->second, std::move(sink));
  if (SubscriptionHandle) *SubscriptionHandle = handle;
  return S_OK;
}

HRESULT CVHDiscoveryEngine::UnsubscribeToDiscoveryEvents(const std::string& DiscoveryFilename,
                                                         int32_t SubscriptionHandle, VARIANT_BOOL* Success) {
  if (SubscriptionHandle == 0 || !Success) return E_INVALIDARG;
  *Success = VARIANT_FALSE;
  std::string path;
  if (!resolve(DiscoveryFilename, path)) return E_INVALIDARG;
  engine_process& g = engine_globals();
  snmplib::ref_ptr<IVHDiscoveryNotify> gone;
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    auto it = g.active.find(DiscoveryKey(path));
    if (it == g.active.end()) return S_OK;
    std::lock_guard<std::mutex> subs(it->second->subscribers_lock);
    auto& list = it->second->subscribers;
    auto s = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == SubscriptionHandle; });
    if (s != list.end()) {
      gone = std::move(s->second);
      list.erase(s);
      *Success = VARIANT_TRUE;
    }
  }
  return S_OK;
}

void ShutdownDiscoveries() {
  engine_process& g = engine_globals();
  std::map<std::string, std::unique_ptr<DiscoveryRecord>> all;
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    for (auto& [key, r] : g.active)
      if (r->params.stop) r->params.stop->set();
  }
  // Workers post their end message and leave; joined outside the lock they may still take.
  {
    std::lock_guard<std::mutex> lock(g.active_lock);
    all.swap(g.active);
  }
  for (auto& [key, r] : all) DestroyDiscoveryRecord(std::move(r));
  std::lock_guard<std::mutex> lock(g.topology_lock);
  g.topology.clear();
}

}  // namespace vhd
