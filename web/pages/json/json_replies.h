// Property trees as JSON values (nlohmann-json): every value of a tree becomes a JSON string, an
// element an object of its items, and a second item of a name already present in an object turns
// that object into an array of single-member objects, in key order, to which every further item
// of that parent is appended. Objects list their members in key order.
//
// Also the fixed reply shapes of background jobs and errors, the compact text of a value and the
// reply writer of the JSON pages. A text that is not UTF-8 is written with each invalid byte as
// the Latin-1 character of that byte, so no reply fails on a record's or a peer's bytes.
//
// Pure functions over their arguments (the writer: one connection); any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct xml_obj;
class MemQ;
class wsTcp;

// Job states of the replies: 0 "completed", 1 "rejected", 2 "in_progress", 3 "not_running".
inline constexpr int JOB_COMPLETED = 0;
inline constexpr int JOB_REJECTED = 1;
inline constexpr int JOB_IN_PROGRESS = 2;
inline constexpr int JOB_NOT_RUNNING = 3;
// The name of a job state; "unknown" for any other value.
const char* job_state_name(int state);
// {"data": data, "status": name} (the data moved over), {"status": name} and {"error": text}.
nlohmann::json json_job_reply(nlohmann::json data, int state);
nlohmann::json json_job_status(int state);
nlohmann::json json_error(const std::string& text);

// Appends the compact text of `value` (no blanks or line breaks, non-ASCII characters as they are)
// to `out`; the value is left null.
void json_write_object_js(nlohmann::json& value, MemQ& out);
// The value's compact text (tests and small callers).
std::string json_text(const nlohmann::json& value);
// Head with `code` and `reason`, "Content-Type: text/plain" and the body's length, then the body.
// True when head and body went out.
bool http_send_json_text(wsTcp& c, bool keep_alive, MemQ& body, unsigned code, const char* reason);

// Adds the items of `node` to `target` under `name` ("" and a null target: the whole tree as an
// object; an empty tree leaves it null).
void tree_to_json(const std::string& name, const xml_obj* node, nlohmann::json& target);
// The object in which the member `name` is filled (the target itself for ""), see above.
nlohmann::json& json_member_slot(nlohmann::json& target, const std::string& name);
// One single-member object {key: value} per member, in key order, the values moved over.
nlohmann::json json_object_to_pairs(nlohmann::json& object);
// Stores the value `value_name` = `text` of the element `element` ("": of the container itself).
void json_put_tree_value(nlohmann::json& container, const std::string& element, const std::string& value_name,
                         const std::string& text);
