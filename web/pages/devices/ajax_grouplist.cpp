#include "web/pages/devices/ajax_grouplist.h"

#include <string>

#include "base/memq.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"
#include "web/server/access_refusal.h"

// The templates this handler evaluates (tpl_tables.h).
namespace {
constexpr const char* ajax_grouplist_templates_names[] = {"v8_grp.ajax.grouplist"};
}  // namespace
const tpl_name_table ajax_grouplist_templates{ajax_grouplist_templates_names};

bool ajax_grouplist_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                            kx6_viewstate_obj* session, kx6_user_obj* user) {
  {
    config_store_hold hold("ajax grouplist", false);
    if (!user || !user->has_access("groups", 8)) {
      const access_refusal refusal = access_refusal_of(user, "groups", "grouplist", 8);
      hold.release();
      return access_refuse(c, request, keep_alive, refusal, access_reply::head);
    }
  }
  cgi_page_vars vars;
  for (const char* name : {"selected", "mode"})
    if (const std::string* v = cgi_field_find(name, query)) vars.emplace_back(name, *v);
  MemQ out;
  out.append(cgi_render_text(session, user, "Groups List", "ajax", "groupslist", vars, "v8_grp.ajax.grouplist", false));
  return http_send_html(c, out, keep_alive, "text/plain", false, true, nullptr);
}
