#include "web/soap/soap_envelope.h"

#include <fnmatch.h>
#include <strings.h>

#include <cstring>

#include "base/memq.h"
#include "base/socket.h"
#include "base/xml_standard.h"
#include "config/config_obj.h"
#include "platform/malloc_settings.h"
#include "web/server/http_reply.h"
#include "web/soap/soap_names.h"

namespace {

[[noreturn]] void fault(const char* function, const char* reason, const char* against = "") {
  throw kx7Soap_Fault{function ? function : "", reason, against ? against : ""};
}

// An optional "-" and decimal digits only ("" and "-" read as 0); false beyond 64 bits.
bool read_signed(const char* text, int64_t& out) { return config_read_decimal_id(text, out); }

// The first item of the node (an element when `element`, a value otherwise) whose name's local
// part is `name`.
xml_item* find_local(const xml_obj* node, const char* name, bool element) {
  if (!node) return nullptr;
  for (xml_item* it = node->first; it; it = it->next)
    if (it->is_element() == element && soap_name_is(it->name, name)) return it;
  return nullptr;
}

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
const char kEnvelope[] =
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Body>";

void result_open(std::string& s, const char* action) { s.append("<").append(action).append("Result>"); }
void result_close(std::string& s, const char* action) { s.append("</").append(action).append("Result>"); }

std::string head(const char* action) {
  MemQ q;
  soap_write_head(q, action);
  return q.read_string();
}
std::string tail(const char* action) {
  MemQ q;
  soap_write_tail(q, action);
  return q.read_string();
}

}  // namespace

bool soap_name_is(const char* element_name, const char* name) {
  if (!element_name || !name) return false;
  const char* colon = std::strrchr(element_name, ':');
  return std::strcmp(colon ? colon + 1 : element_name, name) == 0;
}

bool soap_name_is_nocase(const char* element_name, const char* name) {
  if (!element_name || !name) return false;
  const char* colon = std::strrchr(element_name, ':');
  return ::strcasecmp(colon ? colon + 1 : element_name, name) == 0;
}

namespace {

// The first byte after a document's prolog (byte order mark, XML declaration, and any white space,
// comments and processing instructions before the root element); the start when the prolog is
// not closed, so that the parser reports the fault where it is.
const char* skip_prolog(const std::string& text) {
  size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    const size_t ws = text.find_first_not_of(" \t\r\n", at);
    if (ws == std::string::npos) return text.c_str() + at;
    size_t end = std::string::npos;
    if (text.compare(ws, 2, "<?") == 0) {
      end = text.find("?>", ws + 2);
      if (end != std::string::npos) end += 2;
    } else if (text.compare(ws, 4, "<!--") == 0) {
      end = text.find("-->", ws + 4);
      if (end != std::string::npos) end += 3;
    } else {
      return text.c_str() + ws;
    }
    if (end == std::string::npos) return text.c_str() + at;
    at = end;
  }
}

}  // namespace

void soap_request::clear() {
  error_position_ = 0;
  text_.clear();
  tree_.reset();
  root_name_.clear();
}

bool soap_request::load(const MemQ& body) {
  clear();
  const uint32_t n = body.count();
  if (n == 0) return false;
  text_.resize(n);
  body.peek(text_.data(), n, 0);
  // The prolog says nothing the reader needs, and clients write it with a byte order mark,
  // comments or processing instructions: skip to the root element. Callers are other XML writers,
  // so the body is read as standard XML (either quote, CDATA), not as the store's own form.
  const char* start = skip_prolog(text_);
  const char* stop = nullptr;
  sz_ptr root;
  tree_.reset(xml_parse_standard(start, &stop, nullptr, &root));
  if (root) root_name_ = root.get();
  if (!tree_) {
    error_position_ = stop && stop >= text_.c_str() && stop <= text_.c_str() + n ? uint32_t(stop - text_.c_str()) : 0;
    return false;
  }
  return true;
}

xml_obj* soap_request::function_node(const char* action) const {
  if (!tree_ || ::fnmatch("soap*:Envelope", root_name_.c_str(), FNM_CASEFOLD) != 0)
    fault(action, "missing Soap Envelope");
  const xml_obj* body = nullptr;
  bool text_body = false;  // "<soap:Body></soap:Body>" parses as a value: a body that holds no function
  for (xml_item* it = tree_->first; it && !body; it = it->next)
    if (::fnmatch("soap*:Body", it->name, FNM_CASEFOLD) == 0) {
      if (it->is_element()) body = it->child;
      else text_body = true;
    }
  if (!body) fault(action, text_body ? "missing Function node" : "missing Soap Body");
  if (xml_item* fn = find_local(body, action, true)) return fn->child;
  if (const xml_item* v = find_local(body, action, false); v && !v->text[0]) return &empty_function_;
  fault(action, "missing Function node");
}

int64_t soap_read_long(const char* action, const xml_obj* function, const char* name) {
  const xml_item* v = find_local(function, name, false);
  if (!v || !v->text[0]) fault(action, "parameter not found", name);
  int64_t out = 0;
  if (!read_signed(v->text, out)) fault(action, "invalid parameter format", name);
  return out;
}

std::vector<int64_t> soap_read_long_list(const char* action, const xml_obj* function, const char* name) {
  std::vector<int64_t> out;
  const xml_item* list = find_local(function, name, true);
  if (!list) {
    // "<ids></ids>" parses as an empty value: an empty list as well.
    const xml_item* v = find_local(function, name, false);
    if (v && !v->text[0]) return out;
    fault(action, "parameter not found", name);
  }
  for (const xml_item* it = list->child->first; it; it = it->next) {
    if (it->is_element()) {
      if (it->child->first) continue;  // an element with items of its own
      if (soap_name_is(it->name, "long")) fault(action, "invalid parameter format", name);  // "<long/>": no text
      continue;
    }
    if (!it->name[0] || !soap_name_is(it->name, "long")) continue;
    int64_t v = 0;
    if (!it->text[0] || !read_signed(it->text, v)) fault(action, "invalid parameter format", name);
    out.push_back(v);
  }
  return out;
}

