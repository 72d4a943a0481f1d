// The MIB client: the one way SNMP code asks MIB questions (numeric OID of a name, name paths of an
// OID, definition and type of an object, browse trees), answered as XML trees.
//
// Local mode answers from a loaded MIB database (clients/mibdb.h; the service's one by default);
// remote mode asks a MIB server at host:port over a line protocol on TCP: a greeting line "NNN text",
// then per command "word argument" CR LF, answered "NNN length" and that many octets of XML. Codes
// above 399 fail; any failure closes the connection and the next command connects again. Both
// modes give the same answers; every failure gives null. A client is used by one thread; local
// clients share the database, which is safe (see mibdb.h).
//
// The service also keeps one process-wide client (installed at start-up, absent while no database
// is loaded) for code that cannot make its own, such as the configuration records. The installed
// client is not owned here; whoever installs it keeps it alive until it is uninstalled (null).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/xml.h"

struct mibdb;
class wsTcp;

class mibdb_client {
 public:
  // Local mode with the service's database (none: every answer is null).
  mibdb_client();
  explicit mibdb_client(mibdb* database);
  // Remote mode.
  mibdb_client(const char* host, uint16_t port);
  virtual ~mibdb_client();
  mibdb_client(const mibdb_client&) = delete;
  mibdb_client& operator=(const mibdb_client&) = delete;

  // The numeric OID followed by the index part, or null.
  sz_ptr get_oid_path(const char* oid_or_name);
  // "oid-path", "name-path", "index-part", "unknown-part", "named", "mib".
  xml_ptr get_paths(const char* oid_or_name);
  // get_paths plus "access", "status", "description", "icon", "iskey" when defined, child "type"
  // (or value "typeerror") and child "indexs" when the object has an index.
  virtual xml_ptr describe(const char* oid_or_name);
  // "MODULE.symbol" or "MODULE.symbol[n]" (member n of the symbol's sequence): "named", "mib",
  // "description", child "type" or value "typeerror".
  xml_ptr get_type(const char* text);
  // The decorated browse tree of the texts; null for none.
  xml_ptr get_tree(const char* const* texts, int count);
  // Remote mode: one command and its parsed answer.
  xml_ptr command(const char* word, const char* argument);

  uint8_t local = 1;
  std::string host;
  uint16_t port = 0;
  std::unique_ptr<wsTcp> connection;
  mibdb* database = nullptr;
  uint32_t timeout_s = 30;  // idle limit of a remote conversation
};

// The service's client, or null when none is running.
mibdb_client* mibdb_service_client();
void mibdb_set_service_client(mibdb_client* client);

// Start-up and stop of the service's MIB database: loads the installation's file (once; later calls
// keep what is loaded) and installs it with a process-wide local client; without the file it logs
// "********* mini snmp database not found, snmp tools not available. ************" at error level
// and answers false. The stop uninstalls both and frees the database (after every user has ended).
bool mibdb_service_start();
void mibdb_service_stop();
