#include "web/soap/soap_endpoint.h"

#include <strings.h>

#include <cstring>

#include "base/crash_record.h"
#include "base/file_obj.h"
#include "base/memq.h"
#include "base/socket.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_system_provider.h"
#include "web/server/tpl_tables.h"
#include "web/soap/soap_auth.h"
#include "web/soap/soap_envelope.h"
#include "web/soap/soap_names.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* soap_endpoint_templates_names[] = {
    "soap.kx7Status.get",
    "soap.kx7Config.get",
    "soap.signin",
};
}  // namespace
const tpl_name_table soap_endpoint_templates{soap_endpoint_templates_names};

namespace {

bool path_matches(const char* uri, const char* path) {
  const size_t n = std::strlen(path);
  return uri[0] == '/' && ::strncasecmp(uri, path, n) == 0 && (uri[n] == 0 || uri[n] == '?');
}

void escape_attr(MemQ& q, const std::string& text) { xml_escape_attr(q, text.c_str()); }

// A browser's GET (it asks for HTML): a person, who is shown pages rather than envelopes.
bool browser_get(const xml_obj* request) {
  const char* accept = http_field(request, "accept");
  return ::strcasecmp(http_value(request, "verb"), "get") == 0 && accept && ::strcasestr(accept, "text/html");
}

// The help page's variables, which the sign-in page reads too.
void set_page_vars(tpl_context& ctx, const soap_service_desc& d, const std::string& address) {
  ctx.set_var("soaplink", d.doc_link);
  ctx.set_var("soapversion", d.version);
  ctx.set_var("soaparea", d.service_name);
  ctx.set_var("soapuristem", d.path);
  ctx.set_var("soaphost", address);
}

}  // namespace

bool soap_generic_match(const xml_obj* request, void* context) {
  const auto* d = static_cast<const soap_service_desc*>(context);
  const char* verb = http_value(request, "verb");
  if (::strcasecmp(verb, "get") != 0 && ::strcasecmp(verb, "post") != 0) return false;
  return path_matches(http_value(request, "uri"), d->path);
}

int soap_match_action(const char* path, const char* const* table, size_t count, const xml_obj* request) {
  const char* verb = http_value(request, "verb");
  const char* uri = http_value(request, "uri");
  if (!*verb || !*uri || ::strcasecmp(verb, "post") != 0 || !path_matches(uri, path)) return -1;
  const char* type = http_field(request, "content-type");
  std::string media(type ? type : "", type ? std::min<size_t>(std::strcspn(type, ";\r\n"), 63) : 0);
  if (::strcasecmp(media.c_str(), "text/xml") != 0) return -1;
  const char* action = http_field(request, "soapaction");
  if (!action || !*action) return -1;
  const size_t n = std::strlen(action);
  for (size_t i = 0; i < count; ++i) {
    const char* e = table[i];
    if (action[0] == '"') {
      if (::strcasecmp(e, action) == 0) return int(i);
    } else {
      const size_t inner = std::strlen(e) - 2;
      if (inner == n && ::strncasecmp(e + 1, action, n) == 0) return int(i);
    }
  }
  return -1;
}

std::string soap_query_word(const char* uri) {
  const char* q = std::strchr(uri, '?');
  if (!q) return {};
  ++q;
  return std::string(q, std::min<size_t>(std::strcspn(q, "&"), 62));
}

std::string soap_disco_text(const std::string& address, const char* service_name) {
  MemQ q;
  q.append_str("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
               "<discovery xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://schemas.xmlsoap.org/disco/\">\r\n"
               "  <contractRef ref=\"");
  escape_attr(q, address + "?wsdl");
  q.append_str("\" docRef=\"");
  escape_attr(q, address);
  q.append_str("\" xmlns=\"http://schemas.xmlsoap.org/disco/scl/\" />\r\n  <soap address=\"");
  escape_attr(q, address);
  q.append_str("\" xmlns:q1=\"" KX_SOAP_NAMESPACE "\" binding=\"q1:");
  q.append_str(service_name);
  q.append_str("Soap\" xmlns=\"http://schemas.xmlsoap.org/disco/soap/\" />\r\n</discovery>");
  return q.read_string();
}

