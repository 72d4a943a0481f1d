/*
 * Drives the discovery wizard from one entry, discovery_wizard_step, which takes the write lock,
 * merges the posted fields into the session's "wiz/discover" and then calls the step that the
 * request number selects. Kick-off, poll and cancel share two things: the session's own event,
 * which tells whether this session follows a run, and the process-wide hooks, which start, stop
 * and describe the one discovery. A normal pass goes through requests 1, 2, 3 (repeated) and 4.
 * The status, range and page functions further down serve the pages outside that sequence.
 */
#include "web/pages/discovery/discovery_wizard.h"

#include <strings.h>

#include <ctime>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "base/strutil.h"
#include "clients/local_subnets.h"
#include "clients/net_facts.h"
#include "config/config_lock.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/discovery/discovery_topology.h"
#include "web/pages/json/json_replies.h"
#include "web/server/cgi_tools.h"

namespace {

void drop_element(xml_obj* tree, const char* path) {
  if (xml_obj* e = xml_find_path(tree, path, nullptr, nullptr, false)) xml_free(e);
}

// The callers have checked that `range` is an object; a missing bound becomes null, so the item
// has both keys in either case.
nlohmann::json range_item(const nlohmann::json& range) {
  auto value = [&](const char* name) {
    auto it = range.find(name);
    return it == range.end() ? nlohmann::json() : *it;
  };
  nlohmann::json item = nlohmann::json::object();
  item["start"] = value("start");
  item["end"] = value("end");
  return nlohmann::json::object({{"item", std::move(item)}});
}

}  // namespace

bool discovery_wizard_searches_ranges(const xml_obj* wizard) {
  const char* mode = xml_get_text(wizard, "mode", "ranges");
  // Compared without regard to case. Whatever is not named here searches the ranges, including the
  // "ip" that discovery_wizard_init sets and an absent mode.
  for (const char* named : {"domain", "dns", "host", "router"})
    if (strcasecmp(mode, named) == 0) return false;
  return true;
}

std::string discovery_bad_range(const xml_obj* wizard) {
  if (!discovery_wizard_searches_ranges(wizard)) return {};
  const xml_obj* ranges = xml_find_child(wizard, "ranges");
  int n = 0;
  for (const xml_item* it = ranges ? ranges->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    ++n;
    for (const char* field : {"start", "end"}) {
      const std::string text = xml_get_text(it->child, field, "");
      if (is_ipv4_address(text.c_str())) continue;
      return "Range " + std::to_string(n) + ": the " + field + " " +
             (text.empty() ? std::string("is empty") : "\"" + text + "\" is not an IPv4 address") +
             " (four numbers from 0 to 255 with dots between, as in 192.168.1.1).";
    }
  }
  return {};
}

void discovery_wizard_init(xml_obj* tree, xml_ptr hostinfo, xml_ptr subnets) {
  xml_obj* wiz = xml_make_path(tree, "wiz/discover");
  xml_set_value(wiz, "manual", "false");
  xml_set_value(wiz, "mode", "ip");
  xml_obj* ranges = xml_find_child(subnets.get(), "ranges");
  // Gateway and domain are copied into strings before the trees are handed over, so the lines
  // below need neither `subnets` nor `hostinfo`, which are empty after release().
  const std::string gateway = xml_get_text(subnets.get(), "gateway", "");
  const std::string domain = xml_get_text(hostinfo.get(), "domain", "");
  if (hostinfo) xml_add_child(wiz, "hostinfo", hostinfo.release());
  if (xml_obj* net = subnets.release()) {
    xml_add_child(wiz, "netinfo", net);
    // `ranges` was looked up before the release and still points into the same tree, now owned by
    // the session. It must be detached from `net` before it gets its new parent, or two parents
    // would hold one element.
    if (ranges) xml_add_child(wiz, "ranges", xml_remove_child(net, ranges));
  }
  if (!gateway.empty()) xml_add_value(wiz, "router", gateway.c_str());
  if (!domain.empty()) xml_add_value(wiz, "domain", domain.c_str());
}

