// The seven database engines of the browse wizard: provider, connection pairs per request kind,
// the errors that prove an anonymous server test reached the server, and the catalogue statements
// with their row mappings.
#include <strings.h>

#include <cctype>
#include <functional>

#include "base/strutil.h"
#include "clients/ado_connection.h"
#include "discovery/wizards/sqlwiz.h"

namespace {

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool starts(const char* text, char c) { return text && *text == c; }

const char* value(const xml_obj* state, const char* path) { return state ? xml_get_text(state, path, nullptr) : nullptr; }

void add_pair(xml_obj* env, const char* name, const char* v) {
  xml_obj* u = xml_add_new_child(env, ("u" + std::to_string(xml_count_elements(env))).c_str());
  xml_add_value(u, "name", name);
  xml_add_value(u, "value", v ? v : "");
}

// Writes "provider", "providername" and "kind"; the environment with Provider (and Data Source
// when `data_source`), or null without a server.
xml_ptr begin_env(xml_obj* state, const char* provider, const char* name, const char* kind, bool data_source) {
  xml_set_value(state, "provider", provider);
  xml_set_value(state, "providername", name);
  xml_set_value(state, "kind", kind);
  const char* server = value(state, "server");
  if (!server || !*server) return nullptr;
  xml_ptr env(xml_new());
  add_pair(env.get(), "Provider", provider);
  if (data_source) add_pair(env.get(), "Data Source", server);
  return env;
}

// A native error of any entry, as the tree writes it ("0x" and lower-case hex).
bool has_native(const xml_obj* errors, std::initializer_list<const char*> natives) {
  for (unsigned i = 0; const xml_obj* e = errors ? xml_find_child(errors, "error", i) : nullptr; ++i)
    for (const char* n : natives)
      if (same(xml_get_text(e, "NativeError", ""), n)) return true;
  return false;
}

// How a listing treats the credential step.
enum class cred_rule {
  required,          // a failed step ends the operation
  mssql_list_clear,  // SQL Server listing: goes on without a credential, the entry dropped
  mssql_list_keep,   // the same, the entry kept for a later failure
  mssql_connect,     // goes on only when no credential text was given
};

using row_mapper = std::function<void(ado_recordset& rs, xml_obj* list)>;

sz_ptr text_at(ado_recordset& rs, int i) {
  sz_ptr out;
  return rs.get_text(i, out) ? std::move(out) : nullptr;
}

void set_text(xml_obj* node, const char* name, const sz_ptr& v, const char* missing) {
  if (v) xml_add_value(node, name, v.get());
  else if (missing) xml_add_value(node, name, missing);
}

// The part after the first "." (the empty text without one).
std::string after_dot(const char* table) { return table ? sz_find_after(table, ".") : ""; }

std::string replace_all(std::string s, char from, const char* to) {
  std::string out;
  for (char c : s) {
    if (c == from) out += to;
    else out += c;
  }
  return out;
}

}  // namespace

// The common frame of every listing and of connect.
struct sqlwiz::listing {
  listing(sqlwiz& w, const xml_obj* env, const char* cred, cred_rule r, xml_ptr& errs)
      : wiz(w), dbenv(env), cred_id(cred), rule(r), errors(errs) {}

  sqlwiz& wiz;
  const xml_obj* dbenv;
  const char* cred_id;
  cred_rule rule;
  xml_ptr& errors;

  std::string constring;
  sqlwiz_credential holder;
  impersonation_guard guard;
  bool impersonated = false;
  ado_connection connection;

  ~listing() {
    connection.close();
    if (impersonated) impersonation_end(guard);
  }

  // Credential and connection; false when the operation ends here.
  bool open() {
    errors.reset();
    constring = sqlwiz_connection_string(dbenv);
    const int64_t id = cred_id ? std::strtoll(cred_id, nullptr, 10) : 0;
    const bool applied = sqlwiz_apply_credential(holder, guard, id, impersonated, errors, wiz.account());
    if (!applied) {
      bool go_on = false;
      switch (rule) {
        case cred_rule::required: break;
        case cred_rule::mssql_list_clear:
        case cred_rule::mssql_list_keep: go_on = !cred_id || !*cred_id || *cred_id == '0'; break;
        case cred_rule::mssql_connect: go_on = !cred_id; break;
      }
      if (!go_on) return false;
    }
    if (rule == cred_rule::mssql_list_clear) errors.reset();
    if (!connection.open(constring.c_str(), nullptr, holder.login())) return fail();
    return true;
  }

