// The report file resources, both for logged-in users only:
//   /historic/<path>  a stored report file of ".\historic", for users holding the list right on
//                     the area "historic" (a refusal names it, as the pages' do, and is logged);
//   /volatile/<session id>/<event id>/<member>  one member of the "vfs.zip" attachment of that
//                     session, while its current event is <event id>.
// Requests without a proven session get the Digest challenge; a nonce of another user redirects to
// "/sessionwarn.htm". Archive members are read in place, bounded by the attachment: an archive whose
// offsets or sizes lie answers 404 and reads nothing beyond it. Contexts: none.
#pragma once

#include "base/xml.h"
#include "config/config_obj.h"
#include "config/viewstate_obj.h"

class wsTcp;
class MemQ;

// The session check of the page paths: the user, or null after the reply (challenge, redirect)
// was written (`sent` holds its result).
config_ref web_require_user(wsTcp& c, const xml_obj* request, const char* uri, int64_t session_id, bool keep_alive,
                            bool& sent);

// Appends member `member` of a session's "vfs.zip" attachment to `out`, read in place and bounded
// by the attachment; false (with `out` holding what came before the fault) for a missing member, a
// method other than stored or deflated, or offsets and sizes that do not add up.
bool vfs_zip_read_member(const kx6_viewstate_obj::attachment& zip, const char* member, MemQ& out);

bool historic_match(const xml_obj* request, void* context);
bool historic_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
bool volatile_match(const xml_obj* request, void* context);
bool volatile_handle(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
