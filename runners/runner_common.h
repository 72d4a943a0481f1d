// What the WMI and database runners share: the set-up of a runner process, the monitor record it
// loads and the result lines it prints. One test per process, on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "config/monitor_result.h"

// Makes the program's own folder the current folder (the service starts its runners there as well,
// and every path below is relative to it) and sends the diagnostic log to standard error, so that
// standard output carries the answer alone.
void runner_process_setup();

// The command line of a runner that takes one monitor id, the runner's first call (it holds closed
// standard streams first, platform/standard_streams.h): -1 to go on, or the exit code after the
// usage was printed for "--help" or for a first word that does not start with a digit. No argument
// goes on (the runner answers that case itself, non-zero); words after the id are passed over (the
// service's own, such as the WMI runner's credential).
int runner_id_command_line(int argc, char** argv, const char* program, const char* usage);

// Flushes the answer written to standard output: 0 when all of it went out, else 74 after a line on
// standard error naming `program` and why (a closed output, a full disk, a reader that went away).
int runner_answer_sent(const char* program);

// The monitor id of a command-line text: its leading decimal digits as a signed 64-bit number, 0
// when there are none.
int64_t runner_monitor_id(const char* text);

// Loads ".\config\monitors\<id>.x" below the store root with the record reader; null when the file
// cannot be loaded, else the tree with `type_id` set.
xml_ptr runner_load_monitor(int64_t id, uint32_t& type_id);
// Tells standard error, as `program`, that monitor `id` gave no record: its file's full path and
// whether it is missing or could not be read.
void runner_say_no_monitor(const char* program, int64_t id);

// One "%d,%.0f\n" line per entry, in buffer order (values cross to the service as whole numbers).
std::string runner_result_lines(const monitor_result_buffer& result);
