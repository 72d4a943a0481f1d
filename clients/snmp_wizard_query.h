// The SNMP wizard's two queries: a table walk answered as columns and rows, and a walk of scalar OIDs
// answered as one row per value, values formatted by their MIB types (clients/snmp_value_format.h).
//
// Table answer: "oid", "device", "community", optionally "error"; "cols" with one "col" {"name",
// "oid", ".typed"} per column; "rows" with one "row" {"instance", "values" with one "value" per
// column, in column order}. Scalar answer: "oid", "device", "community", optionally "error"; "rows"
// with one "row" {"name", "oid", "bintype" (with the request's bintype flag), "value"}. With an
// error, the table answer has no rows or columns; the scalar answer keeps its rows for a genErr.
//
// The request supplies community, version, format flags and its MIB client (not owned); the walk
// runs on UDP to device (port 161 unless "host:port"). The caller owns the answer.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "clients/snmp_request.h"

// The error text of a query or walk result code.
const char* snmp_result_text(int code);

// Null when an argument is missing. `schedule` as for snmp_walk_udp (null: the default one).
xml_ptr snmp_table_to_xml(const char* device, const char* table, snmp_request* request,
                          const uint32_t* schedule = nullptr);
// Null when an argument or the community is missing.
xml_ptr snmp_get_to_xml(const char* device, const char* oid, snmp_request* request,
                        const uint32_t* schedule = nullptr);
