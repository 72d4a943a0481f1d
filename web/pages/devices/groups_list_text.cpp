#include "web/pages/devices/groups_list_text.h"

#include <list>
#include <memory>
#include <mutex>

#include "config/status_version.h"
#include "config/user_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/status/status_rows_memo.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"

// The templates this page evaluates (tpl_tables.h).
namespace {
constexpr const char* groups_list_text_templates_names[] = {"v8_grp.list.sub"};
}  // namespace
const tpl_name_table groups_list_text_templates{groups_list_text_templates_names};

namespace {

struct kept_text {
  std::string key;
  uint64_t version = 0, generation = 0;
  std::shared_ptr<const std::string> text;
};
constexpr size_t kept_most = 8;
std::mutex kept_mutex;
std::list<kept_text> kept;  // the most recently used first

std::string render(kx6_viewstate_obj* session, kx6_user_obj* user,
                   const std::vector<std::pair<std::string, std::string>>& vars) {
  cgi_render_options options;
  options.no_xml = true;
  return cgi_render_text_with(session, user, "Groups List", "groups", "sublist", vars, "v8_grp.list.sub", false, {},
                              options);
}

}  // namespace

std::string groups_list_text(kx6_viewstate_obj* session, kx6_user_obj* user,
                             const std::vector<std::pair<std::string, std::string>>& vars) {
  if (!status_rows_memo_enabled()) return render(session, user, vars);
  std::string key = std::to_string(user ? user->id() : 0);
  for (const auto& [name, value] : vars) {
    key += '\n';
    key += name;
    key += '=';
    key += value;
  }
  // Read before the rendering's own hold: a text is kept under a version no later than what it
  // shows, so it is never answered for a store it does not show.
  const uint64_t version = config_records_version(), generation = tpl_registry_generation();
  {
    std::lock_guard<std::mutex> g(kept_mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (it->key == key) {
        if (it->version != version || it->generation != generation) break;
        kept.splice(kept.begin(), kept, it);
        return *it->text;
      }
  }
  auto text = std::make_shared<const std::string>(render(session, user, vars));
  std::lock_guard<std::mutex> g(kept_mutex);
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->key == key) {
      // A request that began before another's change must not put back an older text.
      if (it->version > version || it->generation > generation) return *text;
      kept.erase(it);
      break;
    }
  kept.push_front({std::move(key), version, generation, text});
  if (kept.size() > kept_most) kept.pop_back();
  return *text;
}
