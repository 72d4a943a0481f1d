/*
 * Carries the SQL wizard's state from step to step and runs the trial of the finished query. Each
 * prepare method works on "wiz/sqlwiz" of the session tree: it gets the connection settings from
 * provider_settings and joins them with the step's inputs into a key. All but prepare_query also
 * store the settings as "nv/dbenv", where run_query finds them, so one of those steps has to come
 * before a trial. The trial applies the credential, opens the connection, executes and closes, in
 * that order. The credential check is also open to other wizards, which name their own state
 * field.
 */
#include "discovery/wizards/sqlwiz.h"

#include <strings.h>

#include <cstdio>

#include "base/memq.h"
#include "base/strutil.h"
#include "clients/ado_connection.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/quirks.h"
#include "config/viewstate_obj.h"
#include "monitors/db_connstr.h"
#include "platform/oledb_sources.h"

namespace {

// "[x:]": the value and ':' when present (present but empty: ':'), nothing when absent.
void key_part(std::string& key, const xml_obj* state, const char* path) {
  if (const char* v = state ? xml_get_text(state, path, nullptr) : nullptr) key.append(v).append(":");
}

// Replaces nv/dbenv of the state with `env` (none when null).
void store_env(xml_obj* state, xml_ptr env) {
  // The old settings go even when `env` is null, so a later step cannot connect with those of an
  // earlier choice.
  xml_obj* nv = xml_make_path(state, "nv");
  while (xml_obj* old = xml_find_child(nv, "dbenv")) xml_free(old);
  if (env) xml_add_child_static_name(nv, "dbenv", env.release());
}

xml_obj* mutable_state(xml_obj* session_tree) { return xml_make_path(session_tree, "wiz/sqlwiz"); }

}  // namespace

std::string sqlwiz_connection_string(const xml_obj* dbenv) {
  if (!dbenv) return {};
  MemQ q;
  connstr_append_pairs(q, dbenv, ';');
  return q.to_string();
}

// Returns the whole session tree, not the wizard's part of it. The path is made down to "nv"
// because run_query gives up without that node.
xml_obj* sqlwiz_state_tree(kx6_viewstate_obj* session) {
  if (!session) return nullptr;
  xml_obj* tree = session->tree();  // every session has one from its making
  if (tree) xml_make_path(tree, "wiz/sqlwiz/nv");
  return tree;
}

// ---- providers ---------------------------------------------------------------------------------

bool sqlwiz::open_enumerator() {
  // Only a successful listing is remembered; after a failure the next lookup tries again.
  if (enumerator_open_) return true;
  enumerator_open_ = platform::oledb_source_names(sources_);
  return enumerator_open_;
}

void sqlwiz::close_enumerator() {
  sources_.clear();
  enumerator_open_ = false;
}

bool sqlwiz::has_oledb_provider(const char* name) {
  if (!name || !open_enumerator()) return false;
  for (const std::string& s : sources_)
    if (strcasecmp(s.c_str(), name) == 0) return true;
  return false;
}

bool sqlwiz::list_providers(kx6_viewstate_obj* session) {
  xml_obj* tree = sqlwiz_state_tree(session);
  if (!tree) return true;
  xml_obj* state = mutable_state(tree);
  // One listing per session: "MSSQL" is written below without a lookup, so "provider" exists after
  // the first run even if no other source is found.
  if (xml_find_child(state, "provider")) return true;
  open_enumerator();
  xml_set_value_at_path(state, "provider/MSSQL", "true");
  static constexpr std::pair<const char*, const char*> kTypes[] = {
      {"Sybase", "Sybase.ASEOLEDBProvider"}, {"IBMDB2", "IBMDADB2"},        {"Informix", "Ifxoledbc"},
      {"PostgreSQL", "PostgreSQL OLE DB Provider"}, {"Oracle", "OraOLEDB.Oracle"}};
  for (const auto& [type, provider] : kTypes)
    if (has_oledb_provider(provider)) xml_set_value_at_path(state, (std::string("provider/") + type).c_str(), "true");

  std::vector<std::string> drivers;
  // The MySQL drivers are ODBC drivers reached through MSDASQL, so without that provider they are
  // not even listed.
  if (has_oledb_provider("MSDASQL") && platform::odbc_installed_drivers(drivers)) {
    unsigned n = 0;
    for (const std::string& name : drivers) {
      if (!wildcard_match_nocase(name.c_str(), "Mysql*") && !wildcard_match_nocase(name.c_str(), "MariaDB*")) continue;
      xml_set_value_at_path(state, "provider/MySQL", "true");
      // The number counts matches, not drivers: from "SQL Server", "MySQL A" and "MariaDB B" come
      // u0 for the second and u1 for the third.
      xml_set_value_at_path(state, ("provider/MySQLDriver/u" + std::to_string(n++)).c_str(), name.c_str());
    }
  }
  close_enumerator();
  return true;
}

