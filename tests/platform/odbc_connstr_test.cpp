#include "platform/odbc_connstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::odbc_map_status;

TEST(OdbcConnstr, MapsEachProviderToItsDriver) {
  struct Case {
    const char* ado;
    const char* provider;
    const char* user;
    const char* password;
    const char* odbc;
    const char* source;
  };
  const Case cases[] = {
      {"Driver=SQLite3;Database=/tmp/a.db", nullptr, nullptr, nullptr, "Driver=SQLite3;Database=/tmp/a.db;", "MSDASQL"},
      {"Provider=MSDASQL;Driver=SQLite3;Database=/tmp/a.db;", nullptr, nullptr, nullptr,
       "Driver=SQLite3;Database=/tmp/a.db;", "MSDASQL"},
      {"Provider=msdasql.1;Data Source=mydsn;Initial Catalog=db;User ID=u;Password=p", nullptr, nullptr, nullptr,
       "DSN=mydsn;DATABASE=db;UID=u;PWD=p;", "msdasql.1"},
      {"Driver={SQLite3};Database=/tmp/a.db", "MSDASQL", nullptr, nullptr, "Driver=SQLite3;Database=/tmp/a.db;",
       "MSDASQL"},
      {"Provider=SQLOLEDB;Data Source=srv\\inst,1433;Initial Catalog=my db;Encrypt=yes;Network Library=DBMSSOCN;"
       "Persist Security Info=False;Integrated Security=SSPI;",
       nullptr, nullptr, nullptr, "Driver=FreeTDS;Server=srv\\inst;Port=1433;Database=my db;Encryption=require;",
       "SQLOLEDB"},
      {"Provider=SQLOLEDB.1;Data Source=db1;User ID=sa;Password=x;Encrypt=no", nullptr, nullptr, nullptr,
       "Driver=FreeTDS;Server=db1;UID=sa;PWD=x;", "SQLOLEDB.1"},
      {"Provider=Sybase.ASEOLEDBProvider.2;Data Source=ase1,5000;Initial Catalog=pubs", nullptr, nullptr, nullptr,
       "Driver=FreeTDS;Server=ase1;Port=5000;Database=pubs;TDS_Version=5.0;", "Sybase.ASEOLEDBProvider.2"},
      {"Provider=PostgreSQL.1;Data Source=127.0.0.1:5432;Location=shop;User ID=a;Password=b", nullptr, nullptr,
       nullptr, "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=shop;UID=a;PWD=b;", "PostgreSQL.1"},
      {"Data Source=pg.example;Initial Catalog=d", "postgresql", nullptr, nullptr,
       "Driver=PostgreSQL Unicode;Server=pg.example;Database=d;", "postgresql"},
      // The string's own provider wins over the one given apart.
      {"Provider=SQLOLEDB;Data Source=h", "PostgreSQL", nullptr, nullptr, "Driver=FreeTDS;Server=h;", "SQLOLEDB"},
      // A credential replaces the string's login; its values cannot add attributes.
      {"Provider=PostgreSQL;Data Source=h;User ID=old;Password=old;Location=d", nullptr, "new", "p;w}=x",
       "Driver=PostgreSQL Unicode;Server=h;Database=d;UID=new;PWD={p;w}}=x};", "PostgreSQL"},
      {"Provider=PostgreSQL;Data Source=h;Password='it''s;x'", nullptr, nullptr, nullptr,
       "Driver=PostgreSQL Unicode;Server=h;PWD={it's;x};", "PostgreSQL"},
      {"Provider=PostgreSQL;Data Source=h;Password=\"a\"\"b\"", nullptr, nullptr, nullptr,
       "Driver=PostgreSQL Unicode;Server=h;PWD=a\"b;", "PostgreSQL"},
      {"Provider=PostgreSQL;Data Source=h;Password=' padded '", nullptr, nullptr, nullptr,
       "Driver=PostgreSQL Unicode;Server=h;PWD={ padded };", "PostgreSQL"},
      {"Driver=SQLite3;Database=x;PWD={a;DSN=evil}", nullptr, nullptr, nullptr,
       "Driver=SQLite3;Database=x;PWD={a;DSN=evil};", "MSDASQL"},
      // A later pair of the same name replaces the earlier one.
      {"Driver=SQLite3;database=a;Database=b", nullptr, nullptr, nullptr, "Driver=SQLite3;database=b;", "MSDASQL"},
  };
  for (const Case& c : cases) {
    platform::odbc_mapped m = platform::odbc_map_connection_string(c.ado, c.provider, c.user, c.password);
    EXPECT_EQ(m.status, odbc_map_status::ok) << c.ado;
    EXPECT_STREQ(m.odbc.c_str(), c.odbc) << c.ado;
    EXPECT_EQ(m.provider, c.source) << c.ado;
  }
}

