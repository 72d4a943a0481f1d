// The store of the JSON action tests: the credential store of cred_fixture.h (administrators Ada and
// Bob, the user "ops") with a group tree (root 1, "Servers" 3, the device "Box" 2 below it), the
// singleton records a test asks for, and the handler called over a socket pair. Record files go to
// the fixture's temporary folder; everything is emptied again when the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "config/collection.h"
#include "config/credential_logon.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "tests/web/cred_fixture.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/json/json_actions.h"
#include "web/pages/site/site_settings.h"

namespace jsontest {

struct answer {
  std::string raw;
  std::string status() const { return webtest::status_line(raw); }
  std::string body() const { return webtest::body_of(raw); }
  nlohmann::json json() const { return nlohmann::json::parse(body(), nullptr, false); }
};

class JsonStore : public credtest::CredStore {
 protected:
  void SetUp() override {
    CredStore::SetUp();
    reset();
    credential_logon_install_owner_resolver();
    saved_hooks = discovery_result_hooks_table();
    saved_site = site_pages_hooks();
    std::filesystem::create_directories(tmp_.path + "/config");
    root = group(3899998, 1, "Root", nullptr);
    cfg_root_group_id() = 1;
    servers = group(3899997, 3, "Servers", root);
    device = group(3899973, 2, "Box", servers);
  }
  void TearDown() override {
    discovery_result_hooks_table() = saved_hooks;
    site_pages_hooks() = saved_site;
    for (config_obj* r : cfg_containers().get_all())
      if (kx6_group_obj* g = config_as_group(r)) {
        g->children().clear();
        g->dependencies().clear();
      }
    cfg_containers().clear();
    cfg_root_group_id() = 0;
    cfg_singletons_clear();
    cred_access_set_owner_resolver(nullptr);
    CredStore::TearDown();
  }

  kx6_group_obj* group(uint32_t type, int64_t id, const std::string& name, kx6_group_obj* parent) {
    config_ref r(config_create_object(type, id));
    kx6_group_obj* g = config_as_group(r.get());
    EXPECT_NE(g, nullptr);
    const std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                             "</typeid><nv><ui><name>" + name + "</name></ui></nv></group>";
    EXPECT_TRUE(g->attach_tree(xml_parse(text.c_str()), true));
    cfg_containers().insert(g);
    if (parent) {
      EXPECT_TRUE(parent->adopt(g));
    }
    return g;
  }

  // A singleton record from its text, registered and written to its file.
  config_obj* singleton(uint32_t type, int64_t id, const std::string& body) {
    config_ref r(config_create_object(type, id));
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    const std::string text = "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                             body + "</r>";
    EXPECT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    EXPECT_TRUE(config_write_object_file(r->copy_for_save(), id));
    cfg_singleton_set(type, r.get());
    return r.get();
  }

  // The record file as stored; null when there is none.
  xml_ptr file_of(uint32_t type, int64_t id) {
    int64_t read_id = 0;
    uint32_t read_type = 0;
    const char* error = nullptr;
    return config_read_object_file(config_record_path(type, id), &read_id, &read_type, &error);
  }

  answer ask(const cgi_fields& query, const cgi_fields& body = {}, int64_t as = ada) {
    return {call(json_action_dispatch, body.empty() ? "get" : "post", query, body, as).raw};
  }

  discovery_result_hooks saved_hooks;
  site_pages_hooks_table saved_site;
  kx6_group_obj *root = nullptr, *servers = nullptr, *device = nullptr;
};

}  // namespace jsontest
