// The statement the SQL wizard writes from the ticked columns of its last column listing, per
// database type: the quoting of each type, quotes inside names doubled, MySQL's bare plain names.
#include <gtest/gtest.h>

#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "discovery/wizards/sqlwiz_page.h"

namespace {

// Builds a small view state holding a column listing and checks the select statement made from it
// and the ticked form fields. state_with puts the names where the wizard keeps its last column
// listing, and a ticked field's number after "u" is the position in that list. built runs the
// builder into a queue and returns the text, so each test compares whole statements. A null table
// leaves querytable out of the state.
xml_ptr state_with(std::initializer_list<const char*> columns, const char* table) {
  xml_ptr vs(xml_new());
  xml_obj* cols = xml_make_path(vs.get(), "event2/sqlwiz/evts/colsget/results/cols");
  for (const char* c : columns) xml_add_value(xml_add_new_child(cols, "col"), "name", c);
  if (table) xml_set_value_at_path(vs.get(), "wiz/sqlwiz/querytable", table);
  return vs;
}

// An empty statement still counts as success here: the builder returns true when nothing is
// ticked.
std::string built(const cgi_fields& fields, const xml_obj* vs, const char* type) {
  MemQ q;
  EXPECT_TRUE(sqlwiz_build_select(q, fields, vs, type));
  return q.to_string();
}

TEST(SqlWizardSelect, EachDatabaseTypeQuotesItsNames) {
  const xml_ptr vs = state_with({"a", "b", "c"}, "t");
  // u0 and u2 pick a and c, and b is left out. A field with an empty value counts as ticked.
  const cgi_fields ticked{{"wiz/sqlwiz/selectedcols/u0", "true"}, {"wiz/sqlwiz/selectedcols/u2", ""}};
  const struct {
    const char* type;
    const char* want;
  } cases[] = {
      {"MySQL", "select a, c from t"},          {"mysql", "select a, c from t"},
      {"MSSQL", "select [a], [c] from t"},      {"Microsoft SQL", "select [a], [c] from t"},
      {"Sybase", "select [a], [c] from t"},     {"Oracle", "select \"a\", \"c\" from t"},
      {"Informix", "select \"a\", \"c\" from t"}, {"IBMDB2", "select \"a\", \"c\" from t"},
      {"postgresql", "select \"a\", \"c\" from t"}, {"other", "select \"a\", \"c\" from t"},
      {nullptr, "select \"a\", \"c\" from t"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(ticked, vs.get(), c.type), c.want) << (c.type ? c.type : "no type");
}

TEST(SqlWizardSelect, NamesThatNeedQuotingAndFieldsThatDoNotCount) {
  // The fifth name is empty: it is left out of the statement but keeps its position, so u5 still
  // finds ok_1.
  const xml_ptr vs = state_with({"we\"ird", "a]b", "two words", "x`y", "", "ok_1"}, "s.t");
  cgi_fields all;
  for (int i = 0; i < 6; ++i) all.push_back({"wiz/sqlwiz/selectedcols/u" + std::to_string(i), "TRUE"});
  EXPECT_EQ(built(all, vs.get(), "PostgreSQL"), "select \"we\"\"ird\", \"a]b\", \"two words\", \"x`y\", \"ok_1\" from s.t");
  // Only the closing bracket is doubled inside brackets, so a]b becomes [a]]b] while the double
  // quote in the first name stays single.
  EXPECT_EQ(built(all, vs.get(), "MSSQL"), "select [we\"ird], [a]]b], [two words], [x`y], [ok_1] from s.t");
  EXPECT_EQ(built(all, vs.get(), "MySQL"), "select `we\"ird`, `a]b`, `two words`, `x``y`, ok_1 from s.t");
  // Unticked, out of range, not a number, another field: nothing; no table: no from part.
  const cgi_fields none{{"wiz/sqlwiz/selectedcols/u1", "false"}, {"wiz/sqlwiz/selectedcols/u9", "true"},
                        {"wiz/sqlwiz/selectedcols/ux", "true"}, {"wiz/sqlwiz/other/u0", "true"},
                        {"wiz/sqlwiz/selectedcols/u-1", "true"}, {"wiz/sqlwiz/selectedcols/u99999999999", "true"}};
  EXPECT_EQ(built(none, vs.get(), "MySQL"), "");
  const xml_ptr no_table = state_with({"a"}, nullptr);
  EXPECT_EQ(built({{"wiz/sqlwiz/selectedcols/u0", "true"}}, no_table.get(), "MySQL"), "select a");
  MemQ q;
  // Without a view state the builder reports failure instead of writing an empty statement.
  EXPECT_FALSE(sqlwiz_build_select(q, all, nullptr, "MySQL"));
}

}  // namespace
