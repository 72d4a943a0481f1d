/*
 * Queries a device for one OID and later works out what the value picked from the answer is. The
 * scan looks the OID up in the MIB database first; the type found there decides between a table
 * walk and a single get, and both paths fill the same results tree. The analysis works on that
 * stored tree and the MIB database without asking the device again, so it needs a scan to have run
 * before it. The two halves share "info": the scan puts the requested object's description there,
 * and the analysis replaces it by the description of the pick when it finds one.
 */
#include "discovery/wizards/snmpwiz_scan.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/strutil.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_query.h"
#include "clients/snmp_request.h"
#include "clients/snmp_trap.h"
#include "clients/snmp_value_format.h"
#include "clients/snmp_wizard_query.h"
#include "config/snmpv3_cred.h"
#include "discovery/wizards/sqlwiz.h"
#include "discovery/wizards/snmpwiz_conditions.h"

namespace {

bool set(const char* v) { return v && *v; }
// A null matches nothing, not even another null, so a missing setting counts as not chosen.
bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Leading decimal digits as an index (missing: 0); huge ones find nothing.
unsigned read_index(const char* text) {
  // The cap is tested after each digit, so v stays below 168 million and cannot overflow however
  // long the text is: "12abc" gives 12, "99999999999" stops early with 0xFFFFFF.
  unsigned long long v = 0;
  for (const char* p = text ? text : ""; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + unsigned(*p - '0');
    if (v > 0xFFFFFFu) return 0xFFFFFFu;
  }
  return unsigned(v);
}

// The request of the wizard's settings: v1 unless "2" or "3" asks otherwise and (for "3") a
// credential the account may use is applied.
std::unique_ptr<snmp_request> new_request(const xml_obj* state, int64_t account, mibdb_client& mib) {
  auto request = snmp_request_new();
  request->community = xml_get_text(state, "community", "");
  // The request holds a bare pointer, so the mibdb_client has to outlive it.
  request->mib = &mib;
  const char* version = xml_value_text(state, "snmpver");
  // The field holds the chosen version less one: "2" gives 1 and "3" gives 2. With any other text
  // the new request's own value stays.
  if (same(version, "2")) request->version = 1;
  if (same(version, "3")) {
    const int64_t id = xml_get_int64(state, "snmpv3cred/monitoring", 0);
    sqlwiz_credential holder;
    xml_ptr errors;
    bool impersonated = false;
    // Without a guard the call opens the credential and checks the account's right to it, but
    // impersonates nobody. Id 0 means that none was chosen and skips the call.
    const bool usable = id != 0 && wizard_apply_credential(holder, nullptr, id, impersonated, errors, account, "SNMPState");
    if (usable && snmp_request_apply_version(request.get(), "3", id) == 1)
      request->version = 2;
  }
  return request;
}

// The returned pointer is the text inside `scratch`, so it holds until the caller changes or drops
// that string.
const char* no_results_text(std::string& scratch, const std::string& device, const char* oid) {
  scratch = "Could not retrieve any results from " + device + " for OID: " + oid;
  return scratch.c_str();
}

// Each column's OID below the table and, when its MIB type names none, the type code of its first
// answered cell.
void mark_columns(xml_obj* answer, const snmp_request* request, const char* table_oid) {
  xml_obj* cols = xml_find_child(answer, "cols");
  // The trailing dot makes the comparison end at a whole number: table 1.2 must not claim a column
  // 1.20.1.
  const std::string entry = table_oid ? std::string(table_oid) + "." : std::string();
  unsigned position = 0;
  for (xml_item* it = cols ? cols->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const std::string oid = xml_get_text(it->child, "oid", "");
    // For table 1.3.6.1.2.1.2.2 and column 1.3.6.1.2.1.2.2.1.10 this stores "1.10".
    // snmpwiz_prepare_request later puts it between the table's OID and the instance.
    if (!entry.empty() && oid.size() > entry.size() && oid.compare(0, entry.size(), entry) == 0)
      xml_set_value(it->child, "colpos", oid.substr(entry.size()).c_str());
    xml_set_value(it->child, "pos", std::to_string(position++).c_str());
    const std::string prefix = oid + ".";
    // The first slot below the column ends the search, whatever its tag. A tag of 0 or 255 is not
    // stored, and a code that is already there is kept.
    for (int32_t i = 0; i < snmp_request_count(request); ++i) {
      const snmp_value_slot* slot = snmp_request_slot(const_cast<snmp_request*>(request), i);
      if (!slot || !slot->oid || std::strncmp(slot->oid, prefix.c_str(), prefix.size()) != 0) continue;
      if (slot->tag != 0 && slot->tag != 255 && !xml_get_text(it->child, ".typed/bintype", nullptr))
        xml_set_value_at_path(xml_make_path(it->child, ".typed"), "bintype", std::to_string(slot->tag).c_str());
      break;
    }
  }
}

bool has_rows(const xml_obj* answer) { return xml_find_path(answer, "rows/row", nullptr, nullptr, false) != nullptr; }

// Lifts the answer's error text to the top of the results; when the answer has none, neither entry
// is written.
void copy_error(const xml_obj* answer, xml_obj* results) {
  if (const char* error = xml_value_text(answer, "error")) {
    xml_set_value(results, "errortext", error);
    xml_set_value(results, "errorcode", "n/a");
  }
}

void scan_table(const std::string& device, const char* oid, bool vertical, snmp_request* request, mibdb_client& mib,
                const uint32_t* schedule, xml_obj* results) {
  xml_ptr answer = snmp_table_to_xml(device.c_str(), oid, request, schedule);
  if (!answer) {
    xml_set_value(results, "scansuccess", "false");
    return;
  }
  if (has_rows(answer.get())) {
    // Column OIDs are compared with the table's as text, so an object name has to become its
    // numeric path first. If that fails the columns still get "pos" and their type codes, just no
    // "colpos".
    sz_ptr numeric = snmp_oid_is_numeric(oid) ? sz_ptr(sz_dup(oid)) : mib.get_oid_path(oid);
    mark_columns(answer.get(), request, numeric ? numeric.get() : nullptr);
    xml_set_value(results, "istable", "true");
    xml_set_value(results, "scansuccess", "true");
    // The transposed copy is made from the finished rows and columns. It stands beside them,
    // because the analysis reads "cols" in both layouts.
    if (vertical) snmpwiz_table_to_tree(answer.get());
  } else {
    // "istable" is not set here, so an analysis after an empty walk takes the single value path.
    xml_set_value(results, "scansuccess", "false");
    std::string scratch;
    if (!xml_value_text(answer.get(), "error"))
      xml_set_value(answer.get(), "error", no_results_text(scratch, device, oid));
  }
  // Runs for both outcomes: a walk that returned rows and then an error reports the rows and the
  // error text.
  copy_error(answer.get(), results);
  xml_add_child_static_name(results, "scanresult", answer.release());
}

void scan_value(const std::string& device, const char* oid, const xml_obj* state, int64_t account,
                snmp_request* request, mibdb_client& mib, const xml_obj* description, const uint32_t* schedule,
                xml_obj* results) {
  request->bintype = 1;
  xml_ptr answer = snmp_get_to_xml(device.c_str(), oid, request, schedule);
  xml_set_value(results, "istable", "false");
  if (!answer || xml_value_text(answer.get(), "error")) {
    xml_set_value(results, "scansuccess", "false");
    copy_error(answer.get(), results);
    if (answer) xml_add_child_static_name(results, "scanresult", answer.release());
    return;
  }
  if (has_rows(answer.get())) {
    xml_set_value(results, "scansuccess", "true");
    xml_add_child_static_name(results, "scanresult", answer.release());
    return;
  }
  // A leaf instance has nothing below it to walk: ask for it directly, on a fresh request.
  std::string numeric = oid;
  if (!snmp_oid_is_numeric(oid)) {
    sz_ptr path = mib.get_oid_path(oid);
    numeric = path ? path.get() : "";
  }
  auto direct = new_request(state, account, mib);
  // An index of -1 stands for a name without a numeric path or an OID the request did not take.
  // Nothing is sent then, and the code 8 leads to the failure branch below.
  const int32_t index = numeric.empty() ? -1 : snmp_request_add_oid(direct.get(), numeric.c_str());
  const int code = index < 0 ? 8 : snmp_query_udp(device.c_str(), direct.get(), schedule);
  const snmp_value_slot* slot = index < 0 ? nullptr : snmp_request_slot(direct.get(), index);
  sz_ptr text;
  // Codes 0 and 7 are both accepted, but the slot must also carry an OID and a value that was set;
  // a reply without a usable value counts as a failure.
  if ((code == 0 || code == 7) && slot && slot->oid && slot->value.type != tv_notset) {
    // Tag and OID are copied before the request is handed to the formatter, so the row does not
    // depend on what formatting does to the slot.
    const uint8_t tag = slot->tag;
    const std::string answered = slot->oid;
    const typed_value* v = snmp_format_value(direct->format_flags, direct.get(),
                                             description ? xml_find_child(description, "type") : nullptr, index);
    text = v ? variant_to_text(v, true, true) : nullptr;
    if (text) {
      // The row gets the names analyse_value reads later: it finds the row by "oid" and copies
      // "name", "value" and "bintype" from it.
      xml_obj* row = xml_add_new_child(xml_make_path(answer.get(), "rows"), "row");
      xml_add_value(row, "value", text.get());
      xml_add_value(row, "oid", answered.c_str());
      if (tag != 0) xml_add_value(row, "bintype", std::to_string(tag).c_str());
      xml_add_value(row, "name", xml_get_text(description, "named", ""));
      xml_set_value(results, "scansuccess", "true");
    }
  }
  if (!text) {
    xml_set_value(results, "scansuccess", "false");
    std::string scratch;
    // An error the first get already left in the answer is kept; the general text fills in only
    // when there is none.
    if (!xml_value_text(answer.get(), "error"))
      xml_set_value(answer.get(), "error", no_results_text(scratch, device, oid));
  }
  xml_add_child_static_name(results, "scanresult", answer.release());
}

// The n-th child element of that name, or null.
const xml_obj* nth(const xml_obj* node, const char* name, unsigned n) { return xml_find_child(node, name, n); }
// The n-th "value" of a "values" list, or null.
const char* nth_value(const xml_obj* values, unsigned n) {
  const xml_value* v = xml_find_value(values, "value", n);
  return v ? v->text : nullptr;
}

// The code comes as decimal text, so "2" becomes "Integer". Without a code the results' "bintype"
// is left as it was.
void put_type_name(xml_obj* results, const char* code) {
  if (code) xml_set_value(results, "bintype", snmp_type_name(std::atoi(code)));
}

// Resolves a picked table cell. The same two positions mean different things in the two layouts:
// in the plain one `rowpos` is the instance and `valpos` the column, in the transposed one
// `rowpos` is the column and `valpos` the instance.
void analyse_cell(xml_obj* state, xml_obj* results, mibdb_client& mib) {
  xml_obj* scan = xml_find_child(results, "scanresult");
  const bool vertical = same(xml_value_text(state, "vertical"), "true");
  const xml_obj* vertical_rows = xml_find_path(scan, "verticalResults/rows", nullptr, nullptr, false);
  const unsigned rowpos = read_index(xml_value_text(state, "rowpos"));
  const unsigned valpos = read_index(xml_value_text(state, "valpos"));
  std::string instance;
  if (vertical) {
    // The transposed page picks by position, so the instance is looked up in the heading row. The
    // plain page hands the instance back as text.
    const char* v = nth_value(xml_find_path(vertical_rows, "instancerow/values", nullptr, nullptr, false), valpos);
    instance = v ? v : "";
  } else {
    instance = xml_get_text(state, "instance", "");
  }
  const char* colpos = xml_value_text(state, "colpos");
  // An empty instance is passed as null, which makes the description that of the whole table
  // instead of an OID ending in a dot.
  if (xml_ptr d = snmpwiz_prepare_request(state, instance.empty() ? nullptr : instance.c_str(), colpos, mib))
    snmpassist_attach_type(std::move(d), results);

  const xml_obj* rows = vertical ? vertical_rows : xml_find_child(scan, "rows");
  // Searching by the name "row" passes over "instancerow", so position 0 is the first column in
  // the transposed layout too.
  const xml_obj* row = nth(rows, "row", rowpos);
  const char* value = nth_value(xml_find_child(row, "values"), valpos);
  const xml_obj* col = nth(xml_find_child(scan, "cols"), "col", vertical ? rowpos : valpos);
  const char* code = xml_get_text(col, ".typed/bintype", nullptr);
  // The type description is attached before this point, so it is stored even when there is no scan
  // answer to write the cell to.
  if (!scan) return;
  while (xml_obj* old = xml_find_child(scan, "table")) xml_free(old);
  xml_obj* table = xml_add_new_child(scan, "table");
  xml_add_value(table, "instance", instance.c_str());
  xml_add_value(table, "name", xml_get_text(col, "name", ""));
  xml_add_value(table, "oid", xml_get_text(col, "oid", ""));
  xml_add_value(table, "value", value ? value : "");
  xml_add_value(table, "bintype", code ? code : "");
  put_type_name(results, code);
}

// The indexes of the table entry the object belongs to, as the description's "pindexs".
void add_entry_indexes(xml_obj* description, mibdb_client& mib) {
  std::string path = xml_get_text(description, "oid-path", "");
  const std::string index = xml_get_text(description, "index-part", "");
  // The dot before the index part is required: for a path ending in ".13", an index part of "3"
  // must not cut the 13 in half.
  if (!index.empty() && path.size() > index.size() && path.compare(path.size() - index.size(), index.size(), index) == 0 &&
      path[path.size() - index.size() - 1] == '.')
    path.resize(path.size() - index.size() - 1);
  const size_t dot = path.rfind('.');
  path = dot == std::string::npos ? std::string() : path.substr(0, dot);
  xml_ptr entry = path.empty() ? nullptr : mib.describe(path.c_str());
  xml_obj* indexs = entry ? xml_find_child(entry.get(), "indexs") : nullptr;
  while (xml_obj* old = xml_find_child(description, "pindexs")) xml_free(old);
  if (indexs) {
    // The list is moved out of the entry's description, which is freed on return; the object's
    // description owns it from here.
    xml_add_child_static_name(description, "pindexs", xml_remove_child(entry.get(), indexs));
  } else {
    // An object without an entry or indexes gets one index named "0", so "pindexs" is present in
    // either case.
    xml_set_value_at_path(description, "pindexs/index/name", "0");
  }
}

void analyse_value(xml_obj* state, xml_obj* results, mibdb_client& mib) {
  const char* analysisoid = xml_value_text(state, "analysisoid");
  xml_ptr d;
  if (analysisoid && xml_value_text(state, "oid")) {
    d = mib.describe(analysisoid);
    xml_set_value(state, "finaloid", analysisoid);
    if (d) add_entry_indexes(d.get(), mib);
  }
  // get_type is the fallback when the full description was not found or the wizard has no "oid";
  // the result then has no "pindexs" from here.
  if (analysisoid && !d) d = mib.get_type(analysisoid);
  if (d) snmpassist_attach_type(std::move(d), results);
  xml_obj* scan = xml_find_child(results, "scanresult");
  // The OID texts have to agree exactly. With no such row, "var" is still written, with empty
  // name, OID and value.
  const xml_obj* row = analysisoid ? xml_find_child_with_value(xml_find_child(scan, "rows"), "row", "oid", analysisoid, true)
                                   : nullptr;
  if (!scan) return;
  while (xml_obj* old = xml_find_child(scan, "var")) xml_free(old);
  xml_obj* var = xml_add_new_child(scan, "var");
  for (const char* v : {"name", "oid", "value"}) xml_add_value(var, v, xml_get_text(row, v, ""));
  put_type_name(results, xml_value_text(row, "bintype"));
}

}  // namespace

