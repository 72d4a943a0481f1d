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
#include <string>

#include "base/xml.h"
#include "config/monitor_result.h"

// The in-process WMI test of a monitor type, as the service runs it; the event-log test (201) also
// answers its detail tree, the others null.
using wmi_runner_test = xml_ptr (*)(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
// The test of a type id, or null for a type the runner does not serve.
wmi_runner_test wmi_runner_test_for(uint32_t type_id);

// What the runner prints: one "%d,%.0f\n" line per entry, then, for type 201 with a tree, the tree
// as one "results" element (it begins with '<', where the service splits the answer).
std::string wmi_runner_output(uint32_t type_id, const monitor_result_buffer& result, const xml_obj* tree);

// "maxtest" of the record: the standard unsigned conversion with automatic base ("0x3C" is 60, a
// leading 0 octal); 300 when missing.
int32_t wmi_runner_maxtest(const xml_obj* record);

// The program: reads argv[1] only; prints as above; answers the exit code, always 0.
int wmi_runner_main(int argc, char** argv);
