// The network neighbourhood walk (`net_browse_tree`): the network provider, its domains and
// workgroups, and their servers, as a tree of "container" elements ("display", "remotename",
// "comment" when the resource has one, "provider", and on the first two levels "childs" one level
// down).
//
// The top level is the one network provider, the Windows network reached through Samba's client
// (platform/smb_share.h): "generic", named net_browse_provider, as every container's "provider".
// Below it the workgroups and domains the local master browsers found by broadcast know
// ("domain", named as they are), and below each the servers it lists ("server", the bare NetBIOS
// name). A container whose level below lists nothing is left out. When the workgroups and domains
// themselves cannot be listed (no master browser answered, or another failure), the root has no
// container and holds the value "failure": what failed and why, for the person and the log; a
// root without it is a real answer, possibly empty. The thread's impersonated credential
// (base/impersonation.h) is the login, else an anonymous session. The work buffer of the Windows
// walk is accepted and not used. Blocking (each exchange has its own time limit); thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/xml.h"

inline constexpr const char* net_browse_provider = "Windows Network";

// The browse tree (possibly empty), or null when the domains cannot be listed for another reason
// than a network without browse masters (the login was refused). Owned by the caller.
xml_ptr net_browse_tree(void* work_buffer, size_t buffer_size);

// The "failure" text of a Windows error of the workgroup listing (53: no master browser answered,
// 5: the login was refused), with the error's number and system message.
std::string net_browse_failure_text(uint32_t error);
