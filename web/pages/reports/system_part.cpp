#include "web/pages/reports/system_part.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/strutil.h"
#include "config/config_lock.h"
#include "config/rptsrvinfo_obj.h"
#include "config/singletons.h"
#include "platform/local_volumes.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* system_part_templates_names[] = {
    "v8_my.systempart.html",
    "v8_my.systempart.css",
};
}  // namespace
const tpl_name_table system_part_templates{system_part_templates_names};

int64_t system_drive_radian(uint64_t avail, uint64_t used) {
  const uint64_t divisor = avail > used ? avail : used;
  if (divisor == 0) return 0;
  const double x = 360.0 * static_cast<double>(avail) / static_cast<double>(divisor);
  return static_cast<int64_t>(std::floor(x + 0.50001));
}

xml_ptr system_drive_list() {
  xml_ptr root(xml_new());
  xml_obj* list = xml_add_new_child(root.get(), "drivelist");
  std::vector<std::string> mounts;
  if (!platform::fixed_disk_mounts(mounts)) return root;
  for (const std::string& m : mounts) {
    platform::disk_free_space space;
    if (!platform::get_disk_free_space(m, space)) continue;
    const uint64_t used = space.total >= space.total_free ? space.total - space.total_free : 0;
    xml_obj* d = xml_add_new_child(list, "drive");
    xml_set_value(d, "name", m.c_str());
    xml_set_value(d, "avail", std::to_string(static_cast<int64_t>(space.total_free)).c_str());
    xml_set_value(d, "total", std::to_string(static_cast<int64_t>(space.total)).c_str());
    xml_set_value(d, "used", std::to_string(static_cast<int64_t>(used)).c_str());
    xml_set_value(d, "availtext", byte_size_text(space.total_free).c_str());
    xml_set_value(d, "totaltext", byte_size_text(space.total).c_str());
    xml_set_value(d, "usedtext", byte_size_text(used).c_str());
    xml_set_value(d, "radian", std::to_string(system_drive_radian(space.total_free, used)).c_str());
  }
  return root;
}

void system_part_html(MemQ& html, MemQ& css) {
  xml_ptr drives = system_drive_list();
  config_ref info;
  {
    config_lock_guard guard("system part");
    guard.lock_read();
    info = cfg_singleton_get(KX8_RPTSRVINFO_TYPEID);
    guard.unlock();
  }
  cgi_render_options options;
  options.xml_tree = drives.get();
  if (info) {
    options.record = info.get();
    options.named_record = info.get();
    options.named_child = "q";
    options.named_prefix = ".qxml.";
  }
  html.append(cgi_render_text_with(nullptr, nullptr, "", "", "", {}, "v8_my.systempart.html", false, {}, options));
  css.append(cgi_render_text_with(nullptr, nullptr, "", "", "", {}, "v8_my.systempart.css", false, {}, options));
}

bool system_part_texts(std::string& html, std::string& css) {
  MemQ h, c;
  system_part_html(h, c);
  html = h.to_string();
  css = c.to_string();
  return true;
}
