/*
 * Routes a JSON request by its "action" and "type" fields to a small adapter function and sends
 * what that adapter wrote. An adapter unpacks the request struct, calls the function that does the
 * work and appends the resulting JSON to the reply body. Status, reason and refusal come back
 * through fields of the reply, while a failure arrives as an exception that the dispatcher turns
 * into the error reply. An adapter that sends an HTML page itself sets `page_sent`, which keeps
 * the dispatcher from answering a second time.
 */
#include "web/pages/json/json_actions.h"

#include <stdexcept>

#include "web/pages/credentials/viewstate_json.h"
#include "config/viewstate_obj.h"
#include "web/pages/json/add_actions.h"
#include "web/pages/credentials/cred_actions.h"
#include "web/pages/discovery/discovery_wizard.h"
#include "web/pages/discovery/discovrecs_actions.h"
#include "web/pages/json/server_list_actions.h"
#include "web/pages/json/json_replies.h"
#include "web/server/tpl_tables.h"

namespace {

// `unknown_type` may be null only for a verb that has a row with a null type: that row matches
// whatever type comes, so the null is never turned into an exception text.
struct json_action_family {
  const char* verb;
  const char* unknown_type;  // the error of a type the family does not answer
};

// The nine verbs of the routes; a family whose requests are still to come answers its error text.
constexpr json_action_family families[] = {
    {"credentials", "unknown credential action type"}, {"cred_list", "unknown credential action type"},
    {"vsphere", "unknown vsphere action type"},        {"device", "unknown device action type"},
    {"vs_xml", nullptr},                               {"tools", "unknown tools action type"},
    {"site", "unknown site action type"},              {"monitor", "unknown monitor action type"},
    {"dashboard", "unknown dashboard action type"},
};

// The verb must also stand in `families`, because an action without a family is rejected before
// the rows are looked at.
struct json_action_row {
  const char* verb;
  const char* type;  // null: any type
  json_action_fn answer;
};

// Takes the value by value because the writer needs an lvalue that it can empty; adapters can so
// pass a call's result directly. It appends, so calling it twice in one request would put two JSON
// texts into one body.
void append_json(json_action_reply& reply, nlohmann::json value) { json_write_object_js(value, reply.body); }

void device_discover(json_action_request& r, json_action_reply& reply) {
  append_json(reply, discovery_wizard_step(r.session, r.query, r.body));
}
void device_ip_range(json_action_request& r, json_action_reply& reply) {
  append_json(reply, discovery_ranges_json(r.session));
}
// Each page gets its own instance, so that it fits the plain function pointer of a row. The
// template arguments must be named arrays with static storage, as below, since a string literal is
// not allowed there. The JSON reply stays untouched.
template <const char* Title, const char* Template>
void device_page(json_action_request& r, json_action_reply&) {
  r.page_result = discovery_wizard_page(r.c, r.keep_alive, r.session, r.user, r.query, Title, Template);
  r.page_sent = true;
}
constexpr char discover_title[] = "Discovery wizard", discover_template[] = "angular_device_discovery.wiz";
constexpr char result_title[] = "Discovery wizard result",
               result_template[] = "angular_device_discovery_result.devices";
constexpr char initial_title[] = "Getting started", initial_template[] = "angular_initial_screen.methods";

void view_state(json_action_request& r, json_action_reply& reply) {
  nlohmann::json out;
  viewstate_to_json(out, r.session);  // takes the read lock itself
  append_json(reply, std::move(out));
}

// Makes sure that there is a session and that it has a tree, attaching an empty one on first use.
// Without a session the exception ends the request as a 400 with {"error": "no session"}, so
// adapters that call this first can pass the session on without a test.
xml_obj* session_tree(json_action_request& r) {
  if (!r.session) throw std::invalid_argument("no session");
  if (!r.session->tree()) r.session->attach_tree(xml_new(), true);
  return r.session->tree();
}

// Only `refused` is handed over, not the status or reason, so a refused test still goes out as 200
// with its answer in the JSON.
void credentials_test(json_action_request& r, json_action_reply& reply) {
  append_json(reply, credentials_test_json(r.query, r.user, reply.refused));
}
void credential_list(json_action_request& r, json_action_reply& reply) {
  append_json(reply, credential_list_json(r.query, r.user));
}
void vsphere_info(json_action_request&, json_action_reply& reply) { append_json(reply, vsphere_metric_info_json()); }
void vsphere_test(json_action_request& r, json_action_reply& reply) {
  append_json(reply, vsphere_test_credentials(r.query, r.user, reply.refused));
}
void tools_servers(json_action_request& r, json_action_reply& reply) {
  // Called for its check, not its result: the "cancel" branch of servers_action uses the session
  // pointer without testing it.
  session_tree(r);
  append_json(reply, servers_action(r.session, r.query, r.user, reply.status, reply.reason, reply.refused));
}
void site_discovery_records(json_action_request& r, json_action_reply& reply) {
  session_tree(r);
  append_json(reply, discovery_records_action(r.session, r.query, r.body, reply.status, reply.reason));
}
void monitor_add_monitor(json_action_request& r, json_action_reply& reply) {
  xml_obj* vs = session_tree(r);
  append_json(reply, add_monitor_action(r.query, r.body, vs, r.session, r.user, reply.status, reply.reason, reply.refused));
}
void monitor_add_device(json_action_request& r, json_action_reply& reply) {
  append_json(reply, add_device_action(r.query, r.body, session_tree(r)));
}
void dashboard_monitors_to_add(json_action_request&, json_action_reply& reply) {
  append_json(reply, discovery_monitors_to_add_json());
}

// The dispatcher scans to the end and keeps the last match, so a null-type row placed after a
// specific row of the same verb would hide that row.
constexpr json_action_row rows[] = {
    {"credentials", "test", credentials_test},
    {"cred_list", "list", credential_list},
    {"vsphere", "info", vsphere_info},
    {"vsphere", "test_credentials", vsphere_test},
    {"tools", "servers", tools_servers},
    {"site", "discovery_records", site_discovery_records},
    {"monitor", "add_monitor", monitor_add_monitor},
    {"monitor", "add_device", monitor_add_device},
    {"dashboard", "monitorsToAdd", dashboard_monitors_to_add},
    {"device", "discover", device_discover},
    {"device", "ipRange", device_ip_range},
    {"device", "discoverPage", device_page<discover_title, discover_template>},
    {"device", "discoveryResultPage", device_page<result_title, result_template>},
    {"device", "initialPage", device_page<initial_title, initial_template>},
    {"vs_xml", nullptr, view_state},
};

// Uses the same constants as the page rows, so a changed template name stays in step; the template
// of a new page row has to be added here by hand.
constexpr const char* json_actions_template_names[] = {discover_template, result_template, initial_template};

}  // namespace

