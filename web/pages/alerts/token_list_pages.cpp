/*
 * Answers a token list request in one pass: the switches and the area are read, one template is
 * rendered to text, and the text is sent. The handler writes neither view state nor records and
 * takes no lock of its own; cgi_render_text_with locks for itself and lets go before the reply is
 * written.
 */
#include "web/pages/alerts/token_list_pages.h"

#include <string>

#include "base/memq.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* token_list_pages_templates_names[] = {"v8_alerts.list.tokens", "v8_alerts.list.tokens.date",
                                                             "v8_alerts.list.tokens.dates"};
}  // namespace
const tpl_name_table token_list_pages_templates{token_list_pages_templates_names};

namespace {

// True in either place wins: "numeric=false" in the query with "numeric=true" in the post gives
// true.
bool flag(const char* name, const cgi_fields& query, const cgi_fields& body) {
  return cgi_field_bool(name, query, false) || cgi_field_bool(name, body, false);
}

}  // namespace

bool alerts_tokenlist_page(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                           kx6_viewstate_obj* session, kx6_user_obj* user) {
  const std::string* area_field = cgi_field_find("area", query);
  const std::string area = area_field ? *area_field : "alerts";
  const bool numeric = flag("numeric", query, body), date_only = flag("dateonly", query, body);
  cgi_page_vars vars;
  // A switch that is off sets no variable, so a template finds it absent, not "false".
  if (numeric) vars.push_back({"numeric", "true"});
  if (date_only) vars.push_back({"dateonly", "true"});
  // The list reads no view state: only the session, the system and the variables answer.
  cgi_render_options options;
  options.no_xml = true;
  const std::string text =
      cgi_render_text_with(session, user, "Token List", area.c_str(), "tokenlist", vars,
                           date_only ? "v8_alerts.list.tokens.date" : "v8_alerts.list.tokens", false, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
