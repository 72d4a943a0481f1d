// Reference times in a report's zone: the zone named by its numeric id text, or the machine's
// zone when the text names none of the built-in rows. Any thread.
#pragma once

#include <cstdint>

// The last second of the local day before the one containing `now`; 0 when it cannot be had.
// Reports mailed "as of yesterday" are drawn up to it.
uint32_t tz_end_of_previous_day(const char* zone_text, uint32_t now);
