#include "config/credential_users.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "config/collection.h"

namespace {

constexpr const char* use_paths[credential_use_count] = {"nv/cred/monitoring", "nv/cred/alerting",
                                                         "nv/cred/alerting"};
constexpr const char* use_keys[credential_use_count] = {".mon.nv/cred/monitoring", ".mon.nv/cred/alerting",
                                                        ".alert.nv/cred/alerting"};

using texts_of_record = std::array<std::optional<std::string>, credential_use_count>;

struct string_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct users_index {
  std::mutex lock;
  // Per use: text -> the records whose tree holds it.
  std::unordered_map<std::string, std::unordered_set<const config_obj*>, string_hash, std::equal_to<>>
      users[credential_use_count];
  std::unordered_map<const config_obj*, texts_of_record> texts;

  // Under the lock.
  void drop(const config_obj* record, const texts_of_record& old) {
    for (unsigned u = 0; u < credential_use_count; ++u) {
      if (!old[u]) continue;
      auto it = users[u].find(*old[u]);
      if (it == users[u].end()) continue;
      it->second.erase(record);
      if (it->second.empty()) users[u].erase(it);
    }
  }
};

// Never destroyed: records still alive when the program ends forget themselves after every
// function-local static, the registries included, is gone.
users_index& index() {
  static users_index* const i = new users_index;
  return *i;
}

// Whether `text` is what std::to_string writes for a nonzero id: the only texts a credential's id
// text can equal ("0", "", "05" or "5 " name none).
bool names_an_id(const char* text) {
  int64_t id = 0;
  return config_read_decimal_id(text, id) && id != 0 && std::to_string(id) == text;
}

// Ids of `entries` (place, id) ordered by place.
std::vector<int64_t> ordered_ids(std::vector<std::pair<uint64_t, int64_t>>& entries) {
  std::sort(entries.begin(), entries.end());
  std::vector<int64_t> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.second);
  return out;
}

}  // namespace

const char* credential_use_path(credential_use use) { return use < credential_use_count ? use_paths[use] : nullptr; }
const char* credential_use_key(credential_use use) { return use < credential_use_count ? use_keys[use] : nullptr; }

void credential_users_note(const config_obj* record, const char* const (&texts)[credential_use_count]) {
  if (!record) return;
  texts_of_record now;
  bool any = false;
  for (unsigned u = 0; u < credential_use_count; ++u)
    if (texts[u] && names_an_id(texts[u])) {
      now[u].emplace(texts[u]);
      any = true;
    }
  users_index& i = index();
  std::lock_guard<std::mutex> hold(i.lock);
  auto it = i.texts.find(record);
  if (it == i.texts.end()) {
    if (!any) return;  // most records name no credential: they cost nothing here
    it = i.texts.emplace(record, texts_of_record{}).first;
  }
  if (it->second == now) return;
  i.drop(record, it->second);
  if (!any) {
    i.texts.erase(it);
    return;
  }
  for (unsigned u = 0; u < credential_use_count; ++u)
    if (now[u]) i.users[u][*now[u]].insert(record);
  it->second = std::move(now);
}

void credential_users_forget(const config_obj* record) {
  users_index& i = index();
  std::lock_guard<std::mutex> hold(i.lock);
  auto it = i.texts.find(record);
  if (it == i.texts.end()) return;
  i.drop(record, it->second);
  i.texts.erase(it);
}

std::vector<int64_t> credential_users_of(const config_obj_collection& registry, credential_use use,
                                         std::string_view id_text) {
  std::vector<std::pair<uint64_t, int64_t>> found;
  if (use >= credential_use_count) return {};
  {
    users_index& i = index();
    std::lock_guard<std::mutex> hold(i.lock);
    auto it = i.users[use].find(id_text);
    if (it == i.users[use].end()) return {};
    found.reserve(it->second.size());
    // Compared while the lock keeps the record alive: only the registry's own record of its id.
    for (const config_obj* r : it->second) {
      const config_obj_collection::entry* e = registry.entry_of(r->id());
      if (e && e->record == r) found.emplace_back(e->place, e->id);
    }
  }
  return ordered_ids(found);
}

std::vector<int64_t> credential_users_in_order(const config_obj_collection& registry, std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::pair<uint64_t, int64_t>> found;
  found.reserve(ids.size());
  for (int64_t id : ids)
    if (const config_obj_collection::entry* e = registry.entry_of(id)) found.emplace_back(e->place, e->id);
  return ordered_ids(found);
}
