/*
 * Keeps the state of one session: a tree with at most one "event", the attachments that go with it
 * and a flag for a render in progress. begin_event ends the previous event and returns a new id;
 * set_event_results accepts results only under that id, and event_status reads the progress from
 * the tree. end_event and the destructor clear the attachments and cancel a pending render.
 */
#include "config/viewstate_obj.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "base/memq.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/report_link.h"

int64_t viewstate_new_event_id() {
  static std::atomic<uint32_t> counter{0};
  // The counter goes in the upper half and the time in seconds in the lower, so two ids made
  // within one second differ: the third call at time 1000 gives 3 * 2^32 + 1000 = 12884902888.
  // Relaxed order is enough, as only the counter's own value matters.
  uint32_t high = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t low = static_cast<uint32_t>(time(nullptr));
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

kx6_viewstate_obj::kx6_viewstate_obj(int64_t id) : config_obj(id, KX6_VIEWSTATE_TYPEID) {
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  created_time = now;
  last_access_time = now;
  if (!tree()) replace_tree(xml_new());
}

kx6_viewstate_obj::kx6_viewstate_obj(uint32_t id_low, uint32_t id_high)
    : kx6_viewstate_obj(static_cast<int64_t>((static_cast<uint64_t>(id_high) << 32) | id_low)) {}

namespace {

// Overwrites every text the tree owns with zero bytes.
void wipe_texts(xml_obj* node) {
  if (!node) return;
  // Text the tree does not own is skipped, as it may be a literal. OPENSSL_cleanse is not
  // optimised away, as a memset just before the memory is freed could be.
  for (xml_item* it = node->first; it; it = it->next) {
    if (it->is_element()) wipe_texts(it->child);
    else if ((it->flags & XML_OWN_TEXT) && it->text) OPENSSL_cleanse(const_cast<char*>(it->text), std::strlen(it->text));
  }
}

}  // namespace

kx6_viewstate_obj::~kx6_viewstate_obj() {
  // Forms keep posted secrets in the tree until they are stored: none outlives the session.
  wipe_texts(tree());
  attachments_.clear();
  if (render_pending && id_ != 0) cancel_render();
}

void kx6_viewstate_obj::cancel_render() {
  rpt_send_cancel(id_);
  render_pending = false;
}

xml_obj* kx6_viewstate_obj::event() const { return tree() ? xml_find_child(tree(), "event") : nullptr; }

int64_t kx6_viewstate_obj::event_number(const char* name) const {
  xml_obj* e = event();
  return e ? xml_get_int64(e, name, 0) : 0;
}

int64_t kx6_viewstate_obj::get_event_id() const { return event_number("id"); }
int64_t kx6_viewstate_obj::get_event_sponsor() const { return event_number("sponsorid"); }

int kx6_viewstate_obj::event_status() const {
  xml_obj* e = event();
  // 3 means no event, 2 an event still without results, 1 results that hold an "errorcode", and 0
  // results without one.
  if (!e) return 3;
  xml_obj* results = xml_find_child(e, "results");
  if (!results) return 2;
  return xml_find_value(results, "errorcode") ? 1 : 0;
}

bool kx6_viewstate_obj::event_desc_is(const char* text) const {
  xml_obj* e = event();
  if (!e || !text) return false;
  return strcasecmp(xml_get_text(e, "desc", ""), text) == 0;
}

void kx6_viewstate_obj::end_event() {
  attachments_.clear();
  // Every "event" goes: a session holds at most one, whatever an older tree may carry.
  while (xml_obj* e = event()) xml_free(e);
  if (render_pending) cancel_render();
}

int64_t kx6_viewstate_obj::begin_event(int64_t sponsor_id, const char* description) {
  end_event();
  if (!tree()) replace_tree(xml_new());
  int64_t id = viewstate_new_event_id();
  xml_obj* e = xml_add_new_child(tree(), "event");
  xml_add_value(e, "id", std::to_string(id).c_str());
  xml_add_value(e, "sponsorid", std::to_string(sponsor_id).c_str());
  xml_add_value(e, "desc", description ? description : "");
  return id;
}

bool kx6_viewstate_obj::set_event_results(int64_t event_id, xml_obj* results) {
  // Takes ownership at once, so results are freed on each refusal. An answer that arrives after
  // begin_event has started another event carries the old id and is refused.
  xml_ptr owned(results);
  xml_obj* e = event();
  if (!owned || !e || get_event_id() != event_id) return false;
  while (xml_obj* old = xml_find_child(e, "results")) xml_free(old);
  return xml_add_child_static_name(e, "results", owned.release());
}

kx6_viewstate_obj::attachment& kx6_viewstate_obj::add_attachment(const char* name, const void* data,
                                                                 uint32_t length) {
  attachment a;
  a.name = name ? name : "";
  // The extra zero byte lets the data be read as a C string and is not counted in length; widening
  // first keeps length + 1 from wrapping at 4294967295.
  a.data = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
  if (length) memcpy(a.data.get(), data, length);
  a.data[length] = 0;
  a.length = length;
  attachments_.push_back(std::move(a));
  return attachments_.back();
}

const kx6_viewstate_obj::attachment* kx6_viewstate_obj::find_vfs_zip() const {
  for (const attachment& a : attachments_)
    if (strcasecmp(a.name.c_str(), "vfs.zip") == 0) return &a;
  return nullptr;
}

const char* kx6_viewstate_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".vs.") : nullptr;
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id());
  if (strcasecmp(rest, "id") == 0) {
    scratch = std::to_string(id_);
    return scratch.c_str();
  }
  if (strcasecmp(rest, "show_yellow_hint") == 0) {
    bool hint = false;
    if (user_id != 0 && auth_kind == 1) {
      // An account that cannot be found leaves the hint false.
      if (config_ref user = cfg_users().find(user_id)) {
        sz_ptr v;
        hint = user->base_get_property("nv/ui/no_password", v) && v && strcasecmp(v.get(), "true") == 0;
      }
    }
    return hint ? "true" : "false";
  }
  handled = false;
  return rest;
}

