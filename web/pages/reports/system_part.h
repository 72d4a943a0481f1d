// The system status part that the reporting service asks for over the report link ("gethtml" of
// "system.status"): "v8_my.systempart.html" and "v8_my.systempart.css" rendered over this machine's
// drive list and the report-service info record ("q" under ".qxml."). Needs no session or user;
// renders under the configuration read lock. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class MemQ;

// "drivelist" with one "drive" per fixed disk whose space can be read: "name" (its mount point),
// "avail" (free bytes), "total", "used" (total minus free) and "radian" (system_drive_radian).
xml_ptr system_drive_list();
// 360 x avail / max(avail, used), rounded up from a fraction of 0.49999; 0 when both are 0.
int64_t system_drive_radian(uint64_t avail, uint64_t used);

void system_part_html(MemQ& html, MemQ& css);
// The report link's hook form of the same; true.
bool system_part_texts(std::string& html, std::string& css);

