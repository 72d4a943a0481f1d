// The "link: user experience" monitor (type 22): downloads one page and requests every link in it,
// one level deep, to prove that the page has no broken link. Links are checked with HEAD, GET, or
// HEAD with a GET retry ("nv/method"); an ignore list leaves links out by their path, and an
// allowed-host list (the start page's host and port plus "includes") refuses requests to any other
// place unless "nv/noexcludes" is on. Login challenges are answered with the stored credential only
// for hosts the allowed-host list admits (also with "nv/noexcludes" on, then only the start page's
// host and port), so a link elsewhere never receives it.
//
// Nothing outlives a run: the client, the compiled patterns and the link texts belong to the call;
// a results tree, when asked for, goes to the caller. Runs are independent and may run on any threads.
//
// Results beyond the standard ones: 6 rate over the bodies of all requests, 9 system error of a
// credential failure, 15 ordinal of the first broken link, 16 links taken, 17 skipped, 18 blocked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/regex.h"
#include "base/xml.h"
#include "clients/http_client.h"
#include "config/monitor_result.h"

enum : int32_t {
  MON_BROKEN_LINK = 128,
  MON_METRIC_LINK_FAILED = 15,
  MON_METRIC_LINKS_TAKEN = 16,
  MON_METRIC_LINKS_SKIPPED = 17,
  MON_METRIC_LINKS_BLOCKED = 18,
};

// An allowed host: a pattern over the host name and the port it holds for.
struct link_host_pattern {
  regex_ptr pattern;
  uint32_t port = 0;
};

// A link left out when its pattern matches the path (or, negated, when it does not).
struct link_url_pattern {
  regex_ptr pattern;
  bool negate = false;
};

// The probe; null settings fail with 101.
xml_ptr mon_linkux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// One crawl. With want_results a new tree holding "links" with one "link" element per link
// ("proto", "host", "port", "url", "status": "pass", "fail", "blocked", "skipped", "not checked").
xml_ptr mon_linkux_run(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result, bool want_results);

// The edit page's "scanning the remote file's links": the results tree, plus "errorcode" and
// "errortext" when the run failed for another reason than a broken link.
void mon_linkux_scan_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// The allowed hosts: the start page's host and port first, then the "includes" entries ("mode",
// "value", "port"; modes "rx", "suffix", else exact). Entries lacking a value are skipped.
void link_host_patterns(const xml_obj* includes, std::vector<link_host_pattern>& out, const char* host,
                        const char* port);
// The ignore list from "ignores" ("mode", "value"; modes "ext", "seek", "rx", "nrx", "neq", else exact).
void link_url_patterns(const xml_obj* ignores, std::vector<link_url_pattern>& out);
// Whether the ignore list leaves the path out.
bool link_url_ignored(const std::vector<link_url_pattern>& ignores, const std::string& path);

// Connect hook of the client; user is a std::vector<link_host_pattern>.
bool link_host_allowed(http_client* client, void* user, const char* host, uint16_t port, bool secure,
                       const char* path);

// Splits an absolute "http://" or "https://" URL (any case). False for another text.
bool url_split(const std::string& url, std::string& host, uint16_t& port, std::string& path, bool& secure);
