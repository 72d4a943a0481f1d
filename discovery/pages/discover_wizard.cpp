#include "discovery/pages/discover_wizard.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

#include "base/memq.h"
#include "base/socket.h"
#include "base/strutil.h"
#include "clients/local_subnets.h"
#include "clients/net_facts.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/networklist_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "discovery/discovery_manager.h"
#include "discovery/manager/engine_client.h"
#include "discovery/pages/discovery_kickoff.h"
#include "discovery/recommend/monitor_create.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/discovery/discovery_device_types.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

constexpr const char* run_desc = "vhdiscovery";
constexpr const char* listing_desc = "refreshing the list of servers on the network";
constexpr const char* express_alert = "Express Discovery Alert";

bool text_is(const xml_obj* node, const char* name, const char* text) {
  const char* v = node ? xml_value_text(node, name) : nullptr;
  return v && strcasecmp(v, text) == 0;
}

bool has_element(const xml_obj* node, const char* name) {
  const xml_obj* list = node ? xml_find_child(node, name) : nullptr;
  return list && xml_count_elements(list) > 0;
}

bool page_valid(const xml_obj* w, int page) {
  const char* mode = xml_get_text(w, "mode", "");
  switch (page) {
    case 0:
      return text_is(w, "manual", "true") || text_is(w, "manual", "false") || text_is(w, "manual", "express");
    case 1:
      for (const char* m : {"router", "ip", "domain", "dns", "host", "bypass"})
        if (strcasecmp(mode, m) == 0) return true;
      return false;
    case 2:
      return page_valid(w, 1);
    case 3:
      return is_ipv4_address(xml_get_text(w, "router", ""));
    case 4:
    case 12:
      return has_element(w, "ranges");
    case 5: {
      const xml_obj* domains = xml_find_child(w, "domains");
      for (const xml_item* it = domains ? domains->first : nullptr; it; it = it->next)
        if (it->is_element() && text_is(it->child, "checked", "true")) return true;
      return false;
    }
    case 6: {
      const char* d = xml_get_text(w, "domain", "");
      while (*d == ' ' || *d == '\t') ++d;
      return *d != 0;
    }
    case 7:
      return *xml_get_text(w, "host/mode", "") && *xml_get_text(w, "host/data", "");
    case 14:
      return *xml_get_text(w, "emailto", "");
    default:
      return true;
  }
}

// The page after `page` along the walk; -1 where the walk ends.
int page_next(const xml_obj* w, int page) {
  const char* mode = xml_get_text(w, "mode", "");
  switch (page) {
    case 0:
      if (text_is(w, "manual", "true")) return 100;
      return text_is(w, "manual", "express") ? 11 : 1;
    case 1:
      return strcasecmp(mode, "bypass") == 0 ? 10 : 2;
    case 2: {
      static const std::pair<const char*, int> ways[] = {
          {"router", 3}, {"ip", 4}, {"domain", 5}, {"dns", 6}, {"host", 7}, {"bypass", 10}};
      for (const auto& w2 : ways)
        if (strcasecmp(mode, w2.first) == 0) return w2.second;
      return -1;
    }
    case 3: case 4: case 5: case 6: case 7: case 14:
      return 8;
    case 11:
      return 12;
    case 12:
      return 13;
    case 13:
      return 14;
    default:
      return -1;
  }
}

// Pages 12 to 14 under the write lock: "mode" "ip", the express alert found or made (then 8).
// `arg`: the session's view state, whose next page says an alert that could not be made.
int express_pages(xml_obj* w, int page, bool requested, void* arg) {
  if (page == 12) xml_set_value(w, "mode", "ip");
  if (page == 13) {
    const int64_t id = config_find_id_by_name(&cfg_profiles(), express_alert);
    if (id != 0) {
      express_discovery_alert_profile_id().store(id);
      return 8;
    }
    if (requested && !*xml_get_text(w, "emailto", "")) {
      config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
      sz_ptr from;
      if (site && site->get_property(".site.emailfrom", from) && from && *from.get())
        xml_set_value(w, "emailto", from.get());
    }
  }
  if (page == 14 && *xml_get_text(w, "emailto", "")) {
    int64_t id = 0;
    std::string why;
    if (!alert_create_from_wizard(express_alert, xml_get_text(w, "emailto", ""), xml_get_text(w, "emailto", ""),
                                  "true", "true", nullptr, nullptr, id, nullptr, &why))
      cgi_note_not_saved(static_cast<xml_obj*>(arg), why);
    // The id is drawn before the profile is stored: only a stored one (with or without its action)
    // receives the run's alerts.
    if (cfg_profiles().contains(id)) express_discovery_alert_profile_id().store(id);
    return 8;
  }
  return -1;
}

