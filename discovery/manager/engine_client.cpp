#include "discovery/manager/engine_client.h"

#include <strings.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "base/strutil.h"
#include "discovery/discovery_manager.h"
#include "discovery/manager/event_rx.h"
#include "discoveryengine/engine_activation.h"
#include "platform/message_queue.h"
#include "platform/waitable.h"
#include "platform/xml_dom.h"

namespace {

std::mutex g_factory_lock;
discovery_engine_factory g_factory;
std::atomic<uint32_t> g_run_silence_ms{60000};

// The thread's message that ends a wait; its payload is the result tree.
constexpr uint32_t WM_QUIT = 0x0012;

void free_tree(void* p) { xml_free(static_cast<xml_obj*>(p)); }

bool has_element_children(const platform::xml_dom_node& n) { return !n.select_nodes("*").empty(); }

void copy_into(const platform::xml_dom_node& from, xml_obj* to) {
  for (size_t i = 0, n = from.attribute_count(); i < n; ++i)
    xml_add_value(to, ("@" + from.attribute_name(i)).c_str(), from.attribute_value(i).c_str());
  for (const platform::xml_dom_node& child : from.select_nodes("*")) {
    const std::string name = child.name();
    if (child.attribute_count() == 0 && !has_element_children(child)) {
      xml_add_value(to, name.c_str(), child.text().c_str());
      continue;
    }
    xml_obj* node = xml_new();
    copy_into(child, node);
    xml_add_child(to, name.c_str(), node);
  }
}

void append_attr(std::string& out, const char* text) {
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += *c;
    }
  }
}

// Takes the run's own messages until the quit message or the end of the wait.
struct pump_window {
  bool quit = false;
  xml_ptr result;
  std::unique_ptr<platform::message_window> window = platform::message_window::create(
      [this](uint32_t message, uintptr_t, void* payload) {
        if (message != WM_QUIT) {
          if (payload) free_tree(payload);
          return;
        }
        quit = true;
        result.reset(static_cast<xml_obj*>(payload));
      });
};

}  // namespace

void discovery_set_engine_factory(discovery_engine_factory factory) {
  std::lock_guard<std::mutex> g(g_factory_lock);
  g_factory = std::move(factory);
}

void discovery_set_run_silence_ms(uint32_t ms) { g_run_silence_ms = ms; }

snmplib::ref_ptr<vhd::IVHDiscoveryEngine> discovery_create_engine() {
  discovery_engine_factory factory;
  {
    std::lock_guard<std::mutex> g(g_factory_lock);
    factory = g_factory;
  }
  snmplib::ref_ptr<vhd::IVHDiscoveryEngine> engine =
      factory ? factory() : vhd::create_discovery_object<vhd::IVHDiscoveryEngine>(vhd::CLSID_VHDiscoveryEngine);
  if (engine) engine->SetApplicationName(discovery_app_name);
  return engine;
}

xml_ptr bstr_to_xml_tree(const std::string& text) {
  if (text.empty()) return nullptr;
  platform::xml_dom_document doc;
  if (!doc.load_text(text)) return nullptr;
  xml_ptr tree(xml_new());
  copy_into(doc.document_element(), tree.get());
  return tree;
}

bool discovery_is_main_file(const std::string& file_name) {
  const size_t cut = file_name.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? file_name : file_name.substr(cut + 1);
  return strcasecmp(last.c_str(), discovery_main_file) == 0;
}

std::string discovery_range_list(const xml_obj* request) {
  std::string out = "<IPAddressRanges>";
  const xml_obj* ranges = xml_find_child(request, "ranges");
  for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* start = xml_value_text(it->child, "start");
    const char* end = xml_value_text(it->child, "end");
    if (!start || !end || !is_ipv4_address(start) || !is_ipv4_address(end)) continue;
    out += "<IPAddressRange start='";
    append_attr(out, start);
    out += "' end='";
    append_attr(out, end);
    out += "'></IPAddressRange>";
  }
  return out + "</IPAddressRanges>";
}

