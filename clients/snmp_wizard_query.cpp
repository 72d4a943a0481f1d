/*
 * Runs an SNMP walk for a table or for scalar OIDs and builds the answer as an XML tree. Both
 * queries prepare the answer, resolve the given text to a numeric OID, add it to the request and
 * let snmp_walk_udp fill the request's slots. The table query then sorts the slots into columns
 * and rows by OID prefix and instance, while the scalar query writes one row per slot. Once the
 * arguments are accepted, failures are reported in the answer's "error" value, not by a null
 * result.
 */
#include "clients/snmp_wizard_query.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "clients/mibdb_client.h"
#include "clients/snmp_query.h"
#include "clients/snmp_trap.h"
#include "clients/snmp_value_format.h"

namespace {

// Creates the containers up front, since fail and the code that writes the results look them up by
// name. "oid" repeats the caller's text, not the number it resolves to.
xml_ptr answer_for(const char* device, const char* oid, const snmp_request* request, bool with_cols) {
  xml_ptr a(xml_new());
  if (with_cols) xml_add_new_child(a.get(), "cols");
  xml_add_new_child(a.get(), "rows");
  xml_add_value(a.get(), "oid", oid);
  xml_add_value(a.get(), "device", device);
  xml_add_value(a.get(), "community", request->community.c_str());
  return a;
}

// The numeric OID of a table or object text, or empty with the error set on the answer.
std::string numeric(const char* text, snmp_request* request, xml_obj* answer) {
  // Numeric text needs no MIB client; only names are looked up.
  if (snmp_oid_is_numeric(text)) return text;
  sz_ptr oid = request->mib ? request->mib->get_oid_path(text) : nullptr;
  if (!oid) {
    xml_set_value(answer, "error", (std::string("Could not resolve to oid: ") + text).c_str());
    return {};
  }
  return oid.get();
}

// Gives an empty string when the conversion fails, so a table cell is still written. The scalar
// query converts for itself because it reports that failure.
std::string value_text(const typed_value* v) {
  sz_ptr t = variant_to_text(v, true, true);
  return t ? t.get() : "";
}

void fail(xml_obj* answer, const std::string& error, bool clear_rows) {
  if (clear_rows) {
    // The containers are emptied but stay in the answer, so a reader still finds them beside the
    // error.
    for (const char* name : {"rows", "cols"})
      if (xml_obj* e = xml_find_child(answer, name)) xml_clear(e);
  }
  xml_set_value(answer, "error", error.c_str());
}

}  // namespace

// Codes without a case, such as 2 and 11, get the general text.
const char* snmp_result_text(int code) {
  switch (code) {
    case 1: return "Downloaded variable was too big to handle";
    case 3: return "Server did not respond";
    case 4: return "Unable to communicate with the device";
    case 5: return "Server responded with no-such error";
    case 6: return "Server responded with bad-value error";
    case 7: return "Server responded with read-only error";
    case 8: return "Server packed response improperly";
    case 10: return "Unable to resolve host name to IP Address";
    case 12: return "SNMP v3 : cannot create instance";
    case 13: return "SNMP v3 : no OIDs";
    case 14: return "SNMP v3 : wrong authentication";
    default: return "Unknown / generic snmp error occurred";
  }
}