// The switch off in the site settings and their file; a file that did not take it is said on the
// next page, since the wizard would come back at the next start.
void stop_start_wizard(xml_obj* vs) {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (!site || !site->tree()) return;
  xml_set_value(site->tree(), "startwizard", "false");
  if (!config_write_object_file(site->copy_for_save(), site->id()))
    cgi_note_not_saved(vs, cgi_not_written("system settings", "the start wizard comes back at the next start"));
}

// The local network facts of a fresh wizard: collected without the lock.
struct local_facts {
  xml_ptr hostinfo;
  xml_ptr netinfo;
};
local_facts collect_facts() {
  local_facts f;
  if (std::unique_ptr<netfacts> n = netfacts_new()) {
    f.hostinfo = netfacts_collect(n.get());
    netfacts_free(std::move(n));
  }
  f.netinfo = local_subnets_xml();
  return f;
}

void preset_wizard(xml_obj* w, local_facts& f) {
  xml_set_value(w, "manual", "express");
  xml_set_value(w, "mode", "ip");
  xml_obj* ranges = xml_add_new_child(w, "ranges");
  if (f.netinfo) {
    const xml_obj* items = xml_find_child(f.netinfo.get(), "ranges");
    for (const xml_item* it = items ? items->first : nullptr; it; it = it->next) {
      if (!it->is_element()) continue;
      xml_obj* r = xml_add_new_child(ranges, "range");
      xml_set_value(r, "start", xml_get_text(it->child, "start", ""));
      xml_set_value(r, "end", xml_get_text(it->child, "end", ""));
    }
    if (const char* gw = xml_value_text(f.netinfo.get(), "gateway")) xml_set_value(w, "router", gw);
  }
  if (f.hostinfo) {
    if (const char* domain = xml_value_text(f.hostinfo.get(), "domain"); domain && *domain)
      xml_set_value(w, "domain", domain);
    xml_add_child(w, "hostinfo", f.hostinfo.release());
  }
  if (f.netinfo) xml_add_child(w, "netinfo", f.netinfo.release());
}

xml_obj* wizard_of(xml_obj* vs) { return xml_make_path(vs, "wiz/discover"); }

void set_event_utc(xml_obj* vs, uint32_t when) {
  if (xml_find_child(vs, "event")) xml_set_value_at_path(vs, "event/utc", std::to_string(when).c_str());
}

// Page 5: the Windows network listing; answers whether it is available.
bool domains_page(kx6_viewstate_obj* session, xml_obj* vs, bool refresh) {
  config_ref record = cfg_singleton_get(config_typeid::network_list);
  auto* listing = dynamic_cast<kx6_networklist_obj*>(record.get());
  if (!listing || listing->busy()) return false;
  const xml_obj* network = listing->tree() ? xml_find_child(listing->tree(), "network") : nullptr;
  xml_obj* w = wizard_of(vs);
  if (!network || refresh) {
    const int64_t event = session->begin_event(listing->id(), listing_desc);
    listing->add_entry(session->id(), event);
    xml_free_children(w, "domains");
    xml_add_new_child(w, "domains");
    listing->start_scan(0);
    return false;
  }
  if (!has_element(w, "domains")) {
    xml_obj* domains = xml_make_path(w, "domains");
    for (const xml_item* top = network->first; top; top = top->next) {
      const xml_obj* childs = top->is_element() ? xml_find_child(top->child, "childs") : nullptr;
      for (const xml_item* d = childs ? childs->first : nullptr; d; d = d->next) {
        if (!d->is_element() || !text_is(d->child, "display", "domain")) continue;
        const char* name = xml_value_text(d->child, "remotename");
        if (!name) continue;
        xml_obj* e = xml_add_new_child(domains, "domain");
        xml_set_value(e, "name", name);
        xml_set_value(e, "checked", "true");
      }
    }
  }
  return true;
}

bool send_page(wsTcp& c, bool keep_alive, const std::string& text) {
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

}  // namespace

int discovery_wizard_walk(xml_obj* w, int requested, bool back, discovery_page_action on_page, void* arg) {
  int page = 0;
  int before = 0;
  for (int steps = 0; steps < 32; ++steps) {
    const int jump = on_page ? on_page(w, page, page == requested, arg) : -1;
    if (jump >= 0) return jump;
    if (page == requested || !page_valid(w, page)) return page;
    const int next = page_next(w, page);
    if (next < 0 || page == 8) return page;
    before = page;
    page = next;
    if (page > requested && page != 8) return back ? before : page;
  }
  return page;
}

