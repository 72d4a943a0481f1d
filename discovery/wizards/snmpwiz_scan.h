// The SNMP Monitor Wizard's scan and analysis: the background scan of one OID or MIB object name
// (a table walk or a single value), the transposed table, and the analysis of the value the user
// picked (its final OID, MIB description and type name).
//
// The wizard state is "ui2/snmpassist" of the session's view state ("addr", "port", "community",
// "snmpver", "snmpv3cred/monitoring", "oid", "vertical", and the pick "analysisoid", "instance",
// "colpos", "valpos", "rowpos"); the scan outcome is the session's "event/results" ("dblookup",
// "translatedtype", "istable", "scansuccess", "scanresult", "errortext", "errorcode", "info", and
// from the analysis "bintype" and scanresult/table or scanresult/var). The answers of the walk and
// the get are clients/snmp_wizard_query.h's; the scan adds to each table column "pos" (its
// number from 0), "colpos" (its OID below the table's OID, the text the page hands back to pick a
// cell) and, when the
// column's MIB type has none, ".typed/bintype" (the BER type code the agent sent). A description
// whose type has "items" or "of" is a table.
//
// Texts read from a device are outside input: they go to pages only through the templates'
// encoders. The scan job runs without a lock on its own copy of "ui2"; the rest runs under the
// configuration write lock the caller holds.
#pragma once

#include <cstdint>

#include "base/xml.h"

class mibdb_client;

// Adds "verticalResults" to a table answer: "rows" with "instancerow" {"name" "[instance]",
// "values" with each row's instance} and one "row" per column {"name", "values" with that column's
// value of each row}. A row without a value for a column adds none to that column's list.
void snmpwiz_table_to_tree(xml_obj* scanresult);

// The MIB description of the cell `instance` of column `column` (both given: the final OID is
// "<oid>.<column>.<instance>"; otherwise the wizard's "oid"), written to the state as "finaloid".
// Null, and nothing written, unless "addr", "port", "community" and "oid" are all set.
xml_ptr snmpwiz_prepare_request(xml_obj* state, const char* instance, const char* column, mibdb_client& mib);

// Replaces the results' "info" by the description and sets "translatedtype" to "Enum" (the type
// lists "options"), "Number" (it has "ranges") or "".
void snmpassist_attach_type(xml_ptr description, xml_obj* results);

// The scan of the wizard state below `ui2` for the session's user `account`: the results tree
// (empty unless "oid", "addr" and "port" are set). An SNMPv3 credential that the account may not
// use, or that cannot be applied, is not used: the scan speaks SNMPv1 then. `schedule` as for
// snmp_query_udp (null: the default one).
xml_ptr snmpassist_scan_job(const xml_obj* ui2, int64_t account, const uint32_t* schedule = nullptr);

// The analysis step over the view state: the picked cell or value is described, and written to
// scanresult/table or scanresult/var with the results' "bintype" (snmp_type_name of its code).
void snmpassist_analysis(xml_obj* viewstate, mibdb_client& mib);
