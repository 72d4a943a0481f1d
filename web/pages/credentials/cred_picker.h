// The credential picker fragment (route credsublist of the monitors, alerts, site, tools and maints
// areas): the credentials the user may use, filtered by category and sorted, and a description of
// the one now chosen. The tree holds names, owners and ids only, never a secret.
//
// Runs under the configuration read lock; changes no view state. Any worker.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

// The picker tree for `user`: a "selected" child first (icon "empty", "deleted", "orphaned", "ok" or
// "onloan"), then one "cred" child per offered credential. `category` "all" (without case) filters
// nothing; `sort` "owner" or "-owner" sorts by owner first, anything else by name first.
// Under the read lock.
xml_ptr cred_picker_tree(int64_t user_id, int64_t chosen, const std::string& category, const std::string& sort);

bool credsublist_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
