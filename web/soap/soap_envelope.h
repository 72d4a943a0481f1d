// SOAP 1.1 envelopes of the two services: the request reader with its parameter readers, the fault
// they raise, and the reply writers.
//
// A function element written "<Action></Action>" counts like "<Action/>". Readers match element
// names by their local part: "ns0:GetGroup" is the function element
// "GetGroup", so clients that qualify their elements with any prefix are understood; letter case
// counts. Replies are "<action>Response" elements in the schema namespace, written without white
// space after the XML declaration and sent as "200" with Content-Type "text/xml; charset=utf-8".
// Every fault is "500" "Soap Fault" with a SOAP 1.1 Fault envelope in text/xml, which SOAP tool kits
// raise as a fault: a malformed call's faultstring is the text "function: ...", "Reason: ...",
// "Against: ..." (lines ended by CR LF, written as character references so that they read back);
// a refusal's (rights, a refused definition) is its reason; soap:Client for the caller's mistakes,
// soap:Server for a write that could not be saved.
// One request per reader; any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"

class wsTcp;
class MemQ;

// How a fault is answered (see above): the reason lines, a refusal, or a failed write.
enum class soap_fault_form { text, refused, not_saved };

// What the reader and the dispatchers raise after authentication.
struct kx7Soap_Fault {
  std::string function;  // the action name, or the raw SOAPAction value
  std::string reason;
  std::string against;   // the offending parameter, or empty
  soap_fault_form form = soap_fault_form::text;
};

class soap_request {
 public:
  // Clears the reader, copies the body and parses it; true when a tree came out. On failure
  // error_position() is the parser's stop offset in the body (0 for an absent body).
  bool load(const MemQ& body);
  void clear();
  uint32_t error_position() const { return error_position_; }
  const xml_obj* tree() const { return tree_.get(); }
  // The function element of the action, or raises "missing Soap Envelope", "missing Soap Body" or
  // "missing Function node".
  xml_obj* function_node(const char* action) const;

 private:
  uint32_t error_position_ = 0;
  std::string text_;
  xml_ptr tree_;
  std::string root_name_;
  mutable xml_obj empty_function_;  // "<Action></Action>" parses as an empty value: a function without parameters
};

// The parameter readers; each raises "parameter not found" or "invalid parameter format" against
// the parameter's name.
int64_t soap_read_long(const char* action, const xml_obj* function, const char* name);
std::vector<int64_t> soap_read_long_list(const char* action, const xml_obj* function, const char* name);
// The object definition: the first item of "Settings", which must be an element.
xml_obj* soap_read_settings(const char* action, const xml_obj* function);
// "true" or "false" in any letter case.
bool soap_read_bool(const char* action, const xml_obj* function, const char* name);

// Reply bodies (also what the senders below send).
void soap_write_head(MemQ& out, const char* action);
void soap_write_tail(MemQ& out, const char* action);
std::string soap_reply_longs_text(const char* action, const std::vector<int64_t>& values);
std::string soap_reply_long_text(const char* action, int64_t value);
std::string soap_reply_bool_text(const char* action, bool value);
// The tree placed under `wrapper` (when given) inside "<action>Result"; no result element for a
// null tree without a wrapper.
std::string soap_reply_tree_text(const char* action, const char* wrapper, const xml_obj* tree);
// The reason of a call the caller's rights refuse: "Access Forbidden: " and the sentence the pages
// give for the missing right (web/server/access_refusal.h).
std::string soap_forbidden_reason(const std::string& sentence);
// The fault's faultstring: the reason lines of a malformed call, the reason of the others.
std::string soap_fault_string(const kx7Soap_Fault& fault);
// The body of the fault reply: the Fault envelope.
std::string soap_fault_text(const kx7Soap_Fault& fault);

bool soap_send_xml(wsTcp& c, bool keep_alive, const std::string& body);
bool soap_reply_longs(wsTcp& c, bool keep_alive, const char* action, const std::vector<int64_t>& values);
bool soap_reply_long(wsTcp& c, bool keep_alive, const char* action, int64_t value);
bool soap_reply_bool(wsTcp& c, bool keep_alive, const char* action, bool value);
bool soap_reply_tree(wsTcp& c, bool keep_alive, const char* action, const char* wrapper, xml_ptr tree);
// The fault as "500" "Soap Fault"; a sign-in refusal passes its own status ("401") and the
// challenge in `fields`.
bool soap_send_fault(wsTcp& c, bool keep_alive, const kx7Soap_Fault& fault, unsigned code = 500,
                     const char* reason = "Soap Fault", const xml_obj* fields = nullptr);

// After a call: the body of a large request (1 MiB or more) is let go and the allocator's free
// pages given back, so that a few big calls do not leave the process that much larger.
inline constexpr uint32_t soap_large_request_bytes = 1048576;
void soap_release_large_request(MemQ& body);

// Whether the element name's local part (after its last ":") is `name`.
bool soap_name_is(const char* element_name, const char* name);
bool soap_name_is_nocase(const char* element_name, const char* name);
