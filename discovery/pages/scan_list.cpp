#include "discovery/pages/scan_list.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/job_queue.h"
#include "base/memq.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/networkscan_obj.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "discovery/manager/engine_client.h"
#include "discovery/netscan/netscan_actions.h"
#include "discovery/netscan/netscan_jobs.h"
#include "discovery/netscan/netscan_ranges.h"
#include "discovery/netscan/netscan_refresh.h"
#include "discovery/netscan/netscan_server_scan.h"
#include "discovery/netscan/netscan_topology.h"
#include "platform/event.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/breadcrumbs.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/discovery/discovery_device_types.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"

namespace {

constexpr const char* waiting_desc = "waiting for another scan to complete";
constexpr size_t parent_id_limit = 32;

bool is_digits(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

bool is_decimal_id(const std::string& text) {
  return !text.empty() && text.size() <= parent_id_limit && is_digits(text.c_str());
}

std::string lower(const char* text) {
  std::string s(text ? text : "");
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

bool starts_true(const char* text) { return text && (strcasecmp(text, "true") == 0 || text[0] == '1'); }

kx6_networkscan_obj* scan_record(config_ref& hold) {
  hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  return list && list->tree() ? list : nullptr;
}

void remove_path(xml_obj* root, const char* parent, const char* name) {
  xml_free_children(root ? xml_find_path(root, parent, nullptr, nullptr, false) : nullptr, name);
}

// Replaces `root`'s child `name` by a copy of `source` (removed when source is null).
void replace_child(xml_obj* root, const char* name, const xml_obj* source) {
  xml_free_children(root, name);
  if (source) xml_add_child(root, name, xml_clone(source));
}

// A site settings file that did not take the switch is said on the next page.
void stop_start_wizard(xml_obj* vs) {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (!site || !site->tree()) return;
  sz_ptr on;
  if (site->get_property(".site.startwizard", on) && on && strcasecmp(on.get(), "true") != 0) return;
  xml_set_value(site->tree(), "startwizard", "false");
  if (!config_write_object_file(site->copy_for_save(), site->id()))
    cgi_note_not_saved(vs, cgi_not_written("system settings", "the start wizard comes back at the next start"));
}

bool send_text(wsTcp& c, bool keep_alive, const std::string& text) {
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

uint32_t job_queue_end() {
  uint32_t end = 0;
  job_queue_snapshot(0xFFFFFFFFu, end);
  return end;
}

// The values the import reads of a node.
struct node_facts {
  const char* id;
  const char* name;
  const char* fqdn;
  const char* primary;
  const char* community;
  uint32_t timestamp;
};
node_facts facts_of(const xml_obj* node) {
  return {xml_get_text(node, "@id", ""),          xml_get_text(node, "@name", ""),
          xml_get_text(node, "@fqdname", ""),     xml_get_text(node, "addresses/@primaryIP", ""),
          xml_get_text(node, "snmpauth/credentials/community", nullptr),
          xml_get_uint(node, "@timestamp", 0, 0xFFFFFFFFu, 0)};
}

// The list's entries by what identifies them; the first entry of a key wins.
struct entry_index {
  std::unordered_map<std::string, xml_obj*> by_id, by_fqdn, by_name, by_ip;
  void add(xml_obj* e) {
    const char* file = xml_value_text(e, "file");
    const char* did = xml_value_text(e, "discoveryid");
    if (is_digits(file) && is_digits(did)) by_id.emplace(did, e);
    if (const char* f = xml_value_text(e, "fqdn"); f && *f) by_fqdn.emplace(lower(f), e);
    if (const char* n = xml_value_text(e, "name"); n && *n) by_name.emplace(lower(n), e);
    if (const xml_obj* names = xml_find_child(e, "names"))
      for (const xml_item* it = names->first; it; it = it->next)
        if (!it->is_element() && *it->text) by_name.emplace(lower(it->text), e);
    if (const char* ip = xml_value_text(e, "ip"); ip && *ip) by_ip.emplace(ip, e);
  }
  static xml_obj* get(const std::unordered_map<std::string, xml_obj*>& m, const std::string& key) {
    if (key.empty()) return nullptr;
    auto it = m.find(key);
    return it == m.end() ? nullptr : it->second;
  }
  xml_obj* find(const node_facts& n) const {
    if (xml_obj* e = get(by_id, n.id)) return e;
    if (*n.fqdn) {
      if (xml_obj* e = get(by_fqdn, lower(n.fqdn))) return e;
      if (xml_obj* e = get(by_name, lower(n.fqdn))) return e;
    }
    if (xml_obj* e = get(by_name, lower(n.name))) return e;
    return get(by_ip, n.primary);
  }
};

// The value items of `node` whose text is "true".
std::unordered_set<std::string> chosen(const xml_obj* node) {
  std::unordered_set<std::string> out;
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
    if (!it->is_element() && std::strcmp(it->text, "true") == 0) out.insert(it->name);
  return out;
}

}  // namespace

std::vector<uint32_t> scan_node_addresses(const xml_obj* node) {
  std::vector<uint32_t> out;
  const char* primary = xml_get_text(node, "addresses/@primaryIP", "");
  if (is_ipv4_address(primary)) out.push_back(ntohl(parse_ipv4(primary)));
  const xml_obj* addresses = node ? xml_find_child(node, "addresses") : nullptr;
  for (const xml_item* it = addresses ? addresses->first : nullptr; it; it = it->next)
    if (!it->is_element() && (std::strcmp(it->name, "ipv4") == 0 || std::strcmp(it->name, "address") == 0) &&
        is_ipv4_address(it->text))
      out.push_back(ntohl(parse_ipv4(it->text)));
  return out;
}

void scan_ranges_mark_matching(std::vector<scan_range_item>& ranges, const xml_obj* node, int& unmatched) {
  for (uint32_t a : scan_node_addresses(node)) {
    for (scan_range_item& r : ranges) {
      if (unmatched <= 0) return;
      if (!r.selected && r.start <= a && a <= r.end) {
        r.selected = true;
        --unmatched;
      }
    }
  }
}

bool scan_ranges_contain_node(const std::vector<scan_range_item>& ranges, const xml_obj* node) {
  for (uint32_t a : scan_node_addresses(node))
    for (const scan_range_item& r : ranges)
      if (r.start <= a && a <= r.end) return true;
  return false;
}

xml_ptr scan_list_sorted_entries(const xml_obj* entries) {
  xml_ptr out(xml_new());
  std::vector<const xml_item*> items;
  for (const xml_item* it = entries ? entries->first : nullptr; it; it = it->next)
    if (it->is_element() && std::strcmp(it->name, "entry") == 0) items.push_back(it);
  std::stable_sort(items.begin(), items.end(), [](const xml_item* a, const xml_item* b) {
    const int64_t wa = xml_get_int64(a->child, "state_weight", 0), wb = xml_get_int64(b->child, "state_weight", 0);
    if (wa != wb) return wa < wb;
    const int c = strcasecmp(xml_get_text(a->child, "name", ""), xml_get_text(b->child, "name", ""));
    if (c != 0) return c < 0;
    return xml_get_int64(a->child, "file", 0) < xml_get_int64(b->child, "file", 0);
  });
  for (const xml_item* it : items) xml_add_child(out.get(), "entry", xml_clone(it->child));
  return out;
}

int scan_list_import(kx6_networkscan_obj* list, xml_obj* vs, const xml_obj* topology) {
  if (!list || !list->tree() || !vs) return 0;
  xml_obj* tree = list->tree();
  const bool express = strcasecmp(xml_get_text(vs, "wiz/discover/manual", ""), "express") == 0;
  stop_start_wizard(vs);
  const uint32_t min_time = xml_get_uint(vs, "config/scanstart_utc", 0, 0xFFFFFFFFu, 0);
  if (express) {
    netscan_fail_pending_entries(xml_find_child(tree, "entries"));
    remove_path(vs, "ui2/netscan", "montypes");
  }
  xml_free_children(tree, "montypes");

  enum { none, by_device, by_subnet, by_type } filter = none;
  std::unordered_set<std::string> selected;
  if (starts_true(xml_get_text(vs, "wiz/discover/dofilter", ""))) {
    const char* by = xml_get_text(vs, "wiz/discover/limitby", "subnet");
    const char* path = nullptr;
    if (strcasecmp(by, "device") == 0) filter = by_device, path = "wiz/discover/limit/device";
    else if (strcasecmp(by, "type") == 0) filter = by_type, path = "wiz/discover/limit/type";
    else filter = by_subnet, path = "wiz/discover/limit/subnet";
    selected = chosen(xml_find_path(vs, path, nullptr, nullptr, false));
  }

  xml_obj* entries = xml_find_child(tree, "entries");
  if (!entries) entries = xml_add_new_child(tree, "entries");
  config_apply_defaults(KX6_NETWORKSCAN_TYPEID, tree);
  entries = xml_find_child(tree, "entries");
  list->changed = true;
  kx6_networkscan_obj::save_if_changed(list);

  entry_index index;
  for (const xml_item* it = entries->first; it; it = it->next)
    if (it->is_element() && std::strcmp(it->name, "entry") == 0) index.add(it->child);

  std::vector<const xml_obj*> nodes;
  std::vector<scan_range_item> ranges;
  int unmatched = 0;
  const xml_obj* topo_nodes = topology ? xml_find_child(topology, "nodes") : nullptr;
  for (const xml_item* it = topo_nodes ? topo_nodes->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    if (std::strcmp(it->name, "node") == 0) {
      nodes.push_back(it->child);
      continue;
    }
    if (std::strcmp(it->name, "subnet") != 0) continue;
    const xml_obj* s = it->child;
    const uint32_t ts = xml_get_uint(s, "@timestamp", 0, 0xFFFFFFFFu, 0);
    if (ts != 0 && ts < min_time) continue;
    if (filter == by_subnet && !selected.count(xml_get_text(s, "@id", ""))) continue;
    if (xml_get_uint(s, "@hop", 0, 0xFFFFFFFFu, 1) != 0) continue;
    const char* start = xml_get_text(s, "@start", "");
    const char* end = xml_get_text(s, "@end", "");
    if (!is_ipv4_address(start) || !is_ipv4_address(end)) continue;
    ranges.push_back({s, ntohl(parse_ipv4(start)), ntohl(parse_ipv4(end)), filter == none || filter == by_subnet});
    if (filter != by_subnet) ++unmatched;
  }
  if (filter == none) unmatched = 0;

  int counted = 0;
  for (const xml_obj* node : nodes) {
    const node_facts n = facts_of(node);
    if (n.timestamp != 0 && n.timestamp < min_time) continue;
    if (filter == by_type || filter == by_device) {
      const char* key = filter == by_type ? discovery_device_type_of(xml_get_uint(node, "@flags", 0, 0xFFFFFFFFu, 0))
                                          : n.id;
      if (!selected.count(key)) continue;
      if (unmatched > 0) scan_ranges_mark_matching(ranges, node, unmatched);
    } else if (filter == by_subnet && !scan_ranges_contain_node(ranges, node)) {
      continue;
    }
    xml_obj* e = index.find(n);
    if (e) {
      if (express) xml_set_value(e, "state", "scanning");
    } else {
      e = xml_add_new_child(entries, "entry");
    }
    if (n.timestamp != 0) xml_set_value(e, "utc", std::to_string(n.timestamp).c_str());
    xml_free_children(e, "names");
    for (const char* name : {"name", "fqdn", "ip", "community"})
      if (xml_value* v = xml_find_value(e, name)) xml_remove_value(e, v);
    bool named = false;
    if (*n.fqdn) {
      xml_set_value(e, "fqdn", n.fqdn);
      xml_add_value_at_path(e, "names/name", n.fqdn);
      xml_set_value(e, "name", n.fqdn);
      named = true;
    } else if (*n.name) {
      xml_add_value_at_path(e, "names/name", n.name);
      xml_set_value(e, "name", n.name);
      named = true;
    }
    if (*n.primary) {
      xml_set_value(e, "ip", n.primary);
      if (!named) xml_set_value(e, "name", n.primary);
    }
    xml_set_value(e, "discoveryid", n.id);
    if (n.community) xml_set_value(e, "community", n.community);
    netscan_apply_topology_node(node, e);
    index.add(e);
    ++counted;
  }
  for (const scan_range_item& r : ranges)
    if (r.selected) netscan_add_discovered_subnet(r.subnet, min_time);

  replace_child(tree, "wiz", xml_find_child(vs, "wiz"));
  remove_path(tree, "wiz/discover", "limit");

  list->devices_scanned = 0;
  xml_set_value_at_path(tree, "config2/devicesscanned", "0");
  list->devices_total = counted;
  xml_set_value_at_path(tree, "config2/devicestotal", std::to_string(counted).c_str());
  list->changed = true;
  if (list->scan_status != kx6_networkscan_obj::scanning) {
    netscan_set_scan_status(list, kx6_networkscan_obj::scanning);
    xml_set_value_at_path(tree, "config2/scanmode", express ? "express" : "regular");
    list->express = express;
    list->want_notice = true;
    xml_set_value_at_path(tree, "config2/wantnotice", "true");
  }
  if (counted == 0 && list->scan_status != kx6_networkscan_obj::done) {
    netscan_set_scan_status(list, kx6_networkscan_obj::done);
    list->want_notice = true;
    xml_set_value_at_path(tree, "config2/wantnotice", "true");
  }
  remove_path(vs, "ui2/netscan", "montypes");
  netscan_refresh_list(xml_find_child(tree, "entries"));
  netscan_start_server_scan();
  if (!list->want_notice) {
    list->want_notice = true;
    xml_set_value_at_path(tree, "config2/wantnotice", "true");
  }
  list->changed = true;
  kx6_networkscan_obj::save_if_changed(list);
  return counted;
}

bool cgi_devices_scanlist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  const std::string* event_field = cgi_field_find("event", query);
  const bool event_cancel = event_field && strcasecmp(event_field->c_str(), "cancel") == 0;
  const std::string* cmd_field = cgi_field_find("cmd", query);
  const std::string cmd = cmd_field ? *cmd_field : std::string();
  const std::string* parentid = cgi_field_find("parentid", query);
  const bool devtab = cgi_field_bool("devtab", query, false);
  const std::string* days = cgi_field_find("rescandays", query);
  auto is_cmd = [&](const char* name) { return cmd_field && strcasecmp(cmd.c_str(), name) == 0; };
  if (!session || !session->tree()) return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);

  config_lock_guard guard("devices scanlist");
  guard.lock_write();
  xml_obj* vs = session->tree();
  bool changed = cmd_field || strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  config_ref hold;
  kx6_networkscan_obj* list = scan_record(hold);
  if (netscan_check_scan_finished()) kx6_networkscan_obj::save_if_changed(list);
  if (is_cmd("previous") || devtab) xml_set_value_at_path(vs, "wiz/discover/devtab", "true");
  if (!xml_lookup(vs, "config/scanstart_utc") || is_cmd("previous"))
    xml_set_value_at_path(vs, "config/scanstart_utc", "0");
  if (cgi_viewstate_update(request, query, body, vs, true)) changed = true;

  if (is_cmd("exclude") || is_cmd("include") || is_cmd("rescan") || is_cmd("del")) {
    if (is_cmd("exclude"))
      netscan_set_entries_manual(body);
    else
      netscan_rescan_entries(body, days ? days->c_str() : nullptr, lower(cmd.c_str()).c_str());
    guard.unlock();
    return send_text(c, keep_alive, "");
  }
  if (is_cmd("fromdiscov")) {
    guard.unlock();
    xml_ptr topology = discovery_get_topology();
    guard.lock_write();
    vs = session->tree();
    list = scan_record(hold);
    const bool express = strcasecmp(xml_get_text(vs, "wiz/discover/manual", ""), "express") == 0;
    scan_list_import(list, vs, topology.get());
    if (express) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "dashboard", "view");
    }
  }

  const xml_obj* montypes = list ? xml_find_child(list->tree(), "montypes") : nullptr;
  replace_child(xml_make_path(vs, "ui2/netscan"), "montypes", montypes);

  if (list && list->scan_run_state != 0 && list->scan_run_state != 3) {
    if (!(session->event_status() != 3 && session->get_event_sponsor() == list->id() &&
          session->event_desc_is(waiting_desc))) {
      session->end_event();
      const int64_t event = session->begin_event(list->id(), waiting_desc);
      list->add_waiting_session(session->id(), event);
    }
    if (cancel || event_cancel) {
      session->end_event();
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist");
    }
    guard.unlock();
    if (changed) {
      const std::string extra = parentid && is_decimal_id(*parentid) ? "parentid=" + *parentid + "&" : std::string();
      return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist", extra.empty() ? nullptr : extra.c_str());
    }
    cgi_render_options options;
    options.record = list;
    return send_text(c, keep_alive,
                     cgi_render_text_with(session, user, "Network Scan for Monitors", "devices", "scanlist",
                                          {{"hhint", "scan2"}, {"is.devices", "true"}}, "v8_scan2.2.event", true, {},
                                          options));
  }

  // Where a command leads once the list's settings are stored.
  std::string redirect_area, redirect_action, redirect_extra;
  auto go = [&](const char* area, const char* action, std::string extra = {}) {
    redirect_area = area;
    redirect_action = action;
    redirect_extra = std::move(extra);
  };
  std::string iprangecount;
  if (is_cmd("iprangeconfirm")) iprangecount = std::to_string(netscan_read_ip_range(vs, nullptr));
  if (cancel || event_cancel || is_cmd("exit")) {
    std::string key;
    if (event_field) {
      go("devices", "scanlist");
    } else {
      crumbs_tab_key(vs, key);
      go("devices", "manage", key);
    }
  } else if (is_cmd("cancel") && list) {
    netscan_cancel_scan();
    netscan_fail_pending_entries(nullptr);
    netscan_start_server_scan();
    job_queue_post_named(NETSCAN_JOB_WORKER, "Stop", 0);
  } else if (is_cmd("stop")) {
    netscan_cancel_scan();
    job_queue_post_named(NETSCAN_JOB_WORKER, "Stop", 0);
  } else if ((is_cmd("start") || is_cmd("skipdiscovery")) && list) {
    netscan_start_server_scan();
    if (!list->want_notice) {
      list->want_notice = true;
      xml_set_value_at_path(list->tree(), "config2/wantnotice", "true");
      list->changed = true;
    }
  } else if (is_cmd("clear")) {
    netscan_cancel_scan();
    netscan_clear_list();
  } else if (is_cmd("close")) {
    const std::string parent = xml_get_text(vs, "addserver2/parentid", "");
    const std::string key = is_decimal_id(parent) ? "#tab_listview_sel_" + parent : std::string();
    if (starts_true(xml_get_text(vs, "addserver/newalert", ""))) {
      alert_wizard_prepare(vs, {"devices", "manage", key}, false);
      go("alerts", "newwiz", "cmd=new&");
    } else {
      go("devices", "manage", key);
    }
  }
  if (!changed) cgi_pending_to_once(vs);
  if (list && list->scan_run_state == 0) {
    replace_child(list->tree(), "config", xml_find_child(vs, "config"));
    list->changed = true;
    // The settings stand until the service stops; the page says that they did not reach the file.
    if (!kx6_networkscan_obj::save_if_changed(list))
      cgi_note_not_saved(vs, cgi_not_written("scan list"), redirect_area.empty() && !(changed && iprangecount.empty()));
    if (!xml_lookup(vs, "addserver2/msgpos"))
      xml_set_value_at_path(vs, "addserver2/msgpos", std::to_string(job_queue_end()).c_str());
  }
  if (!redirect_area.empty()) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, redirect_area.c_str(), redirect_action.c_str(),
                               redirect_extra.empty() ? nullptr : redirect_extra.c_str());
  }
  if (changed && iprangecount.empty()) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "devices", "scanlist");
  }

  // The list, in display order, for the templates.
  replace_child(vs, "entries", nullptr);
  xml_add_child(vs, "entries",
                scan_list_sorted_entries(list ? xml_find_child(list->tree(), "entries") : nullptr).release());
  const bool express_form = list && list->express && list->want_notice;
  guard.unlock();

  std::string engine = "stopped";
  if (auto running = platform::event::open_named("serverscan"); running && !running->is_set()) {
    if (auto recycle = platform::event::open_named("serverscan_recycle")) recycle->set();
    running->reset();
    engine = "started";
  }
  cgi_page_vars vars{{"addserverengine", engine},
                     {"hhint", "scan2"},
                     {"is.devices", "true"},
                     {"msgpos", std::to_string(job_queue_end())}};
  if (!iprangecount.empty()) vars.emplace_back("iprangecount", iprangecount);
  if (parentid) vars.emplace_back("parentid", *parentid);
  cgi_render_options options;
  options.record = list;
  options.named_record = list;
  options.named_child = "entries";
  options.named_prefix = ".ixml.";
  return send_text(c, keep_alive,
                   cgi_render_text_with(session, user, "Scan Network Wizard", "devices", "scanlist", vars,
                                        express_form ? "si_discover.listexpress" : "si_discover.list", true, {},
                                        options));
}
