// The printer monitor (type 42): a network printer's detected error state (Host Resources MIB
// hrPrinterDetectedErrorState of device 1) over SNMP ("snmp_hostresources"), failing on the
// conditions switched on by "nv/thold/<condition>" = "true", then the extra value checks of
// "nv/oidslist" (children with "oid", "mode" and "value").
//
// "nv/addr", "nv/port" and "nv/community" are required, "nv/snmpver" defaults to "2". A test that
// read the error state writes {0,status} {2,elapsed}, one {code,1} per present condition (310 ...
// 323), one {12,value} per extra value read and, when an extra check fails its limit, {1,119};
// any other failure {0,0} {1,code} only (a GET answering noSuchName: 183). The lister offers every
// candidate the one instance "hnd1" when the printer answers and writes nothing otherwise.
// Stateless, any thread.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_METRIC_EXTRA_VALUE = 12;

xml_ptr mon_printer_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_printer_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The scan job's re-test: "set"/"u0" from "nv/tactic" (default "snmp_hostresources") and the handle.
void mon_printer_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out);

inline constexpr const char* mon_printer_scan_text = "scanning device for printers.";

// The error state's octets as the 16-bit number the conditions are masked from (first octet high;
// one octet counts as the high one; none gives 0).
uint16_t mon_printer_error_bits(const char* octets, uint32_t length);
// Whether an extra check of that mode ("lt", "gt", "lte", "gte", "eq", "neq"; any other never
// fails) fails for the value read and the limit.
bool mon_printer_check_fails(const char* mode, double value, double limit);
