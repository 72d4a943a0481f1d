// Connection strings of the database monitors and the codes of unusable credentials.
#include "monitors/db_connstr.h"

#include <gtest/gtest.h>

#include "probe_test_util.h"

using kx_probe_test::settings;

namespace {

// Checks how connection strings are put together from monitor settings and how credential statuses
// turn into result codes. Quoting of a single value is tested alone, on a fresh MemQ, so the text
// read back is just what that one call appended. Whole strings go through a settings tree whose
// nv/dbenv node holds the pair children. A refusal shows as a false return value, and the tests
// then leave the output string unread.
std::string value_text(const char* value, char separator = ';') {
  MemQ q;
  connstr_append_value(q, value, separator);
  return q.to_string();
}

}  // namespace

TEST(DbConnstr, ValuesAreQuotedOnlyWhenSpecial) {
  // A value holding both kinds of quote is wrapped in single quotes and its inner single quotes
  // are doubled, so a'"b becomes 'a''"b'. The separator is part of what counts as special, which
  // is why ab:c is quoted in one row and left alone in another.
  const struct {
    const char* value;
    char separator;
    const char* expected;
  } cases[] = {
      {"", ';', ""},
      {"my db", ';', "my db"},                 // a blank alone is not special
      {"ab;c", ';', "\"ab;c\""},
      {"ab:c", ';', "ab:c"},
      {"ab:c", ':', "\"ab:c\""},
      {"a=b", ';', "\"a=b\""},
      {"say \"hi\";", ';', "'say \"hi\";'"},  // holds a double quote: single quotes
      {"it's", ';', "\"it's\""},
      {"\"abc", ';', "'\"abc'"},               // opens with a double quote without closing it
      {"'abc", ';', "\"'abc\""},
      {"'a=b'", ';', "'a==b'"},                // already enclosed: the inner '=' doubled
      {"'a==b'", ';', "'a==b'"},               // a pair already doubled is kept
      {"'it's'", ';', "'it''s'"},
      {"\"x;y\"", ';', "\"x;y\""},
      {"'", ';', "\"'\""},                     // one quote is not an enclosed value
      {"a'\"b", ';', "'a''\"b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value, c.separator), c.expected) << c.value;
}

TEST(DbConnstr, StringsFromMonitorSettings) {
  const struct {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* other;
    const char* expected;  // null: refused (101)
  } cases[] = {
      {{{"Data Source", "srv1"}, {"Initial Catalog", "my db"}}, "", "Provider=SQLOLEDB;Data Source=srv1;Initial Catalog=my db;"},
      {{{"Password", "ab;c"}}, "", "Provider=SQLOLEDB;Password=\"ab;c\";"},
      {{{"a=b", "1"}}, "", "Provider=SQLOLEDB;a==b=1;"},
      {{{"  \tName", "x"}}, "", "Provider=SQLOLEDB;Name=x;"},
      {{{"Data Source", "srv1"}, {"Catalog", "c"}}, "CommerceServer", "Provider=SQLOLEDB;Data Source=srv1:Catalog=c:"},
      {{{"a;b", "1"}}, "", nullptr},
      {{{"a'b", "1"}}, "", nullptr},
      {{{"a\"b", "1"}}, "", nullptr},
      {{{"a:b", "1"}}, "commerceserver", nullptr},
      {{{"   ", "1"}}, "", nullptr},
      {{}, "", "Provider=SQLOLEDB;"},
  };
  for (const auto& c : cases) {
    // CommerceServer in nv/other puts a colon after the pairs, while the provider part keeps its
    // semicolon. The lower-case row shows that case does not matter there.
    xml_ptr s = settings({{"nv/provider", "SQLOLEDB"}, {"nv/other", c.other}});
    // The node is made even for a row without pairs, so that row tests an empty dbenv and gets the
    // provider part alone.
    xml_obj* env = xml_make_path(s.get(), "nv/dbenv");
    for (const auto& [name, value] : c.pairs) {
      xml_obj* pair = xml_add_new_child(env, "pair");
      xml_set_value(pair, "name", name.c_str());
      xml_set_value(pair, "value", value.c_str());
    }
    std::string out;
    const bool ok = mon_ado_connection_string(s.get(), out);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.expected;
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_FALSE(ok) << (c.pairs.empty() ? "" : c.pairs[0].first);
    }
  }
}

TEST(DbConnstr, PairsNeedNameAndValueAndSkipPlainValues) {
  xml_ptr s = settings({{"nv/provider", "P"}, {"nv/dbenv/note", "ignored"}});
  xml_obj* env = xml_make_path(s.get(), "nv/dbenv");
  std::string out;
  EXPECT_TRUE(mon_ado_connection_string(s.get(), out));
  EXPECT_EQ(out, "Provider=P;");
  // A pair with a name but no value refuses the whole string; it is not passed over as the plain
  // note value was.
  xml_set_value(xml_add_new_child(env, "pair"), "name", "only");
  EXPECT_FALSE(mon_ado_connection_string(s.get(), out));
  EXPECT_FALSE(mon_ado_connection_string(settings({{"nv/provider", ""}}).get(), out));
}

TEST(DbConnstr, CredentialStatusCodes) {
  // Status 13 gets the same 159 as 0 to 2, so callers see one code for both ends of the table.
  const std::pair<int, int32_t> cases[] = {{0, 159}, {1, 159}, {2, 159}, {3, 145}, {4, 145}, {5, 147}, {6, 148},
                                           {7, 149}, {8, 150}, {9, 146}, {10, 144}, {11, 145}, {12, 145}, {13, 159}};
  for (auto [status, code] : cases) EXPECT_EQ(ado_cred_status_code(status), code) << status;
  EXPECT_EQ(mon_monitoring_cred_id(settings({{"monitoring", "-42"}}).get()), -42);
  EXPECT_EQ(mon_monitoring_cred_id(nullptr), 0);
}
