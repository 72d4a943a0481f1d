// The network neighbourhood walk (`net_browse_tree`): domains, servers and shares as a tree of
// "container" elements ("display", "remotename", "comment", "provider", and "childs" one level down).
//
// There is no network neighbourhood on Linux (no domain browse service to enumerate), so the walk
// answers an empty root: a listing that found no domains. The work buffer of the Windows walk is
// accepted and not used. Thread-safe.
#pragma once

#include <cstddef>

#include "base/xml.h"

// The browse tree (possibly empty), or null when the top level cannot be enumerated. Owned by the
// caller.
xml_ptr net_browse_tree(void* work_buffer, size_t buffer_size);
