// The grouped trees' label order against a plain scan from the head, written here from the rule:
// random label sequences over a small alphabet with case variants, prefixes, empty labels, missing
// labels and duplicates, both directions; the fast order and insert_sorted must give the same list.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "web/pages/dashboard/dashboard_grouped_trees.h"
#include "web/pages/dashboard/dashboard_label_order.h"

namespace {

using label = std::optional<std::string>;

// Item numbers in list order: a missing label goes first; a label goes before the first labelled
// item comparing, case-blind over the shorter length, not less (ascending) or not greater.
std::vector<uint32_t> reference_order(const std::vector<label>& labels, bool ascending) {
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < labels.size(); ++i) {
    auto at = list.begin();
    if (labels[i] && !list.empty()) {
      const std::string& k = *labels[i];
      for (; at != list.end(); ++at) {
        const label& x = labels[*at];
        if (!x) continue;
        const int c = ::strncasecmp(x->c_str(), k.c_str(), std::min(x->size(), k.size()));
        if (ascending ? c >= 0 : c <= 0) break;
      }
    }
    list.insert(at, i);
  }
  return list;
}

std::vector<uint32_t> fast_order(const std::vector<label>& labels, bool ascending) {
  std::vector<std::string> keys;
  keys.reserve(labels.size());
  for (const label& l : labels) {
    std::string k = l.value_or("");
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keys.push_back(std::move(k));
  }
  label_insert_order order(ascending);
  for (size_t i = 0; i < labels.size(); ++i) order.add(labels[i] ? &keys[i] : nullptr);
  return order.order();
}

std::vector<uint32_t> insert_sorted_order(const std::vector<label>& labels, bool ascending) {
  webresource_nodes list;
  for (uint32_t i = 0; i < labels.size(); ++i) {
    auto n = std::make_unique<webresource_node>();
    n->level = static_cast<int32_t>(i);
    if (labels[i]) {
      n->label = *labels[i];
      n->has_label = true;
    }
    if (list.empty()) list.push_back(std::move(n));
    else EXPECT_TRUE(webresource_list::insert_sorted(std::move(n), list, ascending));
  }
  std::vector<uint32_t> out;
  for (const auto& n : list) out.push_back(static_cast<uint32_t>(n->level));
  return out;
}

std::string show(const std::vector<label>& labels) {
  std::string s;
  for (const label& l : labels) s += (l ? "\"" + *l + "\"" : "-") + " ";
  return s;
}

// Labels of up to max_len characters from the alphabet; some missing, some empty, some repeated.
std::vector<label> random_labels(std::mt19937& rng, size_t n, const std::string& alphabet, size_t max_len) {
  std::vector<label> out;
  auto pick = [&](size_t k) { return std::uniform_int_distribution<size_t>(0, k - 1)(rng); };
  for (size_t i = 0; i < n; ++i) {
    const size_t kind = pick(20);
    if (kind == 0) {
      out.emplace_back();
    } else if (kind < 4 && !out.empty()) {  // a repeat, an extension or a cut of an earlier label
      label l = out[pick(out.size())];
      std::string s = l.value_or("");
      if (kind == 2) s += alphabet[pick(alphabet.size())];
      if (kind == 3 && !s.empty()) s.resize(pick(s.size()));
      out.emplace_back(s);
    } else {
      std::string s;
      for (size_t len = pick(max_len + 1); len; --len) s += alphabet[pick(alphabet.size())];
      out.emplace_back(s);
    }
  }
  return out;
}

void expect_same(const std::vector<label>& labels) {
  for (bool ascending : {true, false}) {
    const std::vector<uint32_t> want = reference_order(labels, ascending);
    ASSERT_EQ(fast_order(labels, ascending), want) << (ascending ? "up " : "down ") << show(labels);
    ASSERT_EQ(insert_sorted_order(labels, ascending), want) << (ascending ? "up " : "down ") << show(labels);
  }
}

TEST(DashboardLabelOrder, HandPickedSequences) {
  const std::vector<std::vector<label>> cases = {
      {"b"},
      {std::nullopt},
      {"", "a", "b"},          // the empty label equals everything: "b" goes before it
      {"a", "ab", "ac", "b"},  // "ab" equals its prefix "a" but not "ac"
      {"web", "Server", "we", std::nullopt, "WEB", "apple"},
      {"abc", "ABC", "abC", "ab", "a", ""},
      {"b", "c", "a", std::nullopt, "B", std::nullopt, "c"},
      {"x\xe9", "xa", "x\xe9z", "X"},  // bytes past ASCII sort above letters
  };
  for (const auto& c : cases) expect_same(c);
}

TEST(DashboardLabelOrder, RandomSequencesMatchThePlainScan) {
  std::mt19937 rng(110);
  for (int round = 0; round < 1500; ++round) {
    const std::string alphabet = round % 2 ? "aAbB" : "aAbBc\xe9";
    const size_t n = 1 + std::uniform_int_distribution<size_t>(0, round % 10 == 0 ? 200 : 40)(rng);
    expect_same(random_labels(rng, n, alphabet, 1 + size_t(round % 5)));
    if (HasFatalFailure()) return;
  }
}

TEST(DashboardLabelOrder, LongSequencesMatchThePlainScan) {
  std::mt19937 rng(5000);
  for (size_t max_len : {2, 4, 12}) {
    expect_same(random_labels(rng, 3000, "aAbBc", max_len));
    if (HasFatalFailure()) return;
  }
  // Distinct names of one length, as a large group of monitors has them.
  std::vector<label> names;
  for (int i = 0; i < 3000; ++i) names.emplace_back("port " + std::to_string((i * 7919) % 3000 + 100000));
  expect_same(names);
}

}  // namespace
