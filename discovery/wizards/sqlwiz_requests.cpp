#include "discovery/wizards/sqlwiz_requests.h"

#include <strings.h>

#include <functional>
#include <memory>

#include "config/viewstate_obj.h"
#include "discovery/wizards/sqlwiz.h"
#include "web/pages/page_job.h"

namespace {

constexpr const char* kStep[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

xml_obj* wizard_state(kx6_viewstate_obj* session) {
  return xml_make_path(sqlwiz_state_tree(session), "wiz/sqlwiz");
}

void set_pages(sqlwiz_pages& p, int current, int prev, int next, int label) {
  p.currentpage = kStep[current];
  p.prevpage = kStep[prev];
  p.nextpage = kStep[next];
  p.labelstep = kStep[label];
}

// Step 2: a new type drops the connection details of the previous one.
const char* type_check(kx6_viewstate_obj* session, const char* type) {
  if (same(type, "other")) return "other";
  xml_obj* state = wizard_state(session);
  const char* last = xml_get_text(state, "lasttype", nullptr);
  if (last && !same(last, type)) {
    for (const char* v : {"server", "db2addr", "db2port", "instance"}) xml_set_value(state, v, "");
    xml_set_value_at_path(state, "nv/mssqltcpip", "false");
    xml_set_value_at_path(state, "nv/mssqlencryption", "false");
    xml_set_value_at_path(state, "nv/cred/monitoring", "");
  }
  xml_set_value(state, "lasttype", type);
  return "2";
}

const char* after_request(const char* name, int kind, sqlwiz& wiz, kx6_viewstate_obj* session, const char* page) {
  bool shown = false;
  const bool ok = sqlwiz_run_request(name, kind, wiz, session, shown);
  if (!shown) return page;
  return ok ? "event" : "event.error";
}

bool prepare(int kind, sqlwiz& wiz, xml_obj* tree, std::string& key) {
  switch (kind) {
    case SQLWIZ_SERVERTEST: return wiz.prepare_servertest(tree, key);
    case SQLWIZ_DBGET: return wiz.prepare_dbget(tree, key);
    case SQLWIZ_TABLEGET: return wiz.prepare_tableget(tree, key);
    case SQLWIZ_COLSGET: return wiz.prepare_colsget(tree, key);
    case SQLWIZ_QUERY: return wiz.prepare_query(tree, key);
    default: return false;
  }
}

struct job_kind {
  int kind;
  sqlwiz_job_fn job;
  const char* failure;  // the results' text when the request fails
};

constexpr job_kind kJobs[] = {
    {SQLWIZ_SERVERTEST, sqlwiz_job_servertest,
     "Unable to connect to server. Please click the back button and enter a new server."},
    {SQLWIZ_DBGET, sqlwiz_job_dbget, "Could not locate any databases."},
    {SQLWIZ_TABLEGET, sqlwiz_job_tableget, "Could not locate any tables."},
    {SQLWIZ_COLSGET, sqlwiz_job_colsget, "Could not retrieve Columns."},
    {SQLWIZ_QUERY, sqlwiz_job_query, "Failed to execute the SQL Statement."},
};

const job_kind* job_of(int kind) {
  for (const job_kind& j : kJobs)
    if (j.kind == kind) return &j;
  return nullptr;
}

// Clears what the kind's results will fill.
void ready_state(int kind, xml_obj* state) {
  switch (kind) {
    case SQLWIZ_DBGET: xml_set_value(state, "database", ""); break;
    case SQLWIZ_TABLEGET: xml_set_value(state, "querytable", ""); break;
    case SQLWIZ_COLSGET:
      xml_set_value(state, "basicmode", "true");
      xml_set_value(state, "sqlquery", "");
      xml_remove_values_at_path(state, "selectedcols");
      while (xml_obj* c = xml_find_child(state, "selectedcols")) xml_free(c);
      break;
    case SQLWIZ_QUERY:
      xml_remove_values_at_path(state, "nv/count");
      xml_remove_values_at_path(state, "nv/text");
      xml_set_value_at_path(state, "nv/ui/name", "");
      xml_set_value(state, "groupparentid", "");
      xml_set_value_at_path(state, "nv/checkcontent", "");
      xml_set_value_at_path(state, "nv/checkrows", "");
      break;
    default: break;
  }
}

void sort_children(xml_obj* list, std::initializer_list<const char*> keys) {
  xml_sort_spec spec;
  for (const char* k : keys) xml_sort_key_add(&spec, k, 0);
  xml_sort_children(&spec, list, nullptr);
}

// The frame of every job: the results tree, with the failure values and the error tree on failure.
xml_ptr failed(xml_ptr results, const char* flag, const std::string& text, xml_ptr errors) {
  xml_set_value(results.get(), flag, "0");
  xml_set_value(results.get(), "errortext", text.c_str());
  if (errors) xml_add_child_static_name(results.get(), "errors", errors.release());
  return results;
}

struct job_inputs {
  std::unique_ptr<sqlwiz> wiz;
  const xml_obj* dbenv;
  const char* cred;
};

job_inputs inputs(xml_obj* state, int64_t account) {
  job_inputs in{sqlwiz_create_for_type(xml_get_text(state, "nv/dbtype", nullptr)),
                xml_find_path(state, "nv/dbenv", nullptr, nullptr, false),
                xml_get_text(state, "nv/cred/monitoring", nullptr)};
  in.wiz->set_account(account);
  return in;
}

}  // namespace

const char* sqlwiz_dispatch(kx6_viewstate_obj* session, const char* type, int step, sqlwiz_pages& pages) {
  std::unique_ptr<sqlwiz> wiz = sqlwiz_create_for_type(type);
  const bool lists = wiz->lists_databases();
  if (step >= 2 && !type) {
    set_pages(pages, 1, 0, 2, 1);
    wiz->list_providers(session);
    return "1";
  }
  switch (step) {
    case 1: set_pages(pages, 1, 0, 2, 1); return "1";
    case 2: set_pages(pages, 2, 1, 3, 2); return type_check(session, type);
    case 3: set_pages(pages, 3, 2, 4, 3); return after_request("servertest", SQLWIZ_SERVERTEST, *wiz, session, "3");
    case 4:
      if (same(xml_get_text(wizard_state(session), "nv/mode", nullptr), "ado")) {
        set_pages(pages, 8, 3, 9, 8);
        return "8";
      }
      if (lists) {
        set_pages(pages, 4, 3, 5, 4);
        return after_request("dbget", SQLWIZ_DBGET, *wiz, session, "4");
      }
      [[fallthrough]];
    case 5:
      set_pages(pages, 5, lists ? 4 : 3, 6, lists ? 5 : 4);
      return after_request("tableget", SQLWIZ_TABLEGET, *wiz, session, "5");
    case 6: set_pages(pages, 6, 5, 7, lists ? 6 : 5); return after_request("colsget", SQLWIZ_COLSGET, *wiz, session, "6");
    case 7: set_pages(pages, 7, 6, 8, lists ? 7 : 6); return after_request("query", SQLWIZ_QUERY, *wiz, session, "7");
    case 8: set_pages(pages, 8, 7, 9, lists ? 8 : 7); return "8";
    default:
      set_pages(pages, 1, 0, 2, 1);
      if (!type) wiz->list_providers(session);
      return "1";
  }
}

bool sqlwiz_run_request(const char* name, int kind, sqlwiz& wiz, kx6_viewstate_obj* session, bool& shown) {
  shown = false;
  xml_obj* tree = sqlwiz_state_tree(session);
  std::string key;
  if (!tree || !name || !prepare(kind, wiz, tree, key)) return false;
  const std::string book_path = std::string("event2/sqlwiz/evts/") + name;

  if (xml_obj* book = xml_find_path(tree, book_path.c_str(), nullptr, nullptr, false)) {
    const char* check = xml_get_text(book, "results/servercheck_result", "");
    if (*check == '1' && same(xml_get_text(book, "handle", ""), key.c_str())) return true;
    xml_free(book);
    session->end_event();
  }

  xml_obj* state = wizard_state(session);
  if (sqlwiz_collect_results(key.c_str(), session)) {
    const xml_obj* collected = xml_find_child(state, "eventresults");
    if (!collected) return true;
    xml_set_value_at_path(tree, (book_path + "/handle").c_str(), key.c_str());
    xml_obj* book = xml_make_path(tree, book_path.c_str());
    while (xml_obj* old = xml_find_child(book, "results")) xml_free(old);
    xml_obj* copy = xml_clone(collected);
    xml_add_child_static_name(book, "results", copy);
    const char* check = xml_get_text(copy, "servercheck_result", nullptr);
    if (check && *check != '0') return true;
    shown = true;
    return false;
  }

  if (session->event_status() == 2 && session->event_desc_is(key.c_str())) {
    shown = true;  // still running
    return true;
  }

  const job_kind* job = job_of(kind);
  wizard_end_other_event(key.c_str(), session);
  ready_state(kind, state);
  sqlwiz_start_job(key.c_str(), session, job->job);
  shown = true;
  return true;
}

bool wizard_end_other_event(const char* key, kx6_viewstate_obj* session) {
  if (!key || !session) return false;
  if (session->event_status() != 3 && session->get_event_sponsor() == session->id() && session->event_desc_is(key))
    return true;
  session->end_event();
  return true;
}

bool wizard_collect_results(const char* key, kx6_viewstate_obj* session, const char* state_path) {
  if (!wizard_end_other_event(key, session)) return false;
  const xml_obj* event = session->tree() ? xml_find_child(session->tree(), "event") : nullptr;
  const xml_obj* results = event ? xml_find_child(event, "results") : nullptr;
  if (!results || xml_find_value(results, "errorcode") || session->get_event_sponsor() != session->id() ||
      !session->event_desc_is(key))
    return false;
  xml_obj* state = xml_make_path(session->tree(), state_path);
  while (xml_obj* old = xml_find_child(state, "eventresults")) xml_free(old);
  xml_add_child_static_name(state, "eventresults", xml_clone(results));
  session->end_event();
  return true;
}

bool sqlwiz_collect_results(const char* key, kx6_viewstate_obj* session) {
  return session && sqlwiz_state_tree(session) && wizard_collect_results(key, session, "wiz/sqlwiz");
}

bool wizard_start_job(const char* key, kx6_viewstate_obj* session, const char* state_path, const char* thread,
                      std::function<xml_ptr(xml_obj*, int64_t)> job, const char* failure) {
  if (!key || !session || !session->tree()) return false;
  session->end_event();
  std::shared_ptr<xml_obj> copy(xml_clone(xml_make_path(session->tree(), state_path)), xml_free);
  const int64_t account = session->user_id;
  const int64_t id = page_job_start(session, session->id(), key, thread,
                                    [copy, job = std::move(job), account] { return job(copy.get(), account); });
  if (id == 0) {
    // No thread: the request ends at once as failed, so the page does not wait for ever.
    const int64_t event = session->begin_event(session->id(), key);
    xml_ptr results(xml_new());
    xml_set_value(results.get(), "servercheck_result", "0");
    xml_set_value(results.get(), "errortext", failure);
    session->set_event_results(event, std::move(results));
  }
  return true;
}

bool sqlwiz_start_job(const char* key, kx6_viewstate_obj* session, sqlwiz_job_fn job) {
  const char* text = "Unable to start the request.";
  for (const job_kind& j : kJobs)
    if (j.job == job) text = j.failure;
  return session && sqlwiz_state_tree(session) && wizard_start_job(key, session, "wiz/sqlwiz", "sqlwizevent", job, text);
}

// ---- jobs --------------------------------------------------------------------------------------

xml_ptr sqlwiz_job_servertest(xml_obj* state, int64_t account) {
  job_inputs in = inputs(state, account);
  xml_ptr results(xml_new()), errors;
  if (!in.wiz->test_server(in.dbenv, errors))
    return failed(std::move(results), "servercheck_result", job_of(SQLWIZ_SERVERTEST)->failure, std::move(errors));
  xml_set_value(results.get(), "servercheck_result", "1");
  return results;
}

xml_ptr sqlwiz_job_dbget(xml_obj* state, int64_t account) {
  job_inputs in = inputs(state, account);
  xml_ptr results(xml_new()), errors;
  xml_ptr list = in.wiz->list_databases(in.dbenv, in.cred, errors);
  if (!list) return failed(std::move(results), "dbget_result", job_of(SQLWIZ_DBGET)->failure, std::move(errors));
  sort_children(list.get(), {"name"});
  xml_add_child_static_name(results.get(), "databases", list.release());
  xml_set_value(results.get(), "servercheck_result", "1");
  return results;
}

xml_ptr sqlwiz_job_tableget(xml_obj* state, int64_t account) {
  job_inputs in = inputs(state, account);
  const char* database = xml_get_text(state, "database", nullptr);
  xml_ptr results(xml_new()), errors;
  xml_ptr list = in.wiz->list_tables(in.dbenv, in.cred, database, xml_get_text(state, "tablemode", nullptr), errors);
  if (!list)
    return failed(std::move(results), "servercheck_result", job_of(SQLWIZ_TABLEGET)->failure, std::move(errors));
  sort_children(list.get(), {"name", "owner", "type"});
  xml_add_child_static_name(results.get(), "tables", list.release());
  xml_set_value(results.get(), "servercheck_result", "1");
  if (database) xml_set_value(results.get(), "tablesget_database", database);
  return results;
}

xml_ptr sqlwiz_job_colsget(xml_obj* state, int64_t account) {
  job_inputs in = inputs(state, account);
  const char* table = xml_get_text(state, "querytable", nullptr);
  xml_ptr results(xml_new()), errors;
  xml_ptr list = in.wiz->list_columns(in.dbenv, in.cred, xml_get_text(state, "database", nullptr), table, errors);
  if (!list)
    return failed(std::move(results), "servercheck_result", job_of(SQLWIZ_COLSGET)->failure, std::move(errors));
  sort_children(list.get(), {"name", "type"});
  xml_add_child_static_name(results.get(), "cols", list.release());
  xml_set_value(results.get(), "colsget_table", table ? table : "");
  xml_set_value(results.get(), "servercheck_result", "1");
  return results;
}

xml_ptr sqlwiz_job_query(xml_obj* state, int64_t account) {
  defsqlwiz wiz;
  wiz.set_account(account);
  xml_ptr results(xml_new()), errors;
  xml_ptr table = wiz.run_query(state, errors, true, 1);
  const char* query = xml_get_text(state, "sqlquery", nullptr);
  if (!table) {
    std::string text = job_of(SQLWIZ_QUERY)->failure;
    if (query) text.append(" [").append(query).append("]");
    return failed(std::move(results), "servercheck_result", text, std::move(errors));
  }
  xml_set_value(results.get(), "servercheck_result", "1");
  xml_set_value(results.get(), "querycols_query", query ? query : "");
  xml_obj* columns = xml_add_new_child(results.get(), "columns");
  const xml_obj* cols = xml_find_child(table.get(), "columns");
  for (unsigned n = 0; const xml_value* v = cols ? xml_find_value(cols, "col", n) : nullptr; ++n) {
    const char* name = v->text ? v->text : "";
    xml_obj* col = xml_add_new_child(columns, "col");
    xml_add_value(col, "name", (std::to_string(n + 1) + ":" + (*name ? name : "Unnamed Column")).c_str());
    xml_add_value(col, "index", std::to_string(n + 1).c_str());
  }
  return results;
}