void discovery_fill_parameters(const xml_obj* request, bool temporary, const std::string& log_folder,
                               vhd::VHDiscoveryParameters& p) {
  p = vhd::VHDiscoveryParameters();
  std::vector<std::string> taken;
  const xml_obj* snmp = xml_find_path(request, "creds/snmp", nullptr, nullptr, false);
  for (const xml_item* it = snmp ? snmp->first : nullptr; it && taken.size() < 10; it = it->next) {
    if (it->is_element()) continue;
    bool repeat = false;
    for (const std::string& t : taken) repeat = repeat || t == it->text;
    if (!repeat) taken.emplace_back(it->text);
  }
  for (size_t i = 0; i < taken.size(); ++i) p.CommunityStrings[i] = p.CommunityStringsv2c[i] = taken[i];
  p.IPAddressRangeXML = discovery_range_list(request);
  p.LoggingDirectory = log_folder;
  p.LoggingAppName = discovery_app_name;
  p.LoggingFlags = vhd::VHDL_LOG_IPAD | vhd::VHDL_LOG_NET | vhd::VHDL_LOG_NR | vhd::VHDL_LOG_SNMP | vhd::VHDL_LOG_App;
  p.SearchFlags = vhd::VHDS_SEARCH_NR | vhd::VHDS_SEARCH_PING | vhd::VHDS_SEARCH_SNMP | vhd::VHDS_SEARCH_SNMPv2c |
                  vhd::VHDS_SEARCH_NETBIOS;
  p.OptionsFlags = vhd::VHDO_SEARCH_PRIVATE_NETS | vhd::VHDO_SEARCH_1XNET | vhd::VHDO_USE_SYNC_DNS;
  p.NumHops = int32_t(xml_get_uint(request, "hops", 0, 4294967295u, 0));
  p.SearchTimeout = int32_t(xml_get_uint(request, "timeoutsearch", 0, 4294967295u, 3));
  p.SNMPTimeout = int32_t(xml_get_uint(request, "timeoutsnmp", 0, 4294967295u, 3));
  p.TempDiscovery = temporary ? vhd::VARIANT_TRUE : vhd::VARIANT_FALSE;
}

xml_ptr discovery_run(const xml_obj* request, discovery_manager* manager) {
  discovery_manager& m = manager ? *manager : discovery_manager_global();
  pump_window pump;
  if (!pump.window) return nullptr;
  snmplib::ref_ptr<vhd::IVHDiscoveryEngine> engine = discovery_create_engine();
  if (!engine || !discovery_register_class_objects()) return nullptr;
  auto sink = snmplib::ref_ptr<CEventRx>::adopt(new CEventRx(m));
  // An end notice that beats the id into the table is kept for this run.
  m.pump_expect(sink.get());
  bool entered = false;
  int32_t id = 0;
  do {
    vhd::VHDiscoveryParameters p;
    discovery_fill_parameters(request, true, m.log_folder(), p);
    int32_t handle = 0;
    vhd::VARIANT_BOOL started = 0;
    if (platform::FAILED(engine->StartDiscovery(&p, sink.get(), &handle, &id, &started)) || started == 0) break;
    std::optional<xml_ptr> early;
    entered = m.pump_enter(id, pump.window->handle(), early);
    if (early) {
      pump.quit = true;
      pump.result = std::move(*early);
      break;
    }
    engine->SubscribeToDiscoveryEvents("", sink.get(), &handle);
    platform::event* stop = m.stop_handle();
    while (!pump.quit) {
      std::vector<platform::waitable*> objects;
      if (stop) objects.push_back(stop);
      const uint32_t r = platform::wait_for_messages_or(objects, g_run_silence_ms.load());
      if (stop && r == platform::WAIT_OBJECT_0) break;
      if (r == platform::WAIT_TIMEOUT) break;
      if (r == platform::WAIT_OBJECT_0 + objects.size())
        while (!pump.quit && platform::dispatch_one_message()) {
        }
    }
  } while (false);
  if (entered) m.pump_leave(id);
  m.pump_forget(sink.get());
  sink.reset();
  engine.reset();
  discovery_revoke_class_objects();
  xml_ptr result = pump.quit ? std::move(pump.result) : nullptr;
  if (result && result->first) {
    if (xml_obj* node = xml_find_path(result.get(), "nodes/node", nullptr, nullptr, false)) {
      if (xml_value* v = xml_find_value(node, "@vendorString"); v && v->text[0] == ' ')
        xml_set_value(node, "@vendorString", std::string(v->text + 1).c_str());
    }
  }
  return result;
}

xml_ptr discovery_get_topology(discovery_manager*) {
  snmplib::ref_ptr<vhd::IVHDiscoveryEngine> engine = discovery_create_engine();
  if (!engine) return nullptr;
  std::string text;
  if (platform::FAILED(engine->GetTopologyXML("", &text))) return nullptr;
  return bstr_to_xml_tree(text);
}

std::string discovery_guess_os(uint32_t vendor, const char* description) {
  snmplib::ref_ptr<vhd::IVHDiscoveryEngine> engine = discovery_create_engine();
  if (!engine) return {};
  std::string os;
  if (platform::FAILED(engine->GetOS(int32_t(vendor), description ? description : "", &os))) return {};
  return os;
}