void discovery_prepare_topology(xml_obj* topology, uint32_t min_time, xml_obj* limit) {
  if (!topology) return;
  const bool filled = !limit || text_is(limit, "initd", "true");
  xml_obj* types = xml_add_new_child(topology, "types");
  xml_obj* limit_device = nullptr;
  xml_obj* limit_subnet = nullptr;
  if (!filled) {
    for (const char* name : {"type", "device", "subnet"})
      xml_free_children(limit, name);
    xml_obj* type = xml_add_new_child(limit, "type");
    for (const discovery_device_type& t : discovery_device_types) xml_set_value(type, t.id, "true");
    limit_device = xml_add_new_child(limit, "device");
    limit_subnet = xml_add_new_child(limit, "subnet");
  }
  xml_obj* nodes = xml_find_child(topology, "nodes");
  std::unordered_set<std::string> seen;
  for (xml_item* it = nodes ? nodes->first : nullptr; it;) {
    xml_item* next = it->next;
    const bool node = it->is_element() && std::strcmp(it->name, "node") == 0;
    const bool subnet = it->is_element() && std::strcmp(it->name, "subnet") == 0;
    bool keep = node || subnet;
    if (keep && subnet && xml_get_uint(it->child, "@hop", 0, 0xFFFFFFFFu, 1) != 0) keep = false;
    if (keep && xml_get_uint(it->child, "@timestamp", 0, 0xFFFFFFFFu, 0) < min_time) keep = false;
    if (!keep) {
      if (it->is_element())
        xml_free(xml_remove_child(nodes, it->child));
      else
        xml_remove_value(nodes, it);
    } else if (node) {
      const char* type = topology_classify_node(it->child);
      if (seen.insert(type).second) xml_set_value(types, type, "true");
      if (limit_device) xml_add_value(limit_device, xml_get_text(it->child, "@id", ""), "true");
    } else if (limit_subnet) {
      xml_add_value(limit_subnet, xml_get_text(it->child, "@id", ""), "true");
    }
    it = next;
  }
  if (!filled) xml_set_value(limit, "initd", "true");
}

