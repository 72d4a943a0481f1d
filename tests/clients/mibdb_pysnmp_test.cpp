// The MIB client over the installation's database against pysnmp's MIB view, an independent reader
// of the same MIB modules: for every object of every module in the file, the numeric OID of its
// names, its name path, short name, description, display hint, named numbers and row index.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clients/mibdb_client.h"
#include "harness/daemon_fixture.h"
#include "mib_base_file.h"
#include "harness/test_paths.h"

namespace {

struct view_line {
  std::string module, symbol, oid, labels, description, hint, enums, index;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<view_line> pysnmp_view(const std::vector<std::string>& modules) {
  std::vector<std::string> argv = {"/usr/bin/python3", kx_test::data_path("mib_view_dump.py")};
  argv.insert(argv.end(), modules.begin(), modules.end());
  int status = -1;
  std::string out = kx_test::run_capture(argv, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::vector<view_line> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t pos = 0;
    for (;;) {
      size_t tab = line.find('\t', pos);
      f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    if (f.size() != 8) continue;
    lines.push_back({f[0], f[1], f[2], f[3], unescape(f[4]), unescape(f[5]), f[6], f[7]});
  }
  return lines;
}

std::string text(const xml_obj* t, const char* path) { return t ? xml_get_text(t, path, "") : "(no answer)"; }

std::string enums_of(const xml_obj* answer) {
  std::string out;
  const xml_obj* options = xml_find_child(xml_find_child(answer, "type"), "options");
  for (xml_item* it = options ? options->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    if (!out.empty()) out += ',';
    out += std::string(xml_get_text(it->child, "name", "")) + "=" + xml_get_text(it->child, "value", "");
  }
  return out;
}

std::string index_of(const xml_obj* answer) {
  std::string out;
  const xml_obj* index = xml_find_child(answer, "indexs");
  for (xml_item* it = index ? index->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    if (!out.empty()) out += ',';
    out += std::string(xml_get_text(it->child, "mib", "")) + "." + xml_get_text(it->child, "name", "");
  }
  return out;
}

TEST(MibBase, EveryObjectAnswersAsPysnmpsMibViewSaysIt) {
  mibdb* db = mib_base();
  ASSERT_TRUE(db) << "the build writes " << mib_base_path();
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> modules;
  for (const xml_obj* m = mibdb_next_module(db, nullptr); m; m = mibdb_next_module(db, m))
    modules.push_back(xml_get_text(m, "name", ""));
  ASSERT_GT(modules.size(), 100u);
  std::vector<view_line> view = pysnmp_view(modules);
  ASSERT_GT(view.size(), 5000u);

  // A bare name is asked only where every module that defines it puts it at one OID.
  std::map<std::string, std::set<std::string>> oids_of_name;
  for (const auto& v : view) oids_of_name[v.symbol].insert(v.oid);

  mibdb_client client(db);
  size_t failures = 0;
  auto check = [&](bool ok, const view_line& v, const std::string& what, const std::string& got,
                   const std::string& want) {
    if (ok) return;
    if (++failures <= 30) ADD_FAILURE() << v.module << "." << v.symbol << " " << what << ": " << got << " vs " << want;
  };
  for (const auto& v : view) {
    // pysnmp's view names some SMIv1 trap nodes with fewer labels than arcs: no name path to compare.
    bool labelled = std::count(v.labels.begin(), v.labels.end(), '.') == std::count(v.oid.begin(), v.oid.end(), '.');
    const std::string want = v.oid + ".0";
    auto path = [&](const std::string& t) {
      sz_ptr p = client.get_oid_path(t.c_str());
      return std::string(p ? p.get() : "(null)");
    };
    std::string qualified = path(v.module + "." + v.symbol + ".0");
    check(qualified == want, v, "MODULE.name.0", qualified, want);
    if (v.oid.rfind("1.", 0) == 0) {
      std::string iso = path("iso" + v.oid.substr(1) + ".0");
      check(iso == want, v, "iso form", iso, want);
    }
    if (oids_of_name[v.symbol].size() == 1) {
      std::string bare = path(v.symbol + ".0");
      check(bare == want, v, "name.0", bare, want);
    }
    xml_ptr d = client.describe((v.module + "." + v.symbol).c_str());
    if (!labelled) continue;
    check(text(d.get(), "name-path") == v.labels, v, "name path", text(d.get(), "name-path"), v.labels);
    size_t last = v.labels.rfind('.');
    size_t dot = last == std::string::npos || last == 0 ? std::string::npos : v.labels.rfind('.', last - 1);
    std::string want_short = dot == std::string::npos ? v.labels : v.labels.substr(dot + 1);
    sz_ptr short_name = mibdb_short_name(db, (v.module + "." + v.symbol).c_str());
    std::string got_short = short_name ? short_name.get() : "(null)";
    check(got_short == want_short, v, "short name", got_short, want_short);
    // The tree names a node after one of the modules that define it: the object's own texts are
    // those of the definition the node links to, asked through the module that defines it.
    if (text(d.get(), "mib") != v.module) continue;
    check(text(d.get(), "description") == v.description, v, "description", text(d.get(), "description"),
          v.description);
    check(text(d.get(), "type/hint") == v.hint, v, "hint", text(d.get(), "type/hint"), v.hint);
    check(enums_of(d.get()) == v.enums, v, "enumerations", enums_of(d.get()), v.enums);
    check(index_of(d.get()) == v.index, v, "row index", index_of(d.get()), v.index);
  }
  EXPECT_EQ(failures, 0u);
}

}  // namespace
