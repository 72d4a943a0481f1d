// The one handler of the script-driven pages' JSON requests (`json_action_dispatch`), registered
// for nine "/cfg/cgi" rows. The verb ("action") picks a family and "type" the request within it,
// both compared exactly; the area does not matter. Every answer is one JSON text, and every
// failure (an unknown action or type, any std::exception of a request) the status 400 "Invalid
// request" with exactly {"error": text}; only the three wizard pages answer HTML. A request may set
// its own status and reason (server list, recommendation settings, add monitor); a 304 goes out
// with its head alone.
//
// Families and requests are rows of two tables in json_actions.cpp: a new request is one row.
#pragma once

#include <cstdint>
#include <string>

#include "base/memq.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_dispatch.h"

class wsTcp;
class kx6_viewstate_obj;
class kx6_user_obj;

// One reply, owned by the handler: 200 "ok" and an empty body at creation. A request refused for a
// missing right fills `refused`: the handler logs it once, the reply says why in its own words.
struct json_action_reply {
  int32_t status = 200;
  const char* reason = "ok";  // a static text
  MemQ body{MemQ::default_block_size};
  access_refusal refused;
};

// What a request gets; a request that sends a page itself sets `page_sent` and `page_result`.
struct json_action_request {
  wsTcp& c;
  xml_obj* http;
  bool keep_alive;
  const cgi_fields& query;
  const cgi_fields& body;
  kx6_viewstate_obj* session;
  kx6_user_obj* user;
  std::string type;
  bool page_sent = false;
  bool page_result = false;
};

// Answers one request into `reply` (its JSON text appended), or throws a std::exception whose
// message becomes the error reply.
using json_action_fn = void (*)(json_action_request& request, json_action_reply& reply);

// Sets 400 "Invalid request" and appends {"error": message}.
void json_reply_invalid_request(json_action_reply& reply, const std::string& message);

bool json_action_dispatch(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                          kx6_viewstate_obj* session, kx6_user_obj* user);
