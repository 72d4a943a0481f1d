// The device discovery wizard (device/discover): one handler with a page state machine over the
// session's "wiz/discover". Page 0 chooses express (11-14) or the guided way (1-7), page 8 runs the
// discovery through the kick-off task and waits for the event "vhdiscovery", page 9 offers the found
// topology for the scan list's import, page 10 bypasses the discovery and page 100 leaves.
//
// Every change answers 303 (to device/discover with "page=", or to the page a step leads to), so a
// shown page is always a GET. The write lock is held for the view state and released while the local
// network facts are collected and while the engine's topology is read; the session's event and
// records are looked up again afterwards.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

bool cgi_device_discover(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);

// Readies a run's topology for page 9: keeps the "nodes" children that are a "node", or a "subnet"
// at hop 0, seen at or after `min_time`; gives each node its "typestring" and the root a "types"
// element with each type found; an unfilled `limit` (no "initd" "true") gets every type, node id and
// subnet id as "true" and "initd". A null limit counts as filled.
void discovery_prepare_topology(xml_obj* topology, uint32_t min_time, xml_obj* limit);

// The pages' walk (no lock of its own; the caller holds the write lock). Given the wizard tree, the
// requested page and whether "goto" went below "page", the page to show; `on_page` (may be null)
// runs the actions of pages 12 to 14 and answers a page to jump to (8) or -1.
using discovery_page_action = int (*)(xml_obj* wizard, int page, bool requested, void* arg);
int discovery_wizard_walk(xml_obj* wizard, int requested, bool back, discovery_page_action on_page, void* arg);