TEST(OdbcConnstr, RefusesWhatItCannotMap) {
  struct Case {
    const char* ado;
    odbc_map_status status;
  };
  const Case cases[] = {
      {"Provider=OraOLEDB.Oracle;Data Source=x", odbc_map_status::no_provider},
      {"Provider=IBMDADB2.1;Data Source=x", odbc_map_status::no_provider},
      {"Provider=Ifxoledbc;Data Source=x", odbc_map_status::no_provider},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", odbc_map_status::no_provider},
      {"Data Source", odbc_map_status::bad_string},
      {"Password='abc", odbc_map_status::bad_string},
      {"Password='a'b", odbc_map_status::bad_string},
      {"Password={abc", odbc_map_status::bad_string},
      {"=x", odbc_map_status::bad_string},
      {"Driver=SQLite3;a==b=c", odbc_map_status::bad_string},  // a name ODBC cannot carry
  };
  for (const Case& c : cases) {
    platform::odbc_mapped m = platform::odbc_map_connection_string(c.ado, nullptr, nullptr, nullptr);
    EXPECT_EQ(m.status, c.status) << c.ado;
    EXPECT_TRUE(m.odbc.empty()) << c.ado;
  }
}

TEST(OdbcConnstr, ProviderNamesIgnoreCaseAndVersion) {
  using platform::odbc_provider;
  EXPECT_EQ(platform::odbc_provider_of(""), odbc_provider::odbc);
  EXPECT_EQ(platform::odbc_provider_of("MSDASQL.1"), odbc_provider::odbc);
  EXPECT_EQ(platform::odbc_provider_of("sqloledb.1"), odbc_provider::sqloledb);
  EXPECT_EQ(platform::odbc_provider_of("SYBASE.ASEOLEDBPROVIDER"), odbc_provider::sybase);
  EXPECT_EQ(platform::odbc_provider_of("PostgreSQL.12"), odbc_provider::postgresql);
  EXPECT_EQ(platform::odbc_provider_of("PostgreSQL.x"), odbc_provider::unknown);
  EXPECT_EQ(platform::odbc_provider_of("SQLNCLI11"), odbc_provider::unknown);
}

// What the writer puts in braces reads back unchanged, whatever the value holds.
TEST(OdbcConnstr, BracedValuesReadBackWhole) {
  const std::string values[] = {"plain", "", "a;b", "{x}", "}}", "a=b", " lead", "trail ", "x;UID=root",
                                "Grüße"};
  for (const std::string& v : values) {
    platform::odbc_text s;
    platform::odbc_append_attribute(s, "PWD", v);
    platform::odbc_append_attribute(s, "UID", "u");
    platform::odbc_pairs pairs;
    ASSERT_TRUE(platform::odbc_parse_pairs(s, pairs)) << s.c_str();
    ASSERT_EQ(pairs.size(), 2u) << s.c_str();
    EXPECT_EQ(pairs[0].value, v.c_str()) << s.c_str();
    EXPECT_EQ(pairs[1].name, "UID") << s.c_str();
  }
}