bool cgi_device_discover(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* goto_field = cgi_field_find("goto", query);
  const uint32_t page_field = cgi_field_uint_capped("page", query, 1000, 0);
  int page = goto_field ? int(cgi_field_uint_capped("goto", query, 1000, 0)) : int(page_field);
  const bool back = goto_field && uint32_t(page) < page_field;
  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool devtab_field = cgi_field_bool("devtab", query, false);
  const bool refresh = cgi_field_bool("refresh", query, false);
  const std::string* mode_field = cgi_field_find("mode", query);
  const std::string* pasted = cgi_field_find("=1:data", body);
  if (!session || !session->tree()) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);

  config_lock_guard guard("device discover");
  guard.lock_write();
  xml_obj* vs = session->tree();
  bool changed = cgi_viewstate_update(request, query, body, vs, false);
  const xml_obj* existing = xml_find_path(vs, "wiz/discover", nullptr, nullptr, false);
  bool afresh = !existing || !xml_value_text(existing, "mode") || cgi_field_find("init", query);
  if (page == 11) xml_set_value_at_path(vs, "ui/iexpand/default", "on");

  if (cancel) {
    session->end_event();
    if (page == 8) discovery_queue_stop();
    if (page == 100) {
      stop_start_wizard(vs);
      if (xml_obj* wiz = xml_find_child(vs, "wiz"))
        xml_free_children(wiz, "discover");
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
    }
    if (xml_get_bool(vs, "wiz/discover/devtab", false)) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "devices", "manage");
    }
    page = 0;
    afresh = false;
    changed = true;
  }

  if (session->event_status() != 3) {
    if (session->event_desc_is(run_desc)) {
      changed = changed || page != 8;
      page = 8;
    } else if (session->event_desc_is(listing_desc)) {
      changed = changed || page != 5;
      page = 5;
    } else {
      session->end_event();
      discovery_manager& m = discovery_manager_global();
      if (m.running()) {
        const int64_t event = session->begin_event(session->id(), run_desc);
        set_event_utc(vs, uint32_t(std::time(nullptr)) - 1);
        auto* sink = new vh_discovery_appnotify_vs(uint64_t(session->id()), uint64_t(event));
        m.add_listener(sink);
        sink->release();
        changed = changed || page != 8;
        page = 8;
      }
    }
  } else if (!cancel && afresh) {
    if (page != 1) page = 0;
    xml_obj* w = wizard_of(vs);
    xml_clear(w);
    if (devtab_field) xml_set_value(w, "devtab", "true");
    guard.unlock();
    local_facts facts = collect_facts();
    guard.lock_write();
    preset_wizard(wizard_of(vs), facts);
  }
  xml_obj* w = wizard_of(vs);
  if (pasted) {
    xml_set_value_at_path(w, "host/mode", "paste");
    xml_set_value_at_path(w, "host/data", pasted->c_str());
  }
  if (xml_get_bool(w, "devtab", false)) {
    if (page == 0) {
      page = 1;
      changed = true;
    } else if (page == 1) {
      xml_set_value(w, "manual", mode_field && strcasecmp(mode_field->c_str(), "express") == 0 ? "express" : "false");
    }
  } else if (devtab_field) {
    xml_set_value(w, "devtab", "true");
    xml_set_value(w, "manual", "express");
    page = 1;
    changed = true;
  }

  const bool pending = session->event_status() != 3;
  if (!pending && page != 100 && page != 9) {
    const int shown = discovery_wizard_walk(w, page, back, express_pages, vs);
    if (shown != page) changed = true;
    page = shown;
  }

  bool netavail = false;
  if (page == 5) netavail = domains_page(session, vs, refresh);

  if (page == 8) {
    if (session->event_status() == 3) {
      discovery_begin_status();
      const int64_t event = session->begin_event(session->id(), run_desc);
      set_event_utc(vs, uint32_t(std::time(nullptr)));
      if (!discovery_kickoff_schedule(uint64_t(session->id()), uint64_t(event), xml_ptr(xml_clone(w)))) {
        discovery_queue_stop();  // nothing runs: the running flag begun above must not hold later starts back
        session->set_event_results(
            event, vh_discovery_appnotify_vs::results_for(
                       DISCOVERY_CANCELLED, 0, "The discovery was not started: the service's task manager did not take it."));
      }
      xml_free_children(w, "limit");
    }
    if (session->event_status() == 0) {
      xml_set_value_at_path(vs, "config/scanstart_utc", xml_get_text(vs, "event/results/results/scanstart_utc", "0"));
      session->end_event();
      if (!text_is(w, "manual", "express")) {
        page = 9;
        changed = true;
      } else {
        guard.unlock();
        return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist", "cmd=fromdiscov&");
      }
    }
  }
  if (page == 10) {
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist", "cmd=previous&");
  }
  if (!changed) cgi_pending_to_once(vs);
  const int status = session->event_status();
  // Why a run ended without its topology, as its end notice said.
  const std::string why = xml_get_text(vs, "event/results/errortext", "The discovery was cancelled.");
  guard.unlock();

  if (changed) {
    if (page == 1) return cgi_redirect_action(c, request, keep_alive, "device", "device", "type=discoverPage&");
    const std::string extra = "page=" + std::to_string(page) + "&";
    return cgi_redirect_action(c, request, keep_alive, "device", "discover", extra.c_str());
  }

  xml_ptr topology;
  if (page == 9) {
    topology = discovery_get_topology();
    if (!topology) topology.reset(xml_new());
    guard.lock_write();
    xml_obj* vs2 = session->tree();
    const uint32_t min_time = xml_get_uint(vs2, "config/scanstart_utc", 0, 0xFFFFFFFFu, 0);
    discovery_prepare_topology(topology.get(), min_time, xml_make_path(vs2, "wiz/discover/limit"));
    guard.unlock();
  }

  const char* ip = xml_get_text(request, "ip", "");
  const bool secure = xml_get_bool(request, "secure", false);
  cgi_page_vars vars{{"hhint", "devices0"},
                     {"is.secure", secure ? "true" : "false"},
                     {"is.netavail", netavail ? "true" : "false"},
                     {"page", std::to_string(page)}};
  if (!secure) vars.emplace_back("is.local", is_local_address(ip) ? "true" : "false");
  if (page == 8) {
    vars.emplace_back("evt.status", status == 2 ? "inprogress" : status == 0 ? "completed" : "cancel");
    vars.emplace_back("evt.why", why);
  }
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  config_ref listing = cfg_singleton_get(config_typeid::network_list);
  cgi_render_options options;
  options.record = site.get();
  if (topology) {
    options.named_tree = topology.get();
    options.named_prefix = ".ixml.";
  } else {
    options.named_record = listing.get();
    options.named_child = "network";
    options.named_prefix = ".nxml.";
  }
  return send_page(c, keep_alive,
                   cgi_render_text_with(session, user, "Discover Device Wizard", "device", "discover", vars,
                                        "si_discover.wizard", true, {}, options));
}
