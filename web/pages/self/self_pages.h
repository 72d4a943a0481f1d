// The shell of the web interface around the signed-in user (area "self", right 0): the tabbed
// frame, its side menu and numbered sub pages, the choice of the first page after sign-in, the
// redirects to the configuration start page and the plain information pages. Each runs the
// edit-page cycle of cgi_page_frame.h and renders one template; the information pages, the sub
// pages and the configuration start page also store the session's interface preferences ("ui") in
// the user's record on "save" (a guest's save of the start page is ignored).
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_self_frame(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_sidemenu(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_subpage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_firstpage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_to_config(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_about(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_contact(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_performance_warning(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                                  const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_config(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_yarvel(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);

// Where firstpage sends a session: the facts it reads and the route it picks (tests).
struct firstpage_facts {
  std::string startpage;
  bool list_stats = false, list_monitors = false, list_notes = false, list_recent = false, list_users = false;
  bool startwizard = false;      // only asked for a user who may list users
  bool upgrade_pending = false;  // the same
};
struct firstpage_target {
  bool stats_path = false;  // "/stats/cgi" instead of "/cfg/cgi"
  std::string area, action, extra;  // extra: the query part after "&action=..&", may be empty
};
firstpage_target firstpage_choose(const firstpage_facts& facts);
