// The generic endpoint of a SOAP service path: everything on the path that is no SOAP call. GET or
// POST with the query word "wsdl" answers the service description with its address rewritten to
// this server, "disco" a DISCO document; any other GET the help page (template part
// "soap.<service>.get"), any other POST (one that named no operation) the fault "unknown rpc
// name" with the SOAPAction value as its function. Every request is authenticated first (guests
// are welcome); a browser's GET without a login gets the challenge with the page "soap.signin",
// which says what the address is and what it needs. Also the action matcher both services use.
#pragma once

#include <cstddef>
#include <string>

#include "base/xml.h"

class wsTcp;
class MemQ;
struct soap_service_desc;

inline constexpr size_t soap_wsdl_max_size = 4194304;  // a WSDL file this large or larger is refused

// GET or POST (case ignored) of the descriptor's path, followed by the end or "?".
bool soap_generic_match(const xml_obj* request, void* desc);
// The number of the action that a POST of `path` with Content-Type "text/xml" names in its
// SOAPAction field (quoted and compared with the table's entries, or unquoted with their texts
// between the quotes; case ignored), or -1.
int soap_match_action(const char* path, const char* const* table, size_t count, const xml_obj* request);
bool soap_endpoint_handler(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* desc);

// Pieces of the endpoint, for tests.
std::string soap_query_word(const char* uri);
std::string soap_disco_text(const std::string& address, const char* service_name);
// The WSDL file's text with every matching service's "soap:address" location set to `address`;
// false when the file is missing, too large or not XML.
bool soap_wsdl_text(const char* file, const char* service_name, const std::string& address, std::string& out);
