// kxext_wmi: runs the WMI test of one monitor in a process of its own and prints its result entries.
//
// The service starts it (monitors/runner_launch.h) when a WMI test inside the service was refused,
// with the monitor id as the only argument it reads; the runner loads the credentials database, the
// users and credentials, and the monitor's record from the installation folder, calls the service's
// own WMI test for the monitor's type and prints one "id,value" line per entry (for the event log a
// serialised "results" element follows). It always exits with 0: the service learns the outcome
// from the lines alone, and a run that prints none counts as failed.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

// The in-process WMI test of a monitor type, as the service runs it.
using wmi_runner_test = void (*)(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
// The test of a type id, or null for a type the runner does not serve.
wmi_runner_test wmi_runner_test_for(uint32_t type_id);

// "maxtest" of the record: the standard unsigned conversion with automatic base ("0x3C" is 60, a
// leading 0 octal); 300 when missing.
int32_t wmi_runner_maxtest(const xml_obj* record);

// The program: reads argv[1] only; prints as above; answers the exit code, always 0.
int wmi_runner_main(int argc, char** argv);
