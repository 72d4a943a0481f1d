// A WBEM back end for tests: instances are property tables, a query answers the instances listed
// for its text, and the calls are counted. Installed behind platform/wbem.h's seam for the life of
// a `wbem_fake_install`.
#pragma once

#include "platform/wbem.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx_test {

struct wbem_property {
  platform::wbem_variant value;
  int32_t type;
};

struct wbem_instance {
  std::map<std::string, wbem_property> properties;
  std::map<std::string, platform::wbem_variant> qualifiers;
};

struct wbem_fake_state {
  std::vector<wbem_instance> instances;  // what every query answers, unless `answers` has it
  // The answer of one namespace path and query text ("\\\\host\\ROOT" "\n" "select ..."); a
  // path listed in `refused` fails its connect.
  std::map<std::string, std::vector<wbem_instance>> answers;
  std::vector<std::string> refused;
  // Answers of one path and query given in turn, one per query (the last one repeats): samples of
  // counters that move between two reads.
  std::map<std::string, std::vector<std::vector<wbem_instance>>> answers_in_turn;
  std::map<std::string, size_t> turns_taken;
  int32_t connect_answer = 0;
  int32_t next_answer = 0;  // a non-zero answer replaces every next() result
  int connects = 0, queries = 0, resets = 0;
  std::string path, user, password, language, query;
  bool had_credentials = false;
  int32_t flags = 0, query_flags = 0;
  std::vector<uint32_t> timeouts;
  std::vector<uint32_t> batch_counts;  // the count each next_batch() asked for
  uint32_t per_fetch = 0;  // non-zero: a next_batch() hands over at most this many, then times out
  std::vector<std::string> queries_seen;  // path "\n" query, in order
};

class wbem_fake_object : public platform::wbem_object {
 public:
  explicit wbem_fake_object(wbem_instance i) : i_(std::move(i)) {}
  int32_t get(std::string_view name, platform::wbem_variant& value, int32_t& type) override {
    auto it = i_.properties.find(std::string(name));
    if (it == i_.properties.end()) return platform::WBEM_E_NOT_FOUND;
    value = it->second.value;
    type = it->second.type;
    return 0;
  }
  int32_t get_qualifier(std::string_view name, platform::wbem_variant& value) override {
    auto it = i_.qualifiers.find(std::string(name));
    if (it == i_.qualifiers.end()) return platform::WBEM_E_NOT_FOUND;
    value = it->second;
    return 0;
  }
  int32_t property_names(bool non_system_only, std::vector<std::string>& out) override {
    out.clear();
    for (const auto& [name, p] : i_.properties)
      if (!non_system_only || name.rfind("__", 0) != 0) out.push_back(name);
    return 0;
  }

 private:
  wbem_instance i_;
};

class wbem_fake_enumerator : public platform::wbem_enumerator {
 public:
  explicit wbem_fake_enumerator(wbem_fake_state& s, const std::vector<wbem_instance>* list = nullptr)
      : s_(s), list_(list ? list : &s.instances) {}
  int32_t next(uint32_t timeout_ms, std::unique_ptr<platform::wbem_object>& out) override {
    s_.timeouts.push_back(timeout_ms);
    if (s_.next_answer) return s_.next_answer;
    if (at_ >= list_->size()) return platform::WBEM_S_FALSE;
    out = std::make_unique<wbem_fake_object>((*list_)[at_++]);
    return 0;
  }
  int32_t next_batch(uint32_t timeout_ms, uint32_t count,
                     std::vector<std::unique_ptr<platform::wbem_object>>& out) override {
    s_.timeouts.push_back(timeout_ms);
    s_.batch_counts.push_back(count);
    if (s_.next_answer) return s_.next_answer;
    const bool limited = s_.per_fetch != 0 && s_.per_fetch < count;
    for (uint32_t n = 0; n < (limited ? s_.per_fetch : count); ++n) {
      if (at_ >= list_->size()) return platform::WBEM_S_FALSE;
      out.push_back(std::make_unique<wbem_fake_object>((*list_)[at_++]));
    }
    return limited ? platform::WBEM_S_TIMEDOUT : platform::WBEM_S_NO_ERROR;
  }
  int32_t reset() override {
    ++s_.resets;
    at_ = 0;
    return 0;
  }

 private:
  wbem_fake_state& s_;
  const std::vector<wbem_instance>* list_;
  size_t at_ = 0;
};

class wbem_fake_services : public platform::wbem_services {
 public:
  explicit wbem_fake_services(wbem_fake_state& s, std::string path = "") : s_(s), path_(std::move(path)) {}
  int32_t exec_query(std::string_view language, std::string_view query, int32_t flags,
                     std::unique_ptr<platform::wbem_enumerator>& out) override {
    ++s_.queries;
    s_.language = language;
    s_.query = query;
    s_.query_flags = flags;
    s_.queries_seen.push_back(path_ + "\n" + std::string(query));
    const std::string key = path_ + "\n" + std::string(query);
    if (auto turns = s_.answers_in_turn.find(key); turns != s_.answers_in_turn.end() && !turns->second.empty()) {
      size_t& taken = s_.turns_taken[key];
      const size_t at = std::min(taken++, turns->second.size() - 1);
      out = std::make_unique<wbem_fake_enumerator>(s_, &turns->second[at]);
      return 0;
    }
    auto it = s_.answers.find(key);
    out = std::make_unique<wbem_fake_enumerator>(s_, it == s_.answers.end() ? nullptr : &it->second);
    return 0;
  }

 private:
  wbem_fake_state& s_;
  std::string path_;
};

class wbem_fake_locator : public platform::wbem_locator {
 public:
  explicit wbem_fake_locator(wbem_fake_state& s) : s_(s) {}
  int32_t connect_server(std::string_view path, const std::u16string* user, const std::u16string* password,
                         int32_t flags, std::unique_ptr<platform::wbem_services>& out) override {
    ++s_.connects;
    s_.path = path;
    s_.had_credentials = user && password;
    s_.user = user ? std::string(user->begin(), user->end()) : "";
    s_.password = password ? std::string(password->begin(), password->end()) : "";
    s_.flags = flags;
    if (s_.connect_answer < 0) return s_.connect_answer;
    for (const std::string& r : s_.refused)
      if (r == path) return platform::WBEM_E_FAILED;
    out = std::make_unique<wbem_fake_services>(s_, std::string(path));
    return 0;
  }

 private:
  wbem_fake_state& s_;
};

class wbem_fake_install {
 public:
  explicit wbem_fake_install(wbem_fake_state& s) {
    platform::set_wbem_locator_factory([&s](std::unique_ptr<platform::wbem_locator>& out) {
      out = std::make_unique<wbem_fake_locator>(s);
      return 0;
    });
  }
  ~wbem_fake_install() { platform::set_wbem_locator_factory(nullptr); }
  wbem_fake_install(const wbem_fake_install&) = delete;
  wbem_fake_install& operator=(const wbem_fake_install&) = delete;
};

}  // namespace kx_test