// With instances 1 and 2 and columns A and B, the rows (a1, b1) and (a2, b2) become the heading
// [1, 2] and the rows A [a1, a2] and B [b1, b2]. An earlier result is dropped first, so a repeated
// call does not add a second one.
void snmpwiz_table_to_tree(xml_obj* scanresult) {
  if (!scanresult) return;
  while (xml_obj* old = xml_find_child(scanresult, "verticalResults")) xml_free(old);
  xml_obj* rows = xml_make_path(xml_add_new_child(scanresult, "verticalResults"), "rows");
  xml_obj* instances = xml_add_new_child(rows, "instancerow");
  xml_add_value(instances, "name", "[instance]");
  xml_obj* instance_values = xml_add_new_child(instances, "values");
  const xml_obj* table_rows = xml_find_child(scanresult, "rows");
  for (unsigned r = 0; const xml_obj* row = xml_find_child(table_rows, "row", r); ++r)
    xml_add_value(instance_values, "value", xml_get_text(row, "instance", ""));
  const xml_obj* cols = xml_find_child(scanresult, "cols");
  for (unsigned c = 0; const xml_obj* col = xml_find_child(cols, "col", c); ++c) {
    xml_obj* out = xml_add_new_child(rows, "row");
    xml_add_value(out, "name", xml_get_text(col, "name", ""));
    xml_obj* values = xml_add_new_child(out, "values");
    for (unsigned r = 0; const xml_obj* row = xml_find_child(table_rows, "row", r); ++r)
      if (const char* v = nth_value(xml_find_child(row, "values"), c)) xml_add_value(values, "value", v);
  }
}

