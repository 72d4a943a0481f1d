// The store of the discovery page tests: an empty store as start-up leaves it, a layer root of its
// own (named events such as "serverscan" stay the test's), the shipped templates, the administrator
// "root" (id 5) and the session 77, registered in cfg_sessions so that page jobs report into it.
// Jobs still running are waited for and everything is undone when the fixture goes. Also the
// independent reader of record files (tests/harness/record_file_reader.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/store_test_support.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/layer_root.h"
#include "web/pages/page_job.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"

namespace kx_test {

// "path=value" lines ("path=<none>" when missing) for `paths` of the record file `file` (native path).
inline std::string record_file_paths(const std::string& file, const std::vector<std::string>& paths) {
  std::string cmd = "/usr/bin/python3 " + kx_test::source_path("tests/harness/record_file_reader.py") + " --paths " + file;
  for (const std::string& p : paths) cmd += " " + p;
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

class page_store_fixture : public linked_store_fixture {
 protected:
  // Further elements of the administrator's record, and the session's first tree.
  virtual std::string admin_extra() const { return ""; }
  virtual std::string session_text() const { return "<vs><ui/></vs>"; }

  void SetUp() override {
    linked_store_fixture::SetUp();
    saved_root = platform::layer_root();
    platform::set_layer_root(dir.path + "/layer");
    tpl_registry_reset();
    ASSERT_TRUE(tpl_startup_load((std::string(kx_test::binary_dir()) + "/install/internal/templates\\*.t").c_str()));
    admin = config_ref(new kx6_user_obj(5, KX6_ADMIN_TYPEID));
    ASSERT_TRUE(admin->attach_tree(
        xml_parse(("<user><id>5</id><typeid>3899996</typeid><password>p</password><nv><ui><name>root</name></ui></nv>" +
                   admin_extra() + "</user>").c_str()),
        true));
    session = config_ref(new kx6_viewstate_obj(77));
    ASSERT_TRUE(session->attach_tree(xml_parse(session_text().c_str()), true));
    config_lock_wait_write();
    cfg_sessions().insert(session.get());
    config_lock_done_writing();
  }
  void TearDown() override {
    EXPECT_TRUE(page_jobs_wait(60000));
    config_lock_wait_write();
    cfg_sessions().remove(77);
    config_lock_done_writing();
    tpl_registry_reset();
    platform::set_layer_root(saved_root);
    linked_store_fixture::TearDown();
  }
  kx6_viewstate_obj* vs() { return static_cast<kx6_viewstate_obj*>(session.get()); }
  kx6_user_obj* user() { return static_cast<kx6_user_obj*>(admin.get()); }
  xml_obj* tree() { return vs()->tree(); }
  // The text at `path` of the session's tree, "(none)" when missing, read under the lock.
  std::string get(const char* path) {
    config_lock_wait_write();
    const std::string text = xml_get_text(tree(), path, "(none)");
    config_lock_done_writing();
    return text;
  }

  config_ref admin, session;
  std::string saved_root;
};

}  // namespace kx_test
