// Requests a page of another origin made the browser send: refused where they could change
// something, since the session id travels in every URL and a foreign page that learned one could
// otherwise act with it.
//
// The browser says where a request comes from in Sec-Fetch-Site ("same-origin" and "none", a typed
// address or bookmark, are ours; "same-site" and "cross-site" are not: another port of the same
// host is another origin) or, when it sends no Sec-Fetch-Site, in Origin, compared with the
// request's own scheme and Host field ("null" is foreign). A request with neither (a program, an
// old browser) is taken as it comes. Pure functions of the request: any number of threads.
#pragma once

#include "base/xml.h"

class wsTcp;

// Whether the request says it came from another origin.
bool http_request_foreign(const xml_obj* request);
// Whether the request must be refused as one a foreign page made: a foreign one, unless it is the
// browser following a link to a page (a top-level GET or HEAD navigation) that changes nothing.
bool http_cross_origin_refused(const xml_obj* request, bool changes_nothing);
// The refusal: the log line "cross-origin request refused" ("webdenied") and 403 "Access Forbidden"
// with the page internal/error_403_origin.htm, which says why. Before a sign-in (`signed_in` false)
// the line is written once per address while it repeats (base/client_log.h).
bool http_cross_origin_refuse(wsTcp& c, const xml_obj* request, bool keep_alive, bool signed_in = false);
