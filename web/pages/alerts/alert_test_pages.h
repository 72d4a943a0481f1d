// The test of one alert action (alerts/test): the user picks a monitor and a text, and the action's
// routine runs once on a thread named "alerttest" as if that monitor had failed (or recovered). The
// run is the session's event (page_job.h): the page shows "inprogress" until the routine's result
// is stored, then "rejected" (result with "errorcode") or "completed".
//
// Test settings come posted as "pending/monitorid", "pending/text", "pending/subject" (e-mail),
// "pending/eventtype" (event log) and "pending/recover"; the query field "event" = "new" starts a
// run. Texts are expanded with the alert tokens through alert_test_hooks(), which the service fills
// at start-up (without it the texts go as written). The routine runs without any lock on copies;
// an action without a routine, or a run whose thread cannot start, ends at once with code 301.
// External-process actions need the add right on "users" (403 otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/xml.h"
#include "config/alert_obj.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/tpl_context.h"

class MemQ;
class config_obj;

struct alert_test_hooks_table {
  // Appends `text` with its alert tokens expanded; false (nothing written) when it cannot.
  std::function<bool(const char* text, MemQ& out, tpl_context& context, config_obj* monitor, config_obj* action)>
      expand;
  // A provider of the date values the token template reads (added to the expansion's context).
  tpl_provider now_provider = nullptr;
};
alert_test_hooks_table& alert_test_hooks();

// What one test run needs, all copies: the action's "nv", the message tree and the routine.
struct alert_test_job {
  xml_ptr settings;
  xml_ptr content;
  int64_t action_id = 0;
  alert_action_routine routine = nullptr;
  // Runs the routine (no lock held) and answers its result tree; without a routine the code-301
  // result.
  xml_ptr run() const;
};

// The result of a message that did not go out: "errorcode" "301" and its text.
xml_ptr alert_test_rejected_result();

bool alerts_test_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);

// The description of the test's session event and the name of its thread.
inline constexpr const char* alert_test_description = "Executing alert for testing";
inline constexpr const char* alert_test_thread_name = "alerttest";
