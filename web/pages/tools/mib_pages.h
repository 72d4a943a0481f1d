// The MIB browser of the tools area, over the MIB database the service loaded at start-up
// (clients/mibdb.h); none of the pages changes it, and without it every page answers 404.
//
//   tools/snmptree  the OID tree with the branches the user opened: a POST stores its "oid" fields
//                   as ui/snmp/open/oid (and the query's "click" as ui/snmp/click) and answers 303;
//                   "cancel=true" goes back to self/config. The page lists 1.3, 1.3.6, 1.3.6.1,
//                   1.3.6.1.1 and the opened OIDs once each, in oid_text_compare order.
//   tools/snmplist  "show" = "mib" (the module "item"), "search" (objects whose name matches the
//                   pattern "item", case ignored; one that does not compile finds nothing) or the
//                   module list (anything else, or an empty search).
//   tools/snmpinfo  the description of the object "oid" with its table's index columns ("pindexs")
//                   and, with "verify", ".safepath" (the last two names, such as ifEntry.ifDescr).
//   tools/snmpjson  text/plain for page scripts: "cmd=cvt" describes each "oid" (rows of "req" and
//                   "info"), else the browse tree of the "oid" fields.
#pragma once

#include <string_view>

#include "web/server/cgi_dispatch.h"

bool cgi_tools_snmptree(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_tools_snmplist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_tools_snmpinfo(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_tools_snmpjson(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);

// The tree page's order of dotted texts: byte by byte, "." before any other byte, a text that ends
// first before a longer one ("1.10" before "1.2"). Negative, 0 or positive.
int oid_text_compare(std::string_view a, std::string_view b);
