// The custom tags editor of one record (verb "tags" of ten areas). The query's "area" (default
// "monitors"), not the route's, picks the registry the "id" is looked up in; showing a record's tags
// needs the tags-view right (33) on that area, changing them also 34 and 2. The user works on a copy
// of the record in the view state's "object" whose "id" is "." and the record's id; add, edit,
// delete, move and clone change only the copy, a save or apply of the list view ("cmd" "view")
// writes the copy's "tags" over the record's. Tags are the "tag" elements of "tags", addressed by
// their 0-based position "n" (digits only). The record form's copy that "object" held (same id and
// kind, with what the form staged) is kept meanwhile and is "object" again after a commit (with the
// record's tags, stamped current when it was) or the list's cancel.
//
// Changes run under the configuration write lock, fragments render under the read lock; any worker.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

class config_obj;

bool cgi_tags(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
              kx6_viewstate_obj* session, kx6_user_obj* user);

// Run before every other page of the session (cgi_route_table::before): a request of the record's
// own pages (its "id", or the site settings' pages for the server settings) while the editor's copy
// holds the form's copy makes the form's copy "object" again, as the list's cancel does, so the
// form goes on from what it staged whatever the editor's frame still shows; the editor's next
// request starts a fresh working copy. Takes the configuration lock itself.
void tags_form_request(const cgi_route& route, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session);

// Where a user goes after the tags editor of `record`: area, action and the extra query text. A
// kind without a page of its own goes to the statistics side's "self"/"welcome" (`stats` set).
// Under the configuration lock (reads parents and the managed-devices group).
struct tags_return {
  std::string area, action, query;
  bool stats = false;
};
tags_return tags_return_page(const config_obj& record);
