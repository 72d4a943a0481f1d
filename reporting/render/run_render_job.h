// The render of a "render.1" request: reads the folder text, page name and template from the
// request body, renders the page against the monitoring service of the default connection and
// leaves the zip archive or MIME message in the body. False (body emptied, or the reason) for a template that
// does not parse ("template" in the body), no connection ("nodata"), a failed assembly, or a cancel
// of the render.
#pragma once

#include <cstdint>
#include <string>

#include "reporting/rpt_job_queue.h"

// The output kind of a render's flags word.
int render_output_kind(uint32_t flags);
// One line of the request body (consumed) without its LF and a CR before it; the rest without one.
std::string render_body_line(MemQ& body);
bool run_render_job(rpt_job& job);
