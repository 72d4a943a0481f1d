// The pass conditions of the SNMP Monitor Wizard's monitor: from the chosen value's SNMP type
// (event/results/bintype, compared without case) and the analysis form's settings
// (ui2/snmpassist/analysis) a condition tree of the form the "snmp: user experience" probe reads
// ("or0", "or1", ... each with "and0", "and1", ... each {"value", "mode"}) and its readable summary
// as the tree's value "logic".
//
// The builder only writes values into the tree; the probe turns them into its expression through
// monitors/condition_text.h, which quotes every value. Number inputs are read as unsigned decimal
// numbers (digits up to the first other character, capped at the type's range); the Counter
// threshold is clamped into the unsigned 64-bit range. Stateless; the caller holds the lock of the
// view state it passes.
#pragma once

#include <cstdint>

#include "base/xml.h"

// The SNMP type name of a BER type code: "Integer", "string", "oid", "addr", "Counter", "Guage",
// "TimeTicks", "Counter64", else "Void".
const char* snmp_type_name(int code);

// The tree of the session's view state (null: the type lists no conditions, or its inputs are
// missing). `math` (compare as numbers), `delta` (compare the change since the last run) and
// `test_seconds` (the monitor's test interval, 0: keep the default) are always written.
xml_ptr snmpwiz_step(const xml_obj* viewstate, bool& math, bool& delta, uint32_t& test_seconds);
