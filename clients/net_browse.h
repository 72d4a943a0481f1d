// The network neighbourhood walk (`net_browse_tree`): domains, servers and shares as a tree of
// "container" elements ("display", "remotename", "comment", and "childs" one level down).
//
// The walk asks the network's browse lists through Samba's client (platform/smb_share.h): the
// workgroups and domains the local master browsers found by broadcast know ("domain", named as
// they are), the servers each lists ("server", "\\NAME") and each server's disk shares ("share",
// "NAME\share"; the hidden "$" shares left out). A workgroup without servers and a server without
// shares it lets the caller see are left out. The thread's impersonated credential (base/
// impersonation.h) is the login, else an anonymous session. Where no browse master answers the
// answer is an empty root. The work buffer of the Windows walk is accepted and not used.
// Blocking (each exchange has its own time limit); thread-safe.
#pragma once

#include <cstddef>

#include "base/xml.h"

// The browse tree (possibly empty), or null when the top level cannot be enumerated for another
// reason than a network without browse masters (the login was refused). Owned by the caller.
xml_ptr net_browse_tree(void* work_buffer, size_t buffer_size);
