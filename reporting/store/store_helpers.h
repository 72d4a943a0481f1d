// Small helpers of the reporting service: the plain XML file loader, the folder of an installed
// service's program and of the monitoring service served, and the duration text of report cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/memq.h"
#include "base/xml.h"

namespace rptstore {

// The parsed file; null when it cannot be read, exceeds 8 MB or does not parse.
xml_ptr read_xml_file(std::string_view path);
// The folder of the program that service `name` runs, from the service manager; false when the
// service is not registered or names no program.
bool service_image_folder(std::string_view name, std::string& folder);
// The folder of the monitoring service this one serves, whose web root and statistics it reads:
// the program folder when it holds a monitoring service program of its own (the report link's key
// is the folder's, so no other monitoring service can be the peer; so also for a second
// installation run in a console beside a registered one), else the folder of the registered
// "KestrixSrv", else "Kestrix7". False when none of them gives one.
bool monitoring_service_folder(std::string& folder);
// Whether a file name ends in `tail` (lower case), ignoring case as the Windows patterns did.
bool ends_with_nocase(const std::string& s, const char* tail);
// Appends `prefix` (may be null), then the duration with its units: "59 s", "1 min 5 s", "1 h",
// "1 d 1 h 1 min 1 s" (parts below the last non-zero one left out; 0 is "0 s"). 64 bits, because
// report totals add the seconds of many monitors.
void append_duration_text(MemQ& q, uint64_t seconds, const char* prefix);

}  // namespace rptstore