// Finds the columns while reading. The first value of a column is described by the MIB client:
// 1.3.6.1.2.1.2.2.1.2.7 with index part "7" gives column 1.3.6.1.2.1.2.2.1.2 and instance "7".
// Later values of that column are recognised by the prefix alone, and the remainder is their
// instance.
xml_ptr snmp_table_to_xml(const char* device, const char* table, snmp_request* request, const uint32_t* schedule) {
  if (!device || !table || !request) return nullptr;
  xml_ptr answer = answer_for(device, table, request, true);
  std::string oid = numeric(table, request, answer.get());
  if (oid.empty()) return answer;
  if (snmp_request_add_oid(request, oid.c_str()) < 0) {
    fail(answer.get(), "Unable to parse provided oid", true);
    return answer;
  }
  int code = snmp_walk_udp(device, request, schedule);
  // Here code 2 is a failure like the others, so a partly walked table is not shown.
  if (code != 0) {
    fail(answer.get(), snmp_result_text(code), true);
    return answer;
  }
  struct column {
    std::string name, oid;
    // A clone, because the description it comes from is freed at the end of its loop pass.
    xml_ptr typed;
  };
  struct row {
    std::string instance;
    std::vector<std::string> values;
  };
  std::vector<column> cols;
  std::vector<row> rows;
  // Maps an instance to its index in rows, which keeps the order of first appearance. An index
  // stays valid when the vector grows; a pointer would not.
  std::map<std::string, size_t> row_of;
  for (int32_t i = 0; i < snmp_request_count(request); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(request, i);
    if (!slot || !slot->oid) continue;
    const std::string found = slot->oid;
    size_t c = 0;
    std::string instance;
    for (; c < cols.size(); ++c) {
      const std::string& prefix = cols[c].oid;
      // The dot test keeps column 1.2 from claiming 1.20.5, and the size test demands a non-empty
      // instance.
      if (found.size() > prefix.size() + 1 && found.compare(0, prefix.size(), prefix) == 0 && found[prefix.size()] == '.') {
        instance = found.substr(prefix.size() + 1);
        break;
      }
    }
    if (c == cols.size()) {
      if (!request->mib) break;  // nothing to describe columns with
      xml_ptr d = request->mib->describe(found.c_str());
      const char* named = xml_value_text(d.get(), "named");
      const char* index = xml_value_text(d.get(), "index-part");
      size_t n = index ? std::strlen(index) : 0;
      // The column OID is made by cutting off the index part, so that part must be the true tail
      // of the found OID with a dot before it. Otherwise the whole table fails.
      if (!named || n == 0 || found.size() <= n + 1 || found.compare(found.size() - n, n, index) != 0 ||
          found[found.size() - n - 1] != '.') {
        fail(answer.get(), "missing definition for a column based on oid: " + found, true);
        return answer;
      }
      instance = index;
      const xml_obj* type = xml_find_child(d.get(), "type");
      cols.push_back({named, found.substr(0, found.size() - n - 1), xml_ptr(type ? xml_clone(type) : nullptr)});
      // Existing rows get an empty cell for the new column. Together with the full-width new rows
      // below, this keeps values[c] in range and the cells in column order.
      for (row& r : rows) r.values.emplace_back();
    }
    auto at = row_of.find(instance);
    if (at == row_of.end()) {
      at = row_of.emplace(instance, rows.size()).first;
      rows.push_back({instance, std::vector<std::string>(cols.size())});
    }
    // Uses the type kept with the column, so the MIB client is asked once per column and not once
    // per value.
    const typed_value* v = snmp_format_value(request->format_flags, request, cols[c].typed.get(), i);
    rows[at->second].values[c] = v ? value_text(v) : "";
  }
  xml_obj* cols_node = xml_find_child(answer.get(), "cols");
  for (column& c : cols) {
    xml_obj* col = xml_add_new_child(cols_node, "col");
    xml_add_value(col, "name", c.name.c_str());
    xml_add_value(col, "oid", c.oid.c_str());
    // release hands the clone over to the answer tree.
    if (c.typed) xml_add_child_static_name(col, ".typed", c.typed.release());
  }
  xml_obj* rows_node = xml_find_child(answer.get(), "rows");
  for (const row& r : rows) {
    xml_obj* e = xml_add_new_child(rows_node, "row");
    xml_add_value(e, "instance", r.instance.c_str());
    xml_obj* values = xml_add_new_child(e, "values");
    for (const std::string& v : r.values) xml_add_value(values, "value", v.c_str());
  }
  return answer;
}

// Works in three steps: collect the names, format all values in place, write the rows. The names
// are found again by slot index, so both loops must run over the same slots without skipping one.
xml_ptr snmp_get_to_xml(const char* device, const char* oid_text, snmp_request* request, const uint32_t* schedule) {
  if (!device || !oid_text || !request || request->community.empty()) return nullptr;
  xml_ptr answer = answer_for(device, oid_text, request, false);
  std::string oid = numeric(oid_text, request, answer.get());
  if (oid.empty()) return answer;
  if (snmp_request_add_oid(request, oid.c_str()) < 0) {
    fail(answer.get(), "Unable to parse provided oid", true);
    return answer;
  }
  int code = snmp_walk_udp(device, request, schedule);
  // Code 2 lets the values received so far through; the error is added after the rows.
  if (code != 0 && code != 2) {
    fail(answer.get(), snmp_result_text(code), true);
    return answer;
  }
  // Names first (the formatting replaces values, not names).
  std::vector<std::string> names;
  for (int32_t i = 0; i < snmp_request_count(request); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(request, i);
    std::string found = slot && slot->oid ? slot->oid : snmp_request_oid(request, i);
    xml_ptr paths = request->mib ? request->mib->get_paths(found.c_str()) : nullptr;
    const char* named = xml_value_text(paths.get(), "named");
    const char* index = xml_value_text(paths.get(), "index-part");
    // Without a MIB name the numeric OID serves as the name; an index part is appended after a
    // dot.
    names.push_back(named ? std::string(named) + (index && *index ? std::string(".") + index : "") : found);
  }
  // Without a MIB client this changes nothing, and the values go out unformatted.
  snmp_request_format_values(request, request->format_flags);
  xml_obj* rows = xml_find_child(answer.get(), "rows");
  for (int32_t i = 0; i < snmp_request_count(request); ++i) {
    const snmp_value_slot* slot = snmp_request_slot(request, i);
    xml_obj* row = xml_add_new_child(rows, "row");
    xml_add_value(row, "name", names[size_t(i)].c_str());
    xml_add_value(row, "oid", slot->oid ? slot->oid : snmp_request_oid(request, i));
    if (request->bintype && slot->tag != 0) xml_add_value(row, "bintype", std::to_string(slot->tag).c_str());
    sz_ptr text = variant_to_text(&slot->value, true, true);
    if (!text) {
      // Rows already written stay in the answer, and the walk's own code is not reported.
      fail(answer.get(), "inability to add item", false);
      return answer;
    }
    xml_add_value(row, "value", text.get());
  }
  if (code == 2) xml_set_value(answer.get(), "error", snmp_result_text(code));
  return answer;
}
