#include "config/session_waiters.h"

#include <string>

#include "config/collection.h"
#include "config/viewstate_obj.h"

void session_waiters::notify(int32_t error_code, const char* error_text) {
  std::vector<waiting_session> entries;
  entries.swap(entries_);
  for (const waiting_session& e : entries) {
    config_ref found = cfg_sessions().find(e.session_id);
    auto* session = dynamic_cast<kx6_viewstate_obj*>(found.get());
    if (!session) continue;
    if (error_code != 0 && error_text) {
      xml_ptr results(xml_new());
      xml_add_value(results.get(), "errorcode", std::to_string(error_code).c_str());
      xml_add_value(results.get(), "errortext", error_text);
      session->set_event_results(e.event_id, std::move(results));
    } else {
      session->end_event();
    }
  }
}