bool soap_wsdl_text(const char* file, const char* service_name, const std::string& address, std::string& out) {
  file_obj f;
  if (!f.open(file, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) return false;
  const uint64_t size = f.size();
  if (size == ~uint64_t{0} || size >= soap_wsdl_max_size) return false;
  std::string text(size_t(size), '\0');
  if (size && !file_read_all(f, text.data(), uint32_t(size))) return false;
  sz_ptr root_name;
  xml_ptr tree(xml_parse(text.c_str(), nullptr, nullptr, &root_name));
  if (!tree) return false;
  for (xml_item* it = tree->first; it; it = it->next) {
    if (!it->is_element() || !soap_name_is_nocase(it->name, "service")) continue;
    const char* name = xml_value_text(it->child, "@name");
    if (!name || ::strcasecmp(name, service_name) != 0) continue;
    xml_obj* port = nullptr;
    for (xml_item* p = it->child->first; p && !port; p = p->next)
      if (p->is_element() && soap_name_is_nocase(p->name, "port")) port = p->child;
    xml_obj* address_node = port ? xml_find_child(port, "soap:address") : nullptr;
    if (address_node && xml_find_value(address_node, "@location"))
      xml_set_value(address_node, "@location", address.c_str());
  }
  out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" +
        xml_to_string(tree.get(), root_name && *root_name.get() ? root_name.get() : "definitions", true, 0);
  return true;
}

bool soap_endpoint_handler(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void* context) {
  const auto* d = static_cast<const soap_service_desc*>(context);
  fatal_guard guard("soapasmx");
  if (const char* uri = http_value(request, "uri"); *uri) guard.set_field("uri", uri);
  const soap_login login = soap_authenticate(request, d->path, false);
  MemQ origin;
  http_redirect_origin(c, request, origin);
  const std::string address = origin.read_string() + d->path;
  if (!login.user) {
    if (!browser_get(request)) return soap_challenge(c, keep_alive, login.stale, soap_stale_style::status);
    // A browser shows the body when its user cancels the password prompt: a page that says what
    // this address is, in place of a blank one.
    MemQ page;
    {
      config_store_hold hold("soapasmx", false);
      tpl_context ctx;
      ctx.add_provider(tpl_system_provider, nullptr);
      ctx.add_provider(tpl_template_provider, nullptr);
      set_page_vars(ctx, *d, address);
      ctx.eval_text("soap.signin", page, 1);
    }
    return soap_challenge(c, keep_alive, login.stale, soap_stale_style::status, &page);
  }

  const std::string word = soap_query_word(http_value(request, "uri"));
  if (::strcasecmp(word.c_str(), "disco") == 0) {
    xml_ptr fields(xml_new());
    http_add_field(fields.get(), "Content-Type", "text/xml");
    MemQ q;
    q.append(soap_disco_text(address, d->service_name));
    return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &q, false);
  }
  if (::strcasecmp(word.c_str(), "wsdl") == 0) {
    std::string text;
    if (!soap_wsdl_text(d->wsdl_file, d->service_name, address, text))
      return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
    xml_ptr fields(xml_new());
    http_add_field(fields.get(), "Content-Type", "text/xml");
    MemQ q;
    q.append(text);
    return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &q, false);
  }

  // A POST that reached here named no operation of the service: a fault, as SOAP tool kits read it.
  if ((http_value(request, "verb")[0] | 0x20) == 'p') {
    const char* action = http_field(request, "soapaction");
    return soap_send_fault(c, keep_alive, {action ? action : "", "unknown rpc name", ""});
  }
  MemQ page;
  {
    config_store_hold hold("soapasmx", false);
    tpl_context ctx;
    ctx.add_provider(tpl_system_provider, login.user.get());
    ctx.add_provider(tpl_template_provider, nullptr);
    set_page_vars(ctx, *d, address);
    const std::string part = std::string("soap.") + d->service_name + ".get";
    ctx.eval_text(part, page, 1);
  }
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Content-Type", "text/html");
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_send_memq(c, 200, "ok", keep_alive, fields.get(), &page, false);
}