nlohmann::json discovery_step_discover(kx6_viewstate_obj* session, config_lock_guard& guard) {
  // An initialised wizard ("mode" set) starts again from the local facts.
  if (xml_find_path(session->tree(), "wiz/discover", "mode", nullptr, false)) drop_element(session->tree(), "wiz/discover");
  // Collecting host and subnet facts can be slow, so it runs without the lock. The results stay in
  // local trees until the lock is back, and session->tree() is asked for again afterwards.
  guard.unlock();
  std::unique_ptr<netfacts> collector = netfacts_new();
  xml_ptr hostinfo = netfacts_collect(collector.get());
  xml_ptr subnets = local_subnets_xml();
  guard.lock_write();
  discovery_wizard_init(session->tree(), std::move(hostinfo), std::move(subnets));
  netfacts_free(std::move(collector));
  return json_job_reply(nullptr, JOB_COMPLETED);
}

nlohmann::json discovery_step_kickoff(kx6_viewstate_obj* session) {
  const discovery_result_hooks& hooks = discovery_result_hooks_table();
  if (hooks.running && hooks.running()) {
    // Another session's run (or this one's own, still followed): an earlier run's ended event of
    // this session must not answer the poll as if it were this start's.
    if (session->event_status() != 2) session->end_event();
    return json_job_reply(nullptr, JOB_IN_PROGRESS);
  }
  // Without the kick-off nobody would ever end the run the status and the event announce.
  if (!hooks.kickoff) return json_job_reply(nullptr, JOB_REJECTED);
  xml_obj* tree = session->tree();
  xml_obj* wiz = xml_make_path(tree, "wiz/discover");
  // The engine leaves out a range it cannot read, and with none left it would search other
  // networks than those asked for: the person hears which text is wrong and nothing starts.
  if (std::string bad = discovery_bad_range(wiz); !bad.empty()) {
    nlohmann::json reply = json_job_reply(nullptr, JOB_REJECTED);
    reply["error"] = std::move(bad);
    return reply;
  }
  if (hooks.begin_status) hooks.begin_status();
  const int64_t event = session->begin_event(session->id(), "vhdiscovery");
  const std::string utc = std::to_string(int64_t(std::time(nullptr)) - 1);
  xml_set_value_at_path(tree, "event/utc", utc.c_str());
  // The task gets its own clone of the wizard state, so a later cancel may drop "wiz/discover"
  // while the run still reads its settings.
  const bool scheduled = hooks.kickoff(uint64_t(session->id()), uint64_t(event), xml_ptr(xml_clone(wiz)));
  // The selection belongs to the previous result list. discovery_step_results adds new children
  // below "limit", so the old ones are cleared before another run's results arrive.
  drop_element(tree, "wiz/discover/limit");
  if (!scheduled) {
    // Nothing runs: clear the running flag and the event again, or the poll would wait for ever.
    if (hooks.stop) hooks.stop();
    session->end_event();
    return json_job_reply(nullptr, JOB_REJECTED);
  }
  return json_job_reply(nullptr, event != 0 ? JOB_IN_PROGRESS : JOB_REJECTED);
}

nlohmann::json discovery_step_progress(kx6_viewstate_obj* session) {
  auto rejected = [](const char* why) {
    nlohmann::json reply = json_job_reply(nullptr, JOB_REJECTED);
    reply["error"] = why;
    return reply;
  };
  // The event's content decides the answer: no event is rejected, an event without "results" is
  // still running, "results" with an "errorcode" has failed, and other "results" mean completed.
  // Both good answers carry the current status text.
  const xml_obj* event = xml_find_child(session->tree(), "event");
  if (!event) {
    // A kick-off while another session's discovery runs begins no event of this session.
    const discovery_result_hooks& hooks = discovery_result_hooks_table();
    return rejected(hooks.running && hooks.running() ? "Another discovery is running; start again when it has ended."
                                                     : "No discovery was started from this page.");
  }
  const xml_obj* results = xml_find_child(event, "results");
  if (!results) return json_job_reply(discovery_status_json(), JOB_IN_PROGRESS);
  if (xml_find_value(results, "errorcode")) return rejected(xml_get_text(results, "errortext", "The discovery failed."));
  return json_job_reply(discovery_status_json(), JOB_COMPLETED);
}

