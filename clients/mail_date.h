// The "Date" header text of a mail (RFC 822 form): "Tue, 15 Dec 2026 20:49:37 +0200".
//
// The local time and its offset come from the zone table at the given time (so a date in summer
// carries the summer offset whatever the season now); outside the table's years the offset of its
// nearest end is used. Pure apart from the machine's zone (detected once per process); any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t mail_date_size = 80;

// Writes the date of t (seconds since 1970) into buffer (mail_date_size bytes). False for a null
// buffer; false with the buffer emptied when t falls at or before the epoch in local time.
bool mail_format_date(char* buffer, uint32_t t);
// The same in zone `zone` (a row of the zone table, see tz_detect_zone).
bool mail_format_date_in(char* buffer, uint32_t t, int zone);
// The date of t read at `offset` (UTC minus local time in seconds, positive west of Greenwich): the
// one writer of this form, also for the templates' dates. An offset of 0 is written "+0000", or
// "-0000" with `zero_west`. False with the buffer emptied when t - offset is below 1 or past 9999.
bool mail_format_date_at(char* buffer, int64_t t, int64_t offset, bool zero_west);
