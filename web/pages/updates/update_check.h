// The update and tips checks that the pages of web/pages/updates/update_pages.h start: each asks the
// update server once (clients/update_soap.h) and merges what came into the update record.
//
// The update server is config.xml's "updateserver" ("host" or "host:port"); none configured fails
// with 103 without sending anything. "nv/proto" of the record chooses HTTPS (port 443) or HTTP (80),
// "nv/useproxy" the site settings' proxy, whose credential answers the proxy's login. The request
// only goes to that server: a redirect elsewhere is refused.
//
// update_check_work / tips_check_work run on the job thread without any lock: they take the read lock
// to copy their inputs and the write lock to store the outcome in the record (and its file); they
// answer the results tree for the session event ("errorcode"/"errortext", "newbuilds", "newtips").
// When the record changed they drop `session`'s "object" if it is a copy of the record.
#pragma once

#include <cstdint>

#include "base/xml.h"

class kx6_viewstate_obj;

xml_ptr update_check_work(kx6_viewstate_obj* session);
xml_ptr tips_check_work(kx6_viewstate_obj* session);