  bool fail() {
    if (!errors) sqlwiz_collect_errors(&connection, errors);
    return false;
  }

  // Runs the statement and maps every row; null on failure.
  xml_ptr rows(const std::string& statement, const row_mapper& map) {
    if (!open()) return nullptr;
    std::unique_ptr<ado_command> cmd = connection.create_command(statement.c_str());
    std::unique_ptr<ado_recordset> rs = cmd ? cmd->execute(3) : nullptr;
    if (!rs) {
      fail();
      return nullptr;
    }
    xml_ptr list(xml_new());
    for (;;) {
      bool at_end = true;
      if (!rs->eof(at_end) || at_end) break;
      map(*rs, list.get());
      if (!rs->move_next()) break;
    }
    rs->close();
    return list;
  }
};

namespace {

// ---- shared row mappings -----------------------------------------------------------------------

void database_row(ado_recordset& rs, xml_obj* list, bool empty_name) {
  xml_obj* d = xml_add_new_child(list, "database");
  set_text(d, "name", text_at(rs, 0), empty_name ? "" : nullptr);
  int64_t size = 0;
  if (!rs.get_int64(1, size)) size = 0;
  xml_add_value(d, "size", std::to_string(size).c_str());
  set_text(d, "remarks", text_at(rs, 2), "N/A");
}

// sp_tables rows: system tables only when the table mode is present and does not begin with '1'.
row_mapper sp_tables_row(const char* table_mode, bool empty_type) {
  const bool hide_system = !table_mode || *table_mode == '1';
  return [hide_system, empty_type](ado_recordset& rs, xml_obj* list) {
    sz_ptr type = text_at(rs, 3);
    if (hide_system && type && same(type.get(), "SYSTEM TABLE")) return;
    xml_obj* t = xml_add_new_child(list, "table");
    set_text(t, "type", type, empty_type ? "" : nullptr);
    set_text(t, "owner", text_at(rs, 1), nullptr);
    set_text(t, "name", text_at(rs, 2), nullptr);
  };
}

void sp_columns_row(ado_recordset& rs, xml_obj* list) {
  xml_obj* c = xml_add_new_child(list, "col");
  set_text(c, "name", text_at(rs, 3), nullptr);
  sz_ptr type = text_at(rs, 5), length = text_at(rs, 7);
  if (type && length) xml_add_value(c, "type", (std::string(type.get()) + "(" + length.get() + ")").c_str());
  int32_t nullable = 0;
  xml_add_value(c, "nullable", rs.get_int32(10, nullable) && nullable != 0 ? "YES" : "NO");
}

void yes_no(xml_obj* c, ado_recordset& rs, int i, bool absent_no) {
  sz_ptr v = text_at(rs, i);
  if (!v && !absent_no) return;
  xml_add_value(c, "nullable", v && (v.get()[0] == 'Y' || v.get()[0] == 'y') ? "YES" : "NO");
}

// Name, owner and type from the first three columns.
void table_row(ado_recordset& rs, xml_obj* list) {
  xml_obj* t = xml_add_new_child(list, "table");
  set_text(t, "name", text_at(rs, 0), nullptr);
  set_text(t, "owner", text_at(rs, 1), nullptr);
  set_text(t, "type", text_at(rs, 2), nullptr);
}

// Name, type and a nullable mark ('Y...' or not) from the first three columns.
void column_row(ado_recordset& rs, xml_obj* list) {
  xml_obj* c = xml_add_new_child(list, "col");
  set_text(c, "name", text_at(rs, 0), nullptr);
  set_text(c, "type", text_at(rs, 1), nullptr);
  yes_no(c, rs, 2, true);
}

// The engines' shared frame; each fills in its identity and statements.
class engine_base : public sqlwiz {
 protected:
  static xml_ptr with_constring(listing& l, xml_ptr list) {
    if (list) xml_set_value(list.get(), "constring", l.constring.c_str());
    return list;
  }
  std::string connect_required(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors,
                               cred_rule rule = cred_rule::required) {
    listing l{*this, dbenv, cred_id, rule, errors};
    return l.open() ? l.constring : std::string();
  }
  xml_ptr rows(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors, const std::string& statement,
               const row_mapper& map, bool constring = false) {
    listing l{*this, dbenv, cred_id, cred_rule::required, errors};
    xml_ptr list = l.rows(statement, map);
    return constring ? with_constring(l, std::move(list)) : std::move(list);
  }