std::string discovery_startwizard_off() {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  if (!site || !site->tree()) return {};
  // The file first: a switch it does not hold would be back on at the next start.
  xml_ptr image = site->copy_for_save();
  if (image) xml_set_value(image.get(), "startwizard", "false");
  // The short circuit keeps a null image away from the writer. On either failure the live record
  // has not been touched, because the change was made in the copy.
  if (!image || !config_write_object_file(image.get(), false, site->id()))
    return "The start wizard stays on: the site settings could not be written (" + cgi_last_error_reason() + ").";
  site->attach_tree(image.release(), true);
  return {};
}

nlohmann::json discovery_step_startwizard_off(kx6_viewstate_obj* session) {
  // The event ends even if the settings cannot be written below; the two outcomes are independent.
  session->end_event();
  if (std::string why = discovery_startwizard_off(); !why.empty()) {
    nlohmann::json reply = json_job_reply(nullptr, JOB_REJECTED);
    reply["error"] = std::move(why);
    return reply;
  }
  return json_job_reply(nullptr, JOB_COMPLETED);
}

nlohmann::json discovery_step_cancel(kx6_viewstate_obj* session) {
  // Only the session whose run it is stops the process's one discovery: a cancel from a page that
  // follows none (another session's run held its start back) must not end another person's run.
  const bool own_run = session->event_status() == 2 && session->event_desc_is("vhdiscovery");
  // `own_run` has to be worked out before this call, since it reads the very event that ends here.
  session->end_event();
  const discovery_result_hooks& hooks = discovery_result_hooks_table();
  if (own_run && hooks.stop) hooks.stop();
  drop_element(session->tree(), "wiz/discover");
  return json_job_reply(nullptr, JOB_COMPLETED);
}

nlohmann::json discovery_wizard_step(kx6_viewstate_obj* session, const cgi_fields& query, const cgi_fields& body) {
  const bool cancel = cgi_field_bool("cancel", query, false);
  // A missing request number reads as 0 and lands in the rejecting default below, though the
  // posted fields have been stored by then.
  const uint32_t request = cgi_field_uint_capped("request", query, UINT32_MAX, 0);
  config_lock_guard guard("discovery wizard");
  guard.lock_write();
  // This pointer serves the field handling before the switch. Steps 1 and 4 release the lock and
  // fetch the tree again for themselves.
  xml_obj* tree = session->tree();
  nlohmann::json reply;
  if (cancel) {
    reply = discovery_step_cancel(session);
  } else {
    // Posted ranges of a kick-off replace the stored ones rather than merging into them.
    if (request == 2 && cgi_field_find("wiz/discover/ranges/u0/start", body)) drop_element(tree, "wiz/discover/ranges");
    // Fields are applied for each request that is no cancel, and before its step runs, so a
    // kick-off already sees the ranges and mode posted with it. With u0 to u2 stored and just u0
    // posted, the drop above keeps u1 and u2 from being searched too.
    bool changed = false;
    cgi_apply_clearvs(query, tree, changed);
    cgi_fields_to_tree(body, tree, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
    xml_obj* wiz = xml_make_path(tree, "wiz/discover");
    for (const auto& [name, value] : body)
      if (name == "=1:data") {
        // The pasted host list arrives under a form name of its own rather than a tree path, so it
        // is placed by hand. The first such field counts.
        xml_obj* host = xml_make_path(wiz, "host");
        xml_set_value(host, "mode", "paste");
        xml_set_value(host, "data", value.c_str());
        break;
      }
    switch (request) {
      case 1: reply = discovery_step_discover(session, guard); break;
      case 2: reply = discovery_step_kickoff(session); break;
      case 3: reply = discovery_step_progress(session); break;
      case 4: reply = discovery_step_results(session, guard); break;
      case 5: reply = discovery_step_startwizard_off(session); break;
      default: reply = json_job_reply(nullptr, JOB_REJECTED); break;
    }
  }
  // One unlock is enough for all branches, because the steps that release the lock return with it
  // held again.
  guard.unlock();
  return reply;
}

nlohmann::json discovery_status_json_of(const std::string& text) {
  nlohmann::json out;
  std::vector<std::string> pieces, parts;
  boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(","));
  for (const std::string& piece : pieces) {
    boost::algorithm::split(parts, piece, boost::algorithm::is_any_of(":"));
    // Pieces with one part or more than three are skipped, which also covers the single empty
    // piece that an empty text splits into. `out` then stays null unless another piece fits.
    if (parts.size() != 2 && parts.size() != 3) continue;
    std::string value = parts.back();
    // Apostrophes go before the trim so that blanks inside them go as well: "found:' 12 '" gives
    // "12" under "found". The name is used as it stands, and a repeated name keeps its last value.
    boost::algorithm::erase_all(value, "'");
    boost::algorithm::trim(value);
    out[parts.front()] = value;
  }
  return out;
}

