// The database monitors' connection strings and credential codes: the OLE DB string built from a
// monitor's provider and its "nv/dbenv" pairs (also used by the database wizards), and the result
// codes of a credential that cannot be used. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/memq.h"
#include "base/xml.h"

// Appends one value, quoted when it holds the separator, '=', '"' or '\'' (a blank alone is not
// special): an already enclosed value keeps its quotes with inner quote and '=' characters
// doubled; any other value is enclosed in the quote it does not start with (or, failing that, the
// one it does not contain) with that quote doubled inside.
void connstr_append_value(MemQ& queue, const char* value, char separator);

// Appends "name=value<separator>" for each child node holding "name" and "value" (plain values
// are skipped); a name has leading blanks and tabs dropped and '=' doubled. False for a child
// without either, an empty name, or a name holding the separator or a quote. A null node is true.
bool connstr_append_pairs(MemQ& queue, const xml_obj* node, char separator);

// "Provider=<provider>;" then the "nv/dbenv" pairs, separated by ':' for the "commerceserver"
// family ("nv/other", any case) and ';' otherwise. False when "nv/provider" is missing or empty
// or a pair is unusable.
bool mon_ado_connection_string(const xml_obj* settings, std::string& out);

// The result code of a failed cred_access::open or get_user_password status: 145 orphaned (3, 4,
// 11, 12), 147 (5), 148 no account (6), 149 no password (7), 150 no secret (8), 146 obsolete (9),
// 144 no store (10), 159 otherwise.
int32_t ado_cred_status_code(int status);

// The value "monitoring" of a credential reference node as a signed 64-bit id; 0 when absent.
int64_t mon_monitoring_cred_id(const xml_obj* node);
