/*
 * Turns property trees into JSON, builds the small job and error replies, and writes JSON values
 * as text for the connection. For a tree, tree_to_json walks the items, json_member_slot picks or
 * makes the object to fill, and json_put_tree_value stores the plain values. Output ends in
 * json_text, which repairs invalid UTF-8 only when the library refuses to write it.
 */
#include "web/pages/json/json_replies.h"

#include "base/memq.h"
#include "base/strutil.h"
#include "base/xml.h"
#include "web/server/http_reply.h"

namespace {

// A lone byte 0xE9 comes back as code point 0xE9 after one byte and fails; the valid pair 0xC3
// 0xA9 gives the same code point after two bytes and passes.
bool is_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char* at = p;
    const uint32_t cp = utf8_next(p, end);
    // A byte taken alone as Latin-1 is the only way a code point of 0x80..0xFF spans one byte.
    if (*at >= 0x80 && p == at + 1 && cp == *at) return false;
  }
  return true;
}

// The text with each byte that starts no valid UTF-8 sequence as its Latin-1 character.
std::string utf8_or_latin1(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char* at = p;
    const uint32_t cp = utf8_next(p, end);
    if (cp < 0x80) out.push_back(char(cp));
    else if (*at >= 0x80 && p == at + 1) {
      // Writes the byte as a two-byte sequence: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
      // 0x29).
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else out.append(reinterpret_cast<const char*>(at), size_t(p - at));
  }
  return out;
}

// Mends every string and key that is not UTF-8; answers whether anything changed.
bool mend_texts(nlohmann::json& value) {
  bool changed = false;
  if (value.is_string()) {
    std::string& s = value.get_ref<std::string&>();
    if (!is_utf8(s)) {
      s = utf8_or_latin1(s);
      changed = true;
    }
  } else if (value.is_array()) {
    // The call stands left of `||` on purpose: the other way round, the first change would stop
    // the remaining elements from being mended.
    for (nlohmann::json& v : value) changed = mend_texts(v) || changed;
  } else if (value.is_object()) {
    bool bad_key = false;
    for (auto& [key, v] : value.items()) {
      changed = mend_texts(v) || changed;
      bad_key = bad_key || !is_utf8(key);
    }
    // Keys of a JSON object cannot be changed in place, so the object is built anew with its
    // values moved over. If two keys become equal by mending, the later one in key order keeps its
    // value.
    if (bad_key) {
      nlohmann::json fixed = nlohmann::json::object();
      for (auto& [key, v] : value.items()) fixed[utf8_or_latin1(key)] = std::move(v);
      value = std::move(fixed);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

const char* job_state_name(int state) {
  switch (state) {
    case JOB_COMPLETED: return "completed";
    case JOB_REJECTED: return "rejected";
    case JOB_IN_PROGRESS: return "in_progress";
    case JOB_NOT_RUNNING: return "not_running";
    default: return "unknown";
  }
}

nlohmann::json json_job_reply(nlohmann::json data, int state) {
  nlohmann::json reply = nlohmann::json::object();
  reply["status"] = job_state_name(state);
  reply["data"] = std::move(data);
  return reply;
}

nlohmann::json json_job_status(int state) { return nlohmann::json::object({{"status", job_state_name(state)}}); }

nlohmann::json json_error(const std::string& text) { return nlohmann::json::object({{"error", text}}); }

std::string json_text(const nlohmann::json& value) {
  // The strict writer throws on invalid UTF-8, so a valid value costs no copy and no extra scan.
  // Only after a throw is a copy mended, as the argument is const; the second dump replaces
  // instead of throwing.
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    nlohmann::json copy = value;
    mend_texts(copy);
    return copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void json_write_object_js(nlohmann::json& value, MemQ& out) {
  out.append(json_text(value));
  value = nullptr;
}

bool http_send_json_text(wsTcp& c, bool keep_alive, MemQ& body, unsigned code, const char* reason) {
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/plain");
  return http_send_memq(c, code, reason, keep_alive, fields.get(), &body, false);
}

// Leaves the members of `object` null, so the caller should overwrite or drop it; anything but an
// object gives an empty array.
nlohmann::json json_object_to_pairs(nlohmann::json& object) {
  nlohmann::json pairs = nlohmann::json::array();
  if (!object.is_object()) return pairs;
  for (auto& [key, value] : object.items()) pairs.push_back(nlohmann::json::object({{key, std::move(value)}}));
  return pairs;
}

// Prepares `name` as a null member and returns the object that holds it, not the member itself.
// With {"a": 1, "b": 2} and the name "a", the target becomes [{"a": 1}, {"b": 2}, {"a": null}] and
// the last element is returned. That reference holds only until the array grows again.
nlohmann::json& json_member_slot(nlohmann::json& target, const std::string& name) {
  if (name.empty()) return target;
  if (target.is_object() && target.contains(name)) target = json_object_to_pairs(target);
  if (target.is_array()) {
    target.push_back(nlohmann::json::object({{name, nullptr}}));
    return target.back();
  }
  if (!target.is_object() || !target.contains(name)) target[name] = nullptr;
  return target;
}

void json_put_tree_value(nlohmann::json& container, const std::string& element, const std::string& value_name,
                         const std::string& text) {
  if (element.empty()) {
    // A container already turned into an array takes further values as single-member objects.
    if (container.is_array()) container.push_back(nlohmann::json::object({{value_name, text}}));
    else container[value_name] = text;
    return;
  }
  // A slot still null becomes an object on its first value; it is an array when repeated child
  // elements have already turned it into one.
  nlohmann::json& slot = container[element];
  if (slot.is_array()) slot.push_back(nlohmann::json::object({{value_name, text}}));
  else slot[value_name] = text;
}

// Recurses once per child element. Two root elements "a" holding x=1 and x=2 first give {"a":
// {"x": "1"}}, then [{"a": {"x": "1"}}, {"a": {"x": "2"}}].
void tree_to_json(const std::string& name, const xml_obj* node, nlohmann::json& target) {
  nlohmann::json& container = json_member_slot(target, name);
  // The slot is made before this test, so an element without content still appears, as a null
  // member.
  if (!node) return;
  for (const xml_item* it = node->first; it; it = it->next) {
    if (!it->name || !*it->name) continue;
    if (!it->is_element()) {
      json_put_tree_value(container, name, it->name, it->text ? it->text : "");
      continue;
    }
    // Looked up afresh for each child, because the previous one may have turned the container or
    // its member into an array.
    nlohmann::json& place = name.empty() || container.is_array() ? container : container[name];
    tree_to_json(it->name, it->child, place);
  }
}
