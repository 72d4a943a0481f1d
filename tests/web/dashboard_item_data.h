// The data one dashboard item hands the page, as the page's script reads it: the renderer run for
// a target and an account in cell "3", its "dashctx[t1]=" literal read by nodejs and printed as
// JSON ("{}", with a failure added, when the item wrote none).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "tests/web/script_runner.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace kx_test {

inline std::string dashboard_item_data(config_obj* target, kx6_user_obj* user, dashboard_renderer item) {
  dashboard_render_context ctx;
  ctx.target = target;
  ctx.user = user;
  ctx.cell_id = "3";
  xml_ptr cell(xml_parse("<cell><subid>3</subid></cell>"));
  item(ctx, cell.get());
  ctx.release();
  const std::string items = ctx.items.read_string();
  const std::string key = "dashctx[t1]=";
  const size_t a = items.find(key);
  EXPECT_NE(a, std::string::npos) << items;
  if (a == std::string::npos) return "{}";
  return run_script("/usr/bin/node", js_literal_reader, items.substr(a + key.size(), items.size() - a - key.size() - 1));
}

}  // namespace kx_test