xml_ptr snmpwiz_prepare_request(xml_obj* state, const char* instance, const char* column, mibdb_client& mib) {
  for (const char* v : {"addr", "port", "community", "oid"})
    if (!set(xml_value_text(state, v))) return nullptr;
  std::string final_oid = xml_value_text(state, "oid");
  if (instance && column) final_oid += std::string(".") + column + "." + instance;
  // Written before the lookup, so "finaloid" is set even if the MIB database knows no such object
  // and null is returned.
  xml_set_value(state, "finaloid", final_oid.c_str());
  return mib.describe(final_oid.c_str());
}

void snmpassist_attach_type(xml_ptr description, xml_obj* results) {
  if (!description || !results) return;
  while (xml_obj* old = xml_find_child(results, "info")) xml_free(old);
  const xml_obj* type = xml_find_child(description.get(), "type");
  // "options" is tested first: a type that lists both options and ranges is an "Enum".
  const char* translated = xml_find_child(type, "options") ? "Enum" : xml_find_child(type, "ranges") ? "Number" : "";
  xml_set_value(results, "translatedtype", translated);
  xml_add_child_static_name(results, "info", description.release());
}

xml_ptr snmpassist_scan_job(const xml_obj* ui2, int64_t account, const uint32_t* schedule) {
  xml_ptr results(xml_new());
  const xml_obj* state = xml_find_child(ui2, "snmpassist");
  const char* addr = xml_value_text(state, "addr");
  const char* port = xml_value_text(state, "port");
  const char* oid = xml_value_text(state, "oid");
  if (!set(oid) || !set(addr) || !set(port)) return results;
  const std::string device = std::string(addr) + ":" + port;
  // Declared before the request that points to it, so it is destroyed after it.
  mibdb_client mib;
  auto request = new_request(state, account, mib);
  xml_ptr description = mib.describe(oid);
  if (!description) {
    xml_set_value(results.get(), "dblookup", "false");
  } else {
    xml_set_value(results.get(), "dblookup", "true");
    const xml_obj* type = xml_find_child(description.get(), "type");
    xml_set_value(results.get(), "translatedtype", xml_find_child(type, "options") ? "Enum" : "");
  }
  // A sequence type makes a table: "items" (an entry's columns) or "of" (a table's entry type).
  const xml_obj* type = description ? xml_find_child(description.get(), "type") : nullptr;
  const bool table = xml_find_child(type, "items") || xml_value_text(type, "of");
  if (table)
    scan_table(device, oid, same(xml_value_text(state, "vertical"), "true"), request.get(), mib, schedule, results.get());
  else
    scan_value(device, oid, state, account, request.get(), mib, description.get(), schedule, results.get());
  // Ownership moves to the results last, because scan_value still reads the type and the name from
  // the description.
  if (description) xml_add_child_static_name(results.get(), "info", description.release());
  return results;
}

void snmpassist_analysis(xml_obj* viewstate, mibdb_client& mib) {
  xml_obj* state = xml_find_path(viewstate, "ui2/snmpassist", nullptr, nullptr, false);
  xml_obj* results = xml_find_path(viewstate, "event/results", nullptr, nullptr, false);
  if (!state || !results) return;
  if (same(xml_value_text(results, "istable"), "true"))
    analyse_cell(state, results, mib);
  else
    analyse_value(state, results, mib);
}