// ---- request preparation -----------------------------------------------------------------------

xml_ptr sqlwiz::provider_settings(int, xml_obj*) { return nullptr; }

bool sqlwiz::prepare_servertest(xml_obj* session_tree, std::string& key) {
  xml_obj* state = mutable_state(session_tree);
  xml_ptr env = provider_settings(SQLWIZ_SERVERTEST, state);
  // The key is taken before store_env, which takes over the settings and leaves `env` empty. The
  // other steps that store them keep the same order.
  key = sqlwiz_connection_string(env.get());
  store_env(state, std::move(env));
  return true;
}

bool sqlwiz::prepare_dbget(xml_obj* session_tree, std::string& key) {
  xml_obj* state = mutable_state(session_tree);
  xml_ptr env = provider_settings(SQLWIZ_DBGET, state);
  key.clear();
  key_part(key, state, "nv/cred/monitoring");
  key += sqlwiz_connection_string(env.get());
  store_env(state, std::move(env));
  return true;
}

bool sqlwiz::prepare_tableget(xml_obj* session_tree, std::string& key) {
  xml_obj* state = mutable_state(session_tree);
  xml_ptr env = provider_settings(SQLWIZ_TABLEGET, state);
  key.clear();
  key_part(key, state, "nv/cred/monitoring");
  key_part(key, state, "database");
  // The mode is part of the key even when it is not set: credential 7, database "sales" and no
  // mode give "7:sales:1:" followed by the connection string.
  key.append(xml_get_text(state, "tablemode", "1")).append(":");
  key += sqlwiz_connection_string(env.get());
  store_env(state, std::move(env));
  return true;
}

bool sqlwiz::prepare_colsget(xml_obj* session_tree, std::string& key) {
  xml_obj* state = mutable_state(session_tree);
  xml_ptr env = provider_settings(SQLWIZ_COLSGET, state);
  key.clear();
  key_part(key, state, "database");
  key_part(key, state, "querytable");
  key_part(key, state, "nv/cred/monitoring");
  key += sqlwiz_connection_string(env.get());
  store_env(state, std::move(env));
  return true;
}

bool sqlwiz::prepare_query(xml_obj* session_tree, std::string& key) {
  xml_obj* state = mutable_state(session_tree);
  // The settings serve the key alone here; "nv/dbenv" keeps what an earlier step stored.
  xml_ptr env = provider_settings(SQLWIZ_SERVERTEST, state);
  key.clear();
  key_part(key, state, "database");
  key_part(key, state, "nv/cred/monitoring");
  key_part(key, state, "sqlquery");
  key += sqlwiz_connection_string(env.get());
  return true;
}

// ---- query trial -------------------------------------------------------------------------------

xml_ptr sqlwiz::run_query(xml_obj* state, xml_ptr& errors, bool with_columns, uint32_t row_limit) {
  errors.reset();
  const xml_obj* nv = state ? xml_find_child(state, "nv") : nullptr;
  if (!nv) return nullptr;
  const std::string connection = sqlwiz_connection_string(xml_find_child(nv, "dbenv"));
  const char* table = xml_get_text(state, "querytable", "");
  // A table name is required even when the statement was typed by hand. This return and the one
  // above leave `errors` empty.
  if (!*table) return nullptr;

  const int64_t id = mon_monitoring_cred_id(xml_find_child(nv, "cred"));
  sqlwiz_credential holder;
  impersonation_guard guard;
  bool impersonated = false;
  if (!sqlwiz_apply_credential(holder, guard, id, impersonated, errors, account_)) {
    const char* type = xml_get_text(nv, "dbtype", nullptr);
    // Going on without a credential takes both an id of 0 and SQL Server, or no type, as the
    // database. A chosen credential that fails ends the trial with its error.
    if (id != 0 || (type && strcasecmp(type, "MSSQL") != 0)) return nullptr;
    errors.reset();  // no credential chosen for SQL Server: the service's own login
  }

  ado_connection c;
  xml_ptr result;
  if (c.open(connection.c_str(), nullptr, holder.login())) {
    std::string statement;
    const char* cols = xml_get_text(state, "querycols", "");
    // Chosen columns win over a typed statement and overwrite "sqlquery": "id, name" and
    // "N/A.orders" give "select id, name from orders". Without columns the stored statement runs
    // as it is.
    if (*cols) {
      // "N/A.<table>": a table without an owner.
      const char* name = wildcard_match_nocase(table, "N/A.*") ? sz_find_after(table, ".") : table;
      statement = std::string("select ") + cols + " from " + name;
      xml_set_value(state, "sqlquery", statement.c_str());
    } else {
      statement = xml_get_text(state, "sqlquery", "");
    }
    if (std::unique_ptr<ado_command> cmd = c.create_command(statement.c_str()))
      if (std::unique_ptr<ado_recordset> rs = cmd->execute(3)) result = rs->to_xml(with_columns, row_limit);
  }
  // Read while the connection object is still open, and only if nothing was reported before.
  if (!result && !errors) sqlwiz_collect_errors(&c, errors);
  if (result) {
    // The statement the trial ran is what the job reports.
    xml_set_value(result.get(), "sqlwiz.statement", xml_get_text(state, "sqlquery", ""));
  }
  // Closed before the impersonation ends, so the connection is opened, used and closed under the
  // same identity.
  c.close();
  if (impersonated) impersonation_end(guard);
  return result;
}

