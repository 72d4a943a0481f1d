#include "web/pages/json/json_view_request.h"

#include <strings.h>

#include <string>

#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/singletons.h"
#include "web/pages/devices/kept_judgments.h"
#include "web/pages/status/status_data.h"
#include "web/server/access_refusal.h"
#include "web/server/http_reply.h"

namespace {

// The first "q" of the query, else of the posted fields.
const std::string* q_field(const cgi_fields& query, const cgi_fields& body) {
  for (const cgi_fields* f : {&query, &body})
    for (const auto& [name, value] : *f)
      if (::strcasecmp(name.c_str(), "q") == 0) return &value;
  return nullptr;
}

// The child containers of the container a "q" of one id names, given what is kept of them. A
// SmartGroup's members are worked out by the reply itself: none are given.
void use_children(kept_judgments& judged, const std::string* q) {
  int64_t id = 0;
  if (!q || !config_read_decimal_id(q->c_str(), id)) return;
  kx6_group_obj* container = config_as_group(cfg_containers().peek(id));
  if (!container || !container->effective_children_are_own()) return;
  for (const config_obj_collection::entry& e : container->children().entries())
    if (config_as_group(e.record)) judged.use(e.record);
}

}  // namespace

bool ajax_json_view_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session,
                         kx6_user_obj* user, std::string& text) {
  kept_judgments judged;
  use_children(judged, q_field(query, body));
  return ajax_json_text(query, body, session, user, text);
}

bool ajax_json_view_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  std::string text;
  bool allowed;
  access_refusal refusal;
  {
    config_lock_guard guard("ajax json");
    guard.lock_read();
    allowed = ajax_json_view_text(query, body, session, user, text);
    if (!allowed) refusal = ajax_read_refusal(user, "json");
    guard.unlock();
  }
  if (!allowed) return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  MemQ out(16368);
  out.append(text);
  // Data for the page's script, never a page: a name holding markup is no markup here.
  return http_send_html(c, out, keep_alive, "application/json", false, true, nullptr);
}