 public:
  std::string connect(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) override {
    return connect_required(dbenv, cred_id, errors);
  }

  // Anonymous open; a failure whose errors `answered` accepts still counts as the server's answer.
  static bool anonymous_test(const xml_obj* dbenv, xml_ptr& errors, bool (*answered)(const xml_obj*)) {
    errors.reset();
    const std::string constring = sqlwiz_connection_string(dbenv);
    ado_connection c;
    if (c.open(constring.c_str(), nullptr, nullptr)) {
      c.close();
      return true;
    }
    sqlwiz_collect_errors(&c, errors);
    return answered(errors.get());
  }
};

// ---- SQL Server --------------------------------------------------------------------------------

class MSSQL_wiz final : public engine_base {
 public:
  bool lists_databases() const override { return true; }

  xml_ptr provider_settings(int kind, xml_obj* state) override {
    const char* server = value(state, "server");
    const char* port = value(state, "port");
    const char* instance = value(state, "instance");
    xml_set_value(state, "provider", "sqloledb");
    xml_set_value(state, "providername", "MSSQL");
    xml_set_value(state, "kind", "sqlserv");
    if (!server || !*server) return nullptr;
    const bool encrypt = same(value(state, "nv/mssqlencryption"), "true");
    const bool tcpip = same(value(state, "nv/mssqltcpip"), "true");
    const char* cred = value(state, "nv/cred/monitoring");
    bool integrated = !cred || !*cred || *cred == '0';
    if (!integrated) {
      cred_access a;
      integrated = a.open(static_cast<uint64_t>(std::strtoll(cred, nullptr, 10)), credstore_current()) == 0 &&
                   (a.allowed_kinds() & 0x4);
    }
    std::string source = server;
    const bool has_instance = instance && *instance;
    if (has_instance) source.append("\\").append(instance);
    const bool digits = port && *port && std::string_view(port).find_first_not_of("0123456789") == std::string_view::npos;
    if (tcpip && digits && (!has_instance || strlen(port) <= 30)) source.append(",").append(port);

    xml_ptr env(xml_new());
    add_pair(env.get(), "Provider", "sqloledb");
    add_pair(env.get(), "Data Source", source.c_str());
    add_pair(env.get(), "Persist Security Info", "false");
    add_pair(env.get(), "Integrated Security", integrated || kind == SQLWIZ_SERVERTEST ? "SSPI" : "");
    if (tcpip) add_pair(env.get(), "Network Library", "DBMSSOCN");
    if (encrypt) add_pair(env.get(), "Encrypt", "yes");
    const char* database = value(state, "database");
    if ((kind == SQLWIZ_TABLEGET || kind == SQLWIZ_COLSGET) && database) add_pair(env.get(), "Initial Catalog", database);
    return env;
  }

  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) { return has_native(e, {"0x11", "0x4818", "0x4814"}); });
  }

  std::string connect(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) override {
    return connect_required(dbenv, cred_id, errors, cred_rule::mssql_connect);
  }

  xml_ptr list_databases(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) override {
    listing l{*this, dbenv, cred_id, cred_rule::mssql_list_clear, errors};
    return l.rows("execute sp_databases", [](ado_recordset& rs, xml_obj* list) { database_row(rs, list, true); });
  }

  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char* mode, xml_ptr& errors) override {
    listing l{*this, dbenv, cred_id, cred_rule::mssql_list_keep, errors};
    return with_constring(l, l.rows("execute sp_tables", sp_tables_row(mode, true)));
  }

  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    listing l{*this, dbenv, cred_id, cred_rule::mssql_list_keep, errors};
    return l.rows("sp_columns " + after_dot(table), sp_columns_row);
  }

};

// DB2, Informix and Oracle have no database step.
class no_database_list : public engine_base {
 public:
  xml_ptr list_databases(const xml_obj*, const char*, xml_ptr&) override { return nullptr; }
};

// ---- Sybase ------------------------------------------------------------------------------------