xml_obj* soap_read_settings(const char* action, const xml_obj* function) {
  const xml_item* s = find_local(function, "Settings", true);
  if (!s) fault(action, "parameter not found", "Settings");
  for (xml_item* it = s->child->first; it; it = it->next) {
    if (it->name[0] == '@') continue;  // namespace declarations of the Settings element
    if (!it->is_element()) break;
    return it->child;
  }
  fault(action, "invalid parameter format", "Settings");
}

bool soap_read_bool(const char* action, const xml_obj* function, const char* name) {
  const xml_item* v = find_local(function, name, false);
  if (!v || !v->text[0]) fault(action, "parameter not found", name);
  if (::strcasecmp(v->text, "true") == 0) return true;
  if (::strcasecmp(v->text, "false") == 0) return false;
  fault(action, "invalid parameter format", name);
}

void soap_write_head(MemQ& out, const char* action) {
  out.append_str(kDeclaration);
  out.append_str(kEnvelope);
  out.append("<", 1);
  out.append_str(action);
  out.append_str("Response xmlns=\"" KX_SOAP_NAMESPACE "\">");
}

void soap_write_tail(MemQ& out, const char* action) {
  out.append("</", 2);
  out.append_str(action);
  out.append_str("Response></soap:Body></soap:Envelope>");
}

std::string soap_reply_longs_text(const char* action, const std::vector<int64_t>& values) {
  std::string s = head(action);
  if (values.empty()) {
    s.append("<").append(action).append("Result />");
  } else {
    result_open(s, action);
    for (int64_t v : values) s.append("<long>").append(std::to_string(v)).append("</long>");
    result_close(s, action);
  }
  return s + tail(action);
}

std::string soap_reply_long_text(const char* action, int64_t value) {
  std::string s = head(action);
  result_open(s, action);
  s += std::to_string(value);
  result_close(s, action);
  return s + tail(action);
}

std::string soap_reply_bool_text(const char* action, bool value) {
  std::string s = head(action);
  result_open(s, action);
  s += value ? "true" : "false";
  result_close(s, action);
  return s + tail(action);
}

std::string soap_reply_tree_text(const char* action, const char* wrapper, const xml_obj* tree) {
  std::string s = head(action);
  xml_ptr wrapped;
  if (wrapper && *wrapper) {
    wrapped.reset(xml_new());
    xml_add_child(wrapped.get(), wrapper, tree ? xml_clone(tree) : xml_new());
    tree = wrapped.get();
  }
  if (tree) s += xml_to_string(tree, (std::string(action) + "Result").c_str(), true, -1);
  return s + tail(action);
}

namespace {

std::string escaped(const std::string& text) {
  MemQ q;
  xml_escape_text(q, text.c_str(), static_cast<ptrdiff_t>(text.size()));
  return q.read_string();
}

}  // namespace

std::string soap_forbidden_reason(const std::string& sentence) { return "Access Forbidden: " + sentence; }

std::string soap_fault_string(const kx7Soap_Fault& f) {
  if (f.form != soap_fault_form::text) return f.reason;
  std::string s = "function: " + f.function + "\r\nReason: " + f.reason + "\r\n";
  if (!f.against.empty()) s += "Against: " + f.against + "\r\n";
  return s;
}

std::string soap_fault_text(const kx7Soap_Fault& f) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                  "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault><faultcode>";
  s += f.form == soap_fault_form::not_saved ? "soap:Server" : "soap:Client";
  s += "</faultcode><faultstring>" + escaped(soap_fault_string(f)) + "</faultstring><detail><function xmlns=\"" +
       std::string(kx_soap_namespace) + "\">" + escaped(f.function) + "</function></detail></soap:Fault></soap:Body></soap:Envelope>";
  return s;
}

bool soap_send_xml(wsTcp& c, bool keep_alive, const std::string& body) {
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/xml; charset=utf-8");
  MemQ q;
  q.append(body);
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &q, false);
}

bool soap_reply_longs(wsTcp& c, bool keep_alive, const char* action, const std::vector<int64_t>& values) {
  return soap_send_xml(c, keep_alive, soap_reply_longs_text(action, values));
}
bool soap_reply_long(wsTcp& c, bool keep_alive, const char* action, int64_t value) {
  return soap_send_xml(c, keep_alive, soap_reply_long_text(action, value));
}
bool soap_reply_bool(wsTcp& c, bool keep_alive, const char* action, bool value) {
  return soap_send_xml(c, keep_alive, soap_reply_bool_text(action, value));
}
bool soap_reply_tree(wsTcp& c, bool keep_alive, const char* action, const char* wrapper, xml_ptr tree) {
  return soap_send_xml(c, keep_alive, soap_reply_tree_text(action, wrapper, tree.get()));
}

bool soap_send_fault(wsTcp& c, bool keep_alive, const kx7Soap_Fault& f, unsigned code, const char* reason,
                     const xml_obj* fields) {
  MemQ q;
  q.append(soap_fault_text(f));
  xml_ptr all(fields ? xml_clone(fields) : xml_new());
  http_add_field(all.get(), "Content-Type", "text/xml; charset=utf-8");
  return http_send_memq(c, code, reason, keep_alive, all.get(), &q, false);
}

void soap_release_large_request(MemQ& body) {
  if (body.count() < soap_large_request_bytes) return;
  body.free_blocks();
  platform::malloc_release_free();
}
