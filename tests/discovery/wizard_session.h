// A web session registered as the web server registers it, driven as a browse wizard's page drives
// it: every call under the configuration write lock, steps asked again until their job has reported.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/viewstate_obj.h"
#include "discovery/wizards/sqlwiz_requests.h"
#include "web/pages/page_job.h"

namespace kx_test {

struct wizard_session {
  using dispatcher = std::function<const char*(kx6_viewstate_obj*, int, sqlwiz_pages&)>;

  // `prefix`: where set() writes in the session tree ("wiz/sqlwiz/").
  wizard_session(int64_t id, std::string prefix, dispatcher d)
      : s(new kx6_viewstate_obj(id)), prefix_(std::move(prefix)), dispatch_(std::move(d)) {
    config_lock_wait_write();
    cfg_sessions().insert(s);
    config_lock_done_writing();
  }
  ~wizard_session() {
    EXPECT_TRUE(page_jobs_wait(60000));
    config_lock_wait_write();
    cfg_sessions().remove(s->id());
    config_lock_done_writing();
    s->release();
  }
  wizard_session(const wizard_session&) = delete;
  wizard_session& operator=(const wizard_session&) = delete;

  template <class F>
  auto locked(F f) {
    config_lock_wait_write();
    auto r = f();
    config_lock_done_writing();
    return r;
  }
  void set(const char* path, const char* value) {
    locked([&] { return xml_set_value_at_path(s->tree(), (prefix_ + path).c_str(), value); });
  }
  std::string get(const char* path) {
    return locked([&] { return std::string(xml_get_text(s->tree(), path, "<none>")); });
  }
  std::string step(int n, sqlwiz_pages& pages) {
    return locked([&] { return std::string(dispatch_(s, n, pages)); });
  }
  // Asks the step until its job has reported (the wait page's reloads).
  std::string step_done(int n, sqlwiz_pages& pages) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string page;
    while ((page = step(n, pages)) == "event" && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return page;
  }

  kx6_viewstate_obj* s;

 private:
  std::string prefix_;
  dispatcher dispatch_;
};

}  // namespace kx_test