class sybasewiz final : public engine_base {
 public:
  bool lists_databases() const override { return true; }
  xml_ptr provider_settings(int kind, xml_obj* state) override {
    xml_ptr env = begin_env(state, "Sybase.ASEOLEDBProvider.2", "Sybase", "other", true);
    if (!env) return nullptr;
    if (kind == SQLWIZ_SERVERTEST) {
      add_pair(env.get(), "User ID", "sa");
    } else if (kind == SQLWIZ_DBGET) {
      add_pair(env.get(), "Persist Security Info", "False");
      add_pair(env.get(), "Initial Catalog", "master");
    } else if (kind == SQLWIZ_TABLEGET || kind == SQLWIZ_COLSGET) {
      add_pair(env.get(), "Persist Security Info", "False");
      add_pair(env.get(), "Initial Catalog", xml_get_text(state, "database", ""));
    }
    return env;
  }
  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) { return has_native(e, {"0x80004005", "0xfa2"}); });
  }
  xml_ptr list_databases(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) override {
    return rows(dbenv, cred_id, errors, "execute sp_databases",
                [](ado_recordset& rs, xml_obj* list) { database_row(rs, list, false); });
  }
  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char* mode, xml_ptr& errors) override {
    return rows(dbenv, cred_id, errors, "execute sp_tables", sp_tables_row(mode, false), true);
  }
  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    return rows(dbenv, cred_id, errors, "sp_columns " + after_dot(table), sp_columns_row);
  }
};

// ---- PostgreSQL --------------------------------------------------------------------------------

class PostgreSQLwiz final : public engine_base {
 public:
  bool lists_databases() const override { return true; }
  xml_ptr provider_settings(int kind, xml_obj* state) override {
    xml_ptr env = begin_env(state, "PostgreSQL.1", "PostgreSQL", "other", true);
    if (!env) return nullptr;
    if (kind >= SQLWIZ_SERVERTEST && kind <= SQLWIZ_DBGET) {
      add_pair(env.get(), "Location", "template1");
    } else if (kind == SQLWIZ_TABLEGET || kind == SQLWIZ_COLSGET) {
      if (const char* db = value(state, "database")) add_pair(env.get(), "Location", db);
    }
    return env;
  }
  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) {
      const xml_obj* first = e ? xml_find_child(e, "error") : nullptr;
      if (!first) return false;
      // psqlODBC reports a refused login as such rather than in the other provider's words.
      return wildcard_match_nocase(xml_get_text(first, "Desc", ""), "FATAL:  no PostgreSQL user name specified*") ||
             same(xml_get_text(first, "UniqueNumber", ""), "0x80040e4d");
    });
  }
  xml_ptr list_databases(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) override {
    return rows(dbenv, cred_id, errors, "select datname from pg_database where datallowconn='t'",
                [](ado_recordset& rs, xml_obj* list) { database_row(rs, list, false); });
  }
  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char* mode, xml_ptr& errors) override {
    const std::string statement =
        starts(mode, '2') ? "select tablename, tableowner, schemaname  from pg_tables"
                          : "select tablename, tableowner, schemaname  from pg_tables where schemaname != 'pg_catalog' "
                            "and schemaname != 'information_schema'";
    return rows(dbenv, cred_id, errors, statement, table_row, true);
  }
  // The fields of the result name the columns; no row is read.
  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    listing l{*this, dbenv, cred_id, cred_rule::required, errors};
    if (!l.open()) return nullptr;
    const std::string statement = std::string("select * from ") + table + " LIMIT 10";
    std::unique_ptr<ado_command> cmd = l.connection.create_command(statement.c_str());
    std::unique_ptr<ado_recordset> rs = cmd ? cmd->execute(3) : nullptr;
    if (!rs) {
      l.fail();
      return nullptr;
    }
    xml_ptr list(xml_new());
    for (int i = 0; i < rs->column_count(); ++i) {
      xml_obj* c = xml_add_new_child(list.get(), "col");
      sz_ptr name = rs->column_name(i);
      xml_add_value(c, "name", name ? name.get() : "");
      xml_add_value(c, "type", "N/A");
      xml_add_value(c, "nullable", "N/A");
    }
    rs->close();
    return with_constring(l, std::move(list));
  }
};

// ---- MySQL -------------------------------------------------------------------------------------

