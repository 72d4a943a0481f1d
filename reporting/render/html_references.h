// HTML made elsewhere (the monitoring service's status part) taken into a report page: every local
// reference of an attribute that loads a resource (img, script, frame, embed, iframe, bgsound src;
// th, td, body, table background; layer, ilayer src and background; link href; object codebase)
// becomes the name under which the report's package carries that file; everything else passes
// through byte for byte. References with a scheme or drive (':' first), a query first, or a
// network path ("//", "\\") stay. Web pages keep their paths; mail and zip packages refer to
// their parts, which only files inside the web root become.
#pragma once

#include <string>

#include "reporting/render/report_render.h"

// Appends the rewritten HTML to the page body; the HTML unchanged when the grammar cannot be built.
void rewrite_html_references(report_render& r, const std::string& html);
