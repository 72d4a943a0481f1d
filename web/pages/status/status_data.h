// The data requests of the live status views: ajax/json (the detail, NOC and groups views of the
// statistics pages; its route is web/pages/json/json_view_request.h) and ajax/get
// (`ajax_get_request`, an XML "set" for the status lists pages embed). Both answer the rows of the
// monitors and containers that the "q" id lists name, with their state code and the texts of the
// view's column expressions (web/ql_emitter.h), the counts by state and the view's display settings
// from the session's view state (ui/reports/<preset>, ui/cols/<preset>).
//
// Every text a reply carries from the store, the view state or the request is escaped for its
// format (json_escape_string, XML text and attributes), so a name with a quote or a parenthesis
// keeps the reply well-formed. The groups view's second built-in column reads the state word
// ("state.text"). The requests only read: everything runs under the configuration read lock, which
// is released before the reply is sent; any number of workers at once. The groups view's reply and
// container rows, and the detail view's reply with the page's own columns (the name and the state
// word), are kept between requests while the store and the monitors' states are the same
// (status_rows_memo.h); the time and every right are each request's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "web/server/cgi_dispatch.h"
#include "web/server/access_refusal.h"

class MemQ;
class config_obj;
class config_obj_collection;
class ql_column;
class kx6_group_obj;

struct status_id_sets {
  std::unordered_set<int64_t> rows;    // the named records and the children of named containers
  std::unordered_set<int64_t> linked;  // the dependencies ("depends") of named containers
};

// Adds the ids an id list names (tokens split at blanks, commas, CR, LF, tabs, semicolons and
// colons; decimal ids only). Kind "groups": named containers themselves. Otherwise a SmartGroup's
// selected monitors, another container's children (rows) and dependencies (linked), a monitor
// itself, and for the session's own id what its saved search selects. Under the read lock.
void resolve_id_list(status_id_sets& sets, const char* kind, const char* text, kx6_viewstate_obj* session);
// The id of every record of the collection.
void list_add_collection_ids(std::unordered_set<int64_t>& set, const config_obj_collection& collection);

// The row state code of a monitor (its state order) or container (aggregated status): 0 lost,
// 1 down, 2 warn, 6 up, anything else offline.
enum status_count_index { status_offline = 0, status_lost, status_down, status_warn, status_up };
status_count_index status_count_of(int code);

// The monitors a container answers for in every count of its state (the status pages' summaries,
// the dashboard, the SOAP status service): the member monitors of kx6_group_obj::judge. The root
// group answers for every monitor of the store (status_counts_every_monitor). Under the read lock.
bool status_counts_every_monitor(const kx6_group_obj* container);
std::unordered_set<int64_t> status_member_monitor_ids(kx6_group_obj* container);

// The right every data request of the browser's views asks for: ("stats", 8), ("monitors", 1) or
// ("groups", 8).
bool ajax_read_allowed(const kx6_user_obj* user);
// Its refusal, in words, for the action named (under the same lock as the check).
access_refusal ajax_read_refusal(const kx6_user_obj* user, const char* action);
// A saved view column: kind(\"value\") with ".ubbs2html()" for the t kind; null when it does not
// parse.
std::unique_ptr<ql_column> status_saved_column(const char* kind, const char* value);
// A group's or device's monitors counted in words by the summary bar's states (those not tested by
// why: "in maintenance", "suspended", "disabled", else "offline"), as the views show
// its result ("3 monitors: 1 down, 2 up") in place of its status summary, which is for programs.
std::string status_counts_in_words(kx6_group_obj* container);
// The rendered, escaped, double-quoted texts of a row's columns separated by commas ("null" for an
// empty one); the column at `fixed_column` shows `fixed_text` instead when that is not null.
void status_write_cells(MemQ& out, config_obj* record, kx6_user_obj* user,
                        const std::vector<std::unique_ptr<ql_column>>& columns, MemQ& cell,
                        size_t fixed_column = SIZE_MAX, const char* fixed_text = nullptr);

bool ajax_get_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);

// The reply bodies alone, under a read lock the caller holds (tests, benchmarks). False: refused.
bool ajax_json_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                    std::string& out);
bool ajax_get_text(const cgi_fields& query, const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user,
                   std::string& out);

// The groups view's reply as the status page asks for it ("preset" and "k" "groups", no settings)
// for a user who may view containers and monitors, worked out and kept (status_rows_memo.h) under a
// read hold of its own: the warm-up of the replies' keeper.
void status_warm_groups_view();