class MySQLwiz final : public engine_base {
 public:
  bool lists_databases() const override { return true; }
  xml_ptr provider_settings(int kind, xml_obj* state) override {
    xml_ptr env = begin_env(state, "MSDASQL", "MySQL", "other", false);
    if (!env) return nullptr;
    const char* driver = value(state, "mysqldriver");
    if (!driver || !*driver) driver = xml_get_text(state, "provider/MySQLDriver/u0", "");
    add_pair(env.get(), "DRIVER", driver);
    add_pair(env.get(), "OPTION", "3");
    add_pair(env.get(), "Server", value(state, "server"));
    if (kind >= SQLWIZ_SERVERTEST && kind <= SQLWIZ_DBGET) {
      add_pair(env.get(), "Database", "mysql");
    } else if (kind == SQLWIZ_TABLEGET || kind == SQLWIZ_COLSGET) {
      if (const char* db = value(state, "database")) add_pair(env.get(), "Database", db);
    }
    return env;
  }
  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) { return has_native(e, {"0x415"}); });
  }
  xml_ptr list_databases(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) override {
    return rows(dbenv, cred_id, errors, "show databases",
                [](ado_recordset& rs, xml_obj* list) { database_row(rs, list, false); });
  }
  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char*, xml_ptr& errors) override {
    return rows(dbenv, cred_id, errors, "show table status", [](ado_recordset& rs, xml_obj* list) {
      xml_obj* t = xml_add_new_child(list, "table");
      set_text(t, "name", text_at(rs, 0), nullptr);
      xml_add_value(t, "owner", "N/A");
      xml_add_value(t, "type", "N/A");
    }, true);
  }
  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    std::string statement;
    for (char c : std::string("show columns from ") + table)
      if (c != '"' && c != '\'') statement += c;
    return rows(dbenv, cred_id, errors, statement, column_row);
  }
};

// ---- DB2 ---------------------------------------------------------------------------------------

class DB2wiz final : public no_database_list {
 public:
  xml_ptr provider_settings(int, xml_obj* state) override {
    xml_ptr env = begin_env(state, "IBMDADB2.1", "DB2", "other", true);
    if (!env) return nullptr;
    add_pair(env.get(), "Persist Security Info", "false");
    const char* addr = value(state, "db2addr");
    if (same(value(state, "db2direct"), "2") && addr) {
      const char* port = value(state, "db2port");
      add_pair(env.get(), "Location", (std::string(addr) + ":" + (port ? port : "50000")).c_str());
    }
    return env;
  }
  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) { return has_native(e, {"0x11", "0xffff8a7e"}); });
  }
  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char* mode, xml_ptr& errors) override {
    const std::string statement = starts(mode, '2') ? "Select TABNAME, DEFINER,TYPE from SYSCAT.TABLES"
                                                    : "Select TABNAME, DEFINER,TYPE from SYSCAT.TABLES where DEFINER "
                                                      "!='SYSIBM' and DEFINER !='ADMINISTRATOR'";
    return rows(dbenv, cred_id, errors, statement, [](ado_recordset& rs, xml_obj* list) {
      xml_obj* t = xml_add_new_child(list, "table");
      set_text(t, "name", text_at(rs, 0), nullptr);
      set_text(t, "owner", text_at(rs, 1), nullptr);
      if (sz_ptr type = text_at(rs, 2))
        xml_add_value(t, "type", type.get()[0] == 'T' ? "TABLE" : type.get()[0] == 'V' ? "VIEW" : type.get());
    }, true);
  }
  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    const std::string statement = replace_all(
        "Select COLNAME,TYPENAME,LENGTH,NULLS from SYSCAT.COLUMNS where tabname=" + after_dot(table), '"', "'");
    auto index = std::make_shared<int>(0);
    return rows(dbenv, cred_id, errors, statement, [index](ado_recordset& rs, xml_obj* list) {
      xml_obj* c = xml_add_new_child(list, "col");
      xml_add_value(c, "index", std::to_string(++*index).c_str());
      set_text(c, "name", text_at(rs, 0), nullptr);
      sz_ptr type = text_at(rs, 1), length = text_at(rs, 2);
      if (type && length) xml_add_value(c, "type", (std::string(type.get()) + "(" + length.get() + ")").c_str());
      yes_no(c, rs, 3, false);
    });
  }
};

// ---- Informix ----------------------------------------------------------------------------------

const char* informix_type(int32_t code) {
  static constexpr const char* kNames[] = {"CHAR",     "SMALLINT", "INTEGER", "FLOAT",    "SMALLFLOAT",
                                           "DECIMAL",  "SERIAL",   "DATE",    "MONEY",    "NULL",
                                           "DATETIME", "BYTE",     "TEXT",    "VARCHAR",  "INTERVAL",
                                           "NCHAR",    "NVARCHAR", "INT8",    "SERIAL8",  "SET",
                                           "MULTISET", "LIST",     "Unnamed ROW"};
  if (code >= 0 && code < static_cast<int32_t>(std::size(kNames))) return kNames[code];
  if (code == 40) return "Variable-length opaque type";
  if (code == 4118) return "Named ROW";
  return "";
}