const tpl_name_table json_actions_templates{json_actions_template_names};

void json_reply_invalid_request(json_action_reply& reply, const std::string& message) {
  reply.status = 400;
  reply.reason = "Invalid request";
  append_json(reply, json_error(message));
}

// Looks for the family first and the row second to tell two errors apart: action "foo" gives
// "unknown action", while action "tools" with type "foo" gives "unknown tools action type". The
// result is that of the page sent, or whether the JSON reply went out.
bool json_action_dispatch(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string& action = cgi_field_text("action", query);
  json_action_request r{c, request, keep_alive, query, body, session, user, cgi_field_text("type", query)};
  json_action_reply reply;
  try {
    const json_action_family* family = nullptr;
    for (const json_action_family& f : families)
      if (action == f.verb) family = &f;
    if (!family) {
      json_reply_invalid_request(reply, "unknown action");
    } else {
      const json_action_row* row = nullptr;
      for (const json_action_row& candidate : rows)
        if (action == candidate.verb && (!candidate.type || r.type == candidate.type)) row = &candidate;
      if (!row) throw std::invalid_argument(family->unknown_type);
      row->answer(r, reply);
      // The sentence is the sign of a refusal, not the status, since some requests report one with
      // 200.
      if (!reply.refused.sentence.empty()) access_refusal_log(request, reply.refused);
      if (r.page_sent) return r.page_result;
      // A 304 carries no body (RFC 9110): a kept-alive client would read it as the next reply.
      if (reply.status == 304) reply.body.discard(reply.body.count());
    }
  } catch (const std::exception& e) {
    // The error alone, whatever the request had written.
    reply.body.discard(reply.body.count());
    reply.status = 200;
    json_reply_invalid_request(reply, e.what());
  }
  return http_send_json_text(c, keep_alive, reply.body, uint32_t(reply.status), reply.reason);
}
