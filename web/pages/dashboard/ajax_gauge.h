// ajax/gauge: the BMP picture of a radial gauge for the statistic items of the dashboards, drawn
// from a style of gauges.xml ("gaugeid", default "Modern Blue") with the needle at "value" kept
// between "min" and "max", and the texts "label0" and "label1". Cacheable: the same query gives the
// same picture. Every failure (no "statkind", an unknown style, an empty label, a legend count
// beyond the gauge's 16-bit property, no picture) answers the 404 page and no partial picture.
//
// No configuration lock: the styles are loaded at start-up and each request paints its own gauge.
#pragma once

#include <cstdint>

#include "web/server/cgi_dispatch.h"

class CRadial;

// The needle position of `value` (NaN counts as 0; kept to the positive normal doubles) on a scale
// from min to max, compared by its whole part.
double gauge_needle_value(double value, uint32_t min, uint32_t max);

bool ajax_gauge_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user);