class InformixWiz final : public no_database_list {
 public:
  xml_ptr provider_settings(int, xml_obj* state) override {
    xml_ptr env = begin_env(state, "Ifxoledbc.2", "Informix", "other", true);
    if (env) add_pair(env.get(), "Persist Security Info", "False");
    return env;
  }
  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) { return has_native(e, {"0xfffffc48"}); });
  }
  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char* mode, xml_ptr& errors) override {
    const std::string statement = starts(mode, '2') ? "select tabname,owner,tabtype from systables"
                                                    : "select tabname,owner,tabtype,tabid from systables where tabid >= 100";
    return rows(dbenv, cred_id, errors, statement, [](ado_recordset& rs, xml_obj* list) {
      xml_obj* t = xml_add_new_child(list, "table");
      set_text(t, "name", text_at(rs, 0), nullptr);
      if (sz_ptr owner = text_at(rs, 1)) xml_add_value(t, "owner", owner.get()[0] == ' ' ? "N/A" : owner.get());
      sz_ptr type = text_at(rs, 2);
      const char k = type ? type.get()[0] : 0;
      xml_add_value(t, "type", k == 'T' ? "TABLE" : k == 'V' ? "VIEW" : "N/A");
    }, true);
  }
  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    const std::string statement = replace_all(
        "select colname,coltype,collength from syscolumns where tabid IN ( select tabid from systables where tabname=" +
            after_dot(table) + ")",
        '"', "'");
    return rows(dbenv, cred_id, errors, statement, [](ado_recordset& rs, xml_obj* list) {
      xml_obj* c = xml_add_new_child(list, "col");
      set_text(c, "name", text_at(rs, 0), nullptr);
      int32_t code = 0;
      const bool have = rs.get_int32(1, code);
      const bool not_null = have && code >= 256;
      if (not_null) code -= 256;
      if (sz_ptr length = text_at(rs, 2))
        xml_add_value(c, "type", (std::string(have ? informix_type(code) : "") + "(" + length.get() + ")").c_str());
      xml_add_value(c, "nullable", not_null ? "no" : "yes");
    });
  }
};

// ---- Oracle ------------------------------------------------------------------------------------

class Oraclewiz final : public no_database_list {
 public:
  xml_ptr provider_settings(int, xml_obj* state) override {
    return begin_env(state, "OraOLEDB.Oracle.1", "Oracle", "oracle", true);
  }
  bool test_server(const xml_obj* dbenv, xml_ptr& errors) override {
    return anonymous_test(dbenv, errors, [](const xml_obj* e) { return has_native(e, {"0x3f9"}); });
  }
  xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char*, const char* mode, xml_ptr& errors) override {
    const std::string statement =
        starts(mode, '2') ? "select table_name,owner,table_type from ALL_CATALOG where (table_type='VIEW' or "
                            "table_type='TABLE')"
                          : "select table_name,owner,table_type from ALL_CATALOG where (table_type='VIEW' or "
                            "table_type='TABLE') and owner not like '%SYS%' ";
    return rows(dbenv, cred_id, errors, statement, table_row, true);
  }
  xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char*, const char* table, xml_ptr& errors) override {
    errors.reset();
    if (!table) return nullptr;
    const std::string statement =
        "select COLUMN_NAME,DATA_TYPE,NULLABLE from ALL_TAB_COLUMNS where TABLE_NAME='" + after_dot(table) + "'";
    return rows(dbenv, cred_id, errors, statement, column_row);
  }
};

}  // namespace

std::unique_ptr<sqlwiz> sqlwiz_create_for_type(const char* type) {
  if (same(type, "MSSQL") || same(type, "Microsoft SQL")) return std::make_unique<MSSQL_wiz>();
  if (same(type, "Sybase")) return std::make_unique<sybasewiz>();
  if (same(type, "PostgreSQL")) return std::make_unique<PostgreSQLwiz>();
  if (same(type, "MySQL")) return std::make_unique<MySQLwiz>();
  if (same(type, "IBMDB2")) return std::make_unique<DB2wiz>();
  if (same(type, "INFORMIX")) return std::make_unique<InformixWiz>();
  if (same(type, "ORACLE")) return std::make_unique<Oraclewiz>();
  return std::make_unique<defsqlwiz>();
}
