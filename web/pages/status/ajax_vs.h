// ajax/vs: the browser's list and status views edit their layout in the session's view state with
// a list of small posted commands ("add", "ensure", "find", "nth", "set", "append", "move",
// "empty", "del", names without case; other fields are passed over). Each names an element (the
// root, or "$name" of a variable an earlier command stored) and a path below it; the first command
// that fails stops the list, the reply is {done:true} in every case. With "save=true" in the query
// a signed-in user (not a guest) keeps the view state's "ui" in the user's record.
//
// "set" and "append" write only paths the standard allowance passes (never "id", "typeid",
// "object/id", "object/typeid" or the session's event outside its results); "empty" and "del"
// refuse the root's "object". The whole request runs under the configuration write lock.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"

// What one command list works with: the variables (name to element, null allowed) and the
// elements taken out of the tree, freed after the last command.
struct vs_run {
  xml_obj* root = nullptr;
  std::unordered_map<std::string, xml_obj*> variables;
  std::vector<xml_obj*> removed;
  ~vs_run();
};

// Runs one command (name without case); false for an unknown name or a failed command.
bool vs_run_command(vs_run& run, const std::string& name, const std::string& argument);
// The result variable at the start of `text` ("$name," with blanks after "$" skipped); empty when
// there is none, `text` then unchanged, else advanced past the comma.
std::string vs_command_take_result_name(const char*& text);

bool ajax_vs_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
