// The store of the page handler tests: the record files in a temporary folder, the shipped
// templates loaded, the administrator 5 and the session 77, over status_fixture's registries.
// A test's SetUp starts with ASSERT_NO_FATAL_FAILURE(open_pages()) (it stops there when no folder
// could be made or the templates do not load) and then builds its store; TearDown takes the session
// out of cfg_sessions, drops the templates and points the store back at ".".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/collection.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "tests/harness/temp_folder.h"
#include "tests/web/status_fixture.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

namespace kx_test {

class page_session_fixture : public status_fixture {
 protected:
  // `registered`: the session also joins cfg_sessions, for the pages that look it up by its id.
  void open_pages(bool registered = true) {
    ASSERT_FALSE(folder.path.empty());
    config_set_store_root(folder.path);
    admin = user(5, "", true);
    s = session(77);
    registered_ = registered;
    if (registered) cfg_sessions().insert(s);
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
  }
  // The settings records the pages read (internal maintenance, server, log and quirks settings); a
  // test that adds them takes them out with cfg_singletons_clear.
  void add_page_settings() {
    namespace T = config_typeid;
    singleton(T::internal_maint, 6400, "");
    singleton(T::server_settings, 5100, "<nv><startwizard>false</startwizard></nv>");
    singleton(T::log_settings, 5200, "");
    singleton(T::quirks, 5400, "");
  }
  void singleton(uint32_t type, int64_t id, const std::string& inner) {
    config_ref r(config_create_object(type, id));
    const std::string t = "<misc><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + inner + "</misc>";
    ASSERT_TRUE(r && r->attach_tree(xml_parse(t.c_str()), true)) << type;
    cfg_singleton_set(type, r.get());
  }
  void TearDown() override {
    if (registered_) cfg_sessions().clear();
    tpl_registry_reset();
    config_set_store_root(".");
    status_fixture::TearDown();
  }

  kx_test::temp_folder folder;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* s = nullptr;

 private:
  bool registered_ = false;
};

}  // namespace kx_test
