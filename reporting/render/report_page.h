// Page assembly: gathers a report's data (group layouts and properties from the monitoring
// service, the cells' data requests, one pass over the statistics), then writes the page: the
// palette's page colours, the style sheet, every cell's output, the page title and the script
// data of the web page. Only the gathering can fail; the writing always completes.
#pragma once

#include <cstdint>

#include "reporting/render/report_render.h"

// The page colours from the render's palette (each group looked up from the root).
void read_page_colours(report_render& r);
// The page's own style rules, appended to the job's style sheet.
void write_page_style(report_render& r);
// Steps that only write: head script, body frame, colours, style sheet, cells, title, script data.
// Chart pictures may still be being encoded afterwards (finish_pictures).
void write_report_page(report_render& r);
// The steps after the monitoring service answered: the cells' data requests, the statistics, the
// page and its pictures; false without a data context, when reading the statistics fails or is
// cancelled, or when a chart picture could not be encoded.
bool read_and_write_report_page(report_render& r);
// Gathers, then writes; false without a data context, when a request to the monitoring service
// fails or times out, or when reading the statistics fails or is cancelled.
bool assemble_report_page(report_render& r, uint32_t max_seconds);
// The blend of `front` over `back` at alpha 0x60, per channel.
uint32_t blend_colour_60(uint32_t back, uint32_t front);
