// The map documents of containers: ajax/getmap and maps/getmap send ".\config\maps\<id>.xml" as it
// was stored, ajax/setmap and maps/setmap replace it with the posted "xml" field. The server never
// reads the document. Failures answer the reply object ({id:'<id>',errorcode:'404'}) as
// "text/plain"; a set without the change right on "maps" answers 403 with an empty body.
//
// The document is replaced through a temporary file and a rename under the configuration write
// lock, so a failed write keeps the old document and two sets never interleave; the service log
// says so once while writes fail, and once when one goes again. A sent document
// carries "Content-Security-Policy: sandbox": opened in a tab of its own it runs no script.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

class MemQ;

bool ajax_getmap_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool ajax_setmap_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// Appends ({id:'<id>',errorcode:'<code>'}).
void map_reply_object(MemQ& out, int64_t id, unsigned code);
