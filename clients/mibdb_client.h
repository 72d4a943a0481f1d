// The MIB database client: answers MIB questions (numeric OID of a name, description of an object)
// as XML trees.
//
// This is the part the configuration records use: `describe` and the service's one process-wide
// client, which is absent while no MIB database is loaded. The installed client is not owned here;
// whoever installs it keeps it alive until it is uninstalled (null). Install before records are
// loaded; lookups of the pointer are atomic.
#pragma once

#include "base/xml.h"

class mibdb_client {
 public:
  virtual ~mibdb_client() = default;
  // Describes an OID or MIB name; the answer's value "oid-path" is the numeric OID. Null when the
  // object is unknown. The caller owns the tree.
  virtual xml_ptr describe(const char* oid_or_name);
};

// The service's client, or null when none is running.
mibdb_client* mibdb_service_client();
void mibdb_set_service_client(mibdb_client* client);