// ---- credentials and errors --------------------------------------------------------------------

bool sqlwiz_apply_credential(sqlwiz_credential& holder, impersonation_guard& guard, int64_t id, bool& impersonated,
                             xml_ptr& errors, int64_t account) {
  return wizard_apply_credential(holder, &guard, id, impersonated, errors, account, "SQLState");
}

// True means the credential may be used, in one of three ways: as the connection's login, by
// impersonation, or with neither. The caller tells them apart by `holder.db_login` and
// `impersonated`, and must end an impersonation itself. Every refusal, id 0 included, runs down to
// the one error at the end.
bool wizard_apply_credential(sqlwiz_credential& holder, impersonation_guard* guard, int64_t id, bool& impersonated,
                             xml_ptr& errors, int64_t account, const char* state_name) {
  impersonated = false;
  holder.access = std::make_unique<cred_access>();
  holder.status = 0;
  holder.db_login = false;
  bool ok = id != 0;
  if (ok) {
    holder.status = holder.access->open(static_cast<uint64_t>(id), credstore_current());
    ok = holder.status == 0;
  }
  // Account 0 skips the ownership check. The hold on the configuration covers just the lookup and
  // the check, and is gone before any impersonation starts.
  if (ok && account != 0) {
    config_store_hold hold("sqlwiz", false);
    const config_ref record = cfg_credentials().find(id);
    const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
    if (!credential || !credential->usable_by(account)) {
      holder.status = 4;
      ok = false;
    }
  }
  if (ok && !guard) {
    holder.db_login = true;  // the connection authenticates with it, whatever its kinds
    return true;
  }
  if (ok) {
    const uint64_t kinds = holder.access->allowed_kinds();
    // The login bit is tested first: kinds 0x24 connect by user and password, 0x4 alone
    // impersonates, and a value with neither bit succeeds without doing either.
    if (kinds & 0x20) {
      holder.db_login = true;  // the connection passes its user and password
      return true;
    }
    if (!(kinds & 0x4)) return true;
    uint32_t error = 0;
    if (impersonation_begin(*guard, *holder.access, error)) {
      impersonated = true;
      return true;
    }
  }
  // Errors the caller already holds are kept and this one is added. `holder.status` also stays
  // readable, while the access object is dropped below.
  if (!errors) errors.reset(xml_new());
  xml_obj* e = xml_add_new_child(errors.get(), "error");
  xml_add_value(e, "Desc", "Invalid Credential");
  xml_add_value(e, "Source", "Kestrix");
  xml_add_value(e, state_name, "0");
  xml_add_value(e, "NativeError", "0");
  xml_add_value(e, "UniqueNumber", "0");
  holder.access.reset();
  return false;
}

// Replaces the caller's errors by those of the connection; without a connection they stay
// untouched. The quirk at 1 or more also prints them to standard output.
void sqlwiz_collect_errors(const ado_connection* connection, xml_ptr& errors) {
  if (!connection) return;
  errors = connection->errors_to_xml();
  if (!errors || quirk(QUIRK_ADOQA_DEBUG_PRINTERRORS).get_or(0) < 1) return;
  const std::string text = xml_to_string(errors.get(), "adoerrors", true, -1);
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    // Drops the carriage return of a "\r\n" ending: "a\r\nb" prints as the lines "a" and "b", the
    // last one without needing a line end of its own.
    if (stop > pos && text[stop - 1] == '\r') --stop;
    std::printf("%s\n", text.substr(pos, stop - pos).c_str());
    pos = end + 1;
  }
  std::fflush(stdout);
}

// ---- fallback engine ---------------------------------------------------------------------------

bool defsqlwiz::test_server(const xml_obj*, xml_ptr& errors) {
  errors.reset();
  return false;
}
std::string defsqlwiz::connect(const xml_obj*, const char*, xml_ptr& errors) {
  errors.reset();
  return {};
}
xml_ptr defsqlwiz::list_databases(const xml_obj*, const char*, xml_ptr& errors) {
  errors.reset();
  return nullptr;
}
xml_ptr defsqlwiz::list_tables(const xml_obj*, const char*, const char*, const char*, xml_ptr& errors) {
  errors.reset();
  return nullptr;
}
xml_ptr defsqlwiz::list_columns(const xml_obj*, const char*, const char*, const char*, xml_ptr& errors) {
  errors.reset();
  return nullptr;
}
