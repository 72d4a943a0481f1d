// The database browse wizard's engine-independent core: the engine interface that each database
// product fills in, the fallback engine, the detection of installed providers, the preparation of a
// request from the wizard state, the one-row query trial, and the credential and error routines
// every engine uses.
//
// A wizard object holds no wizard data: input and output live in the session tree under
// "wiz/sqlwiz". An object serves one page request or one job. Connection environments ("dbenv")
// are trees of u0, u1, ... each with "name" and "value"; error trees are the ADO error trees of
// clients/ado_connection.h ("error" entries with Desc, Source, SQLState, NativeError, UniqueNumber).
// Out error trees are set by the operation and owned by the caller.
//
// list_providers and the preparations change the session tree: call them holding the configuration
// write lock. The listings and run_query open their own connections and may block for as long as
// the server takes; they run on job threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/impersonation.h"
#include "base/xml.h"

class ado_connection;
class kx6_viewstate_obj;

// Request kinds given to provider_settings.
enum sqlwiz_kind : int {
  SQLWIZ_SERVERTEST = 0,
  SQLWIZ_DBGET = 2,
  SQLWIZ_TABLEGET = 3,
  SQLWIZ_COLSGET = 4,
  SQLWIZ_QUERY = 5,  // request kind of the query step; its environment is kind 0
  SQLWIZ_MONITOR = 0xFFFF,
};

class sqlwiz {
 public:
  sqlwiz() = default;
  virtual ~sqlwiz() = default;
  sqlwiz(const sqlwiz&) = delete;
  sqlwiz& operator=(const sqlwiz&) = delete;

  // True when the server answered an anonymous connection (opened, or refused in a way that proves
  // it is there).
  virtual bool test_server(const xml_obj* dbenv, xml_ptr& errors) = 0;
  // The connection string of a connection that opened with the credential; empty when none did.
  virtual std::string connect(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) = 0;
  virtual xml_ptr list_databases(const xml_obj* dbenv, const char* cred_id, xml_ptr& errors) = 0;
  virtual xml_ptr list_tables(const xml_obj* dbenv, const char* cred_id, const char* database,
                              const char* table_mode, xml_ptr& errors) = 0;
  virtual xml_ptr list_columns(const xml_obj* dbenv, const char* cred_id, const char* database, const char* table,
                               xml_ptr& errors) = 0;

  // Each reads wiz/sqlwiz of the session tree, builds the environment of its kind and answers the
  // request key (always true).
  bool prepare_servertest(xml_obj* session_tree, std::string& key);
  bool prepare_dbget(xml_obj* session_tree, std::string& key);
  bool prepare_tableget(xml_obj* session_tree, std::string& key);
  bool prepare_colsget(xml_obj* session_tree, std::string& key);
  bool prepare_query(xml_obj* session_tree, std::string& key);

  // Runs the wizard's statement on the caller's private copy of the state (a column list leaves
  // the statement it made in "sqlquery") and answers the recordset tree, or null.
  xml_ptr run_query(xml_obj* state, xml_ptr& errors, bool with_columns, uint32_t row_limit);

  // Writes "provider", "providername" and "kind" into the state and answers a new environment, or
  // null (no server, no provider).
  virtual xml_ptr provider_settings(int kind, xml_obj* state);
  virtual bool lists_databases() const { return false; }

  // Writes the installed providers into the session's wizard state, once per state. True.
  bool list_providers(kx6_viewstate_obj* session);
  // Whether the provider enumerator lists a source of that name (case ignored).
  bool has_oledb_provider(const char* name);

  // The account whose credentials this object may use (0: any, the service's own uses). Jobs of
  // a session set its user.
  void set_account(int64_t user_id) { account_ = user_id; }
  int64_t account() const { return account_; }

 protected:
  // The common frame of the listings: credential, connection, statement, rows (see the engines).
  struct listing;

 private:
  bool open_enumerator();
  void close_enumerator();

  std::vector<std::string> sources_;
  bool enumerator_open_ = false;
  int64_t account_ = 0;
};

// The fallback engine: fails every server test and listing without an error tree.
class defsqlwiz : public sqlwiz {
 public:
  bool test_server(const xml_obj*, xml_ptr& errors) override;
  std::string connect(const xml_obj*, const char*, xml_ptr& errors) override;
  xml_ptr list_databases(const xml_obj*, const char*, xml_ptr& errors) override;
  xml_ptr list_tables(const xml_obj*, const char*, const char*, const char*, xml_ptr& errors) override;
  xml_ptr list_columns(const xml_obj*, const char*, const char*, const char*, xml_ptr& errors) override;
};

// A credential applied for a connection: the opened credential when it is a database login (its
// user and password go to the open), and the open's result code.
struct sqlwiz_credential {
  std::unique_ptr<cred_access> access;
  int status = 0;
  bool db_login = false;
  cred_access* login() const { return db_login ? access.get() : nullptr; }
};

// Opens credential `id` and applies it: a database login (kind 0x20) is kept in `holder`, a Windows
// account (kind 4) is impersonated through `guard` (`impersonated` set). Id 0, a credential that
// cannot be opened, one that `account` may not use (when not 0) or a failed impersonation adds the
// "Invalid Credential" entry to `errors` (made when null) and answers false.
bool sqlwiz_apply_credential(sqlwiz_credential& holder, impersonation_guard& guard, int64_t id, bool& impersonated,
                             xml_ptr& errors, int64_t account = 0);

// The same for any browse wizard: without `guard` the opened credential is always kept (the
// connection authenticates with it) and nothing is impersonated; the error entry's state value is
// named `state_name` ("SQLState", "GWMIState").
bool wizard_apply_credential(sqlwiz_credential& holder, impersonation_guard* guard, int64_t id, bool& impersonated,
                             xml_ptr& errors, int64_t account, const char* state_name);

// Sets `errors` from the connection's ADO errors (null when none); with
// "monitoring.adoqa.debug.printerrors" >= 1 the tree is printed as "adoerrors", line by line.
void sqlwiz_collect_errors(const ado_connection* connection, xml_ptr& errors);

// The connection string of an environment: its pairs joined by connstr_append_pairs with ';'.
std::string sqlwiz_connection_string(const xml_obj* dbenv);

// The engine for a database type name (case ignored; null, empty or unknown: the fallback). Never
// null.
std::unique_ptr<sqlwiz> sqlwiz_create_for_type(const char* type);

// The session tree, with wiz, wiz/sqlwiz and wiz/sqlwiz/nv made when missing.
xml_obj* sqlwiz_state_tree(kx6_viewstate_obj* session);