nlohmann::json discovery_status_json() {
  std::string text;
  const discovery_result_hooks& hooks = discovery_result_hooks_table();
  if (!hooks.status || !hooks.status(text)) text.clear();
  return discovery_status_json_of(text);
}

nlohmann::json discovery_ranges_json(kx6_viewstate_obj* session) {
  nlohmann::json whole;
  {
    config_lock_guard guard("discovery ranges");
    guard.lock_read();
    // The whole tree is converted under the read lock, and the rest works on this private JSON
    // copy without it.
    tree_to_json("", session->tree(), whole);
    guard.unlock();
  }
  nlohmann::json out = nlohmann::json::array();
  if (!whole.is_object() || !whole.contains("wiz") || !whole["wiz"].is_object()) return out;
  const nlohmann::json& wiz = whole["wiz"];
  if (!wiz.contains("discover") || !wiz["discover"].is_object()) return out;
  const nlohmann::json& discover = wiz["discover"];
  if (!discover.contains("ranges")) return out;
  // Ranges of one name come as a list of single-member objects (tree_to_json's shapes).
  for (const nlohmann::json& member : discover["ranges"]) {
    // Iterating a JSON object yields its values, so {"u0": {"start", "end"}} arrives here as the
    // range itself. A list such as [{"item": {...}}, {"item": {...}}] yields wrappers instead,
    // which the inner loop opens.
    if (member.is_object() && (member.contains("start") || member.contains("end"))) {
      out.push_back(range_item(member));
      continue;
    }
    for (const nlohmann::json& element : member) {
      // Indexing a value that is no object raises the library's type error, which the action
      // handler answers.
      if (!element.is_object()) (void)element["start"];
      out.push_back(range_item(element));
    }
  }
  return out;
}

bool discovery_wizard_page(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user,
                           const cgi_fields& query, const char* title, const char* template_name) {
  const std::string* devtab = cgi_field_find("devtab", query);
  {
    config_lock_guard guard("discovery page");
    guard.lock_write_sessions();
    // An empty "devtab" is treated like a missing one. The hold ends with this block, before the
    // page is rendered.
    xml_set_value_at_path(session->tree(), "wiz/discover/devtab", devtab && !devtab->empty() ? devtab->c_str() : "true");
    guard.unlock_sessions_only();
  }
  return cgi_render_page(c, keep_alive, session, user, title, "device", "device", {}, template_name, false);
}
