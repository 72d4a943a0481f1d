#include "web/server/webresource_startup.h"

#include <memory>

#include "web/pages/login/login_form.h"
#include "web/pages/login/login_page.h"
#include "web/server/cgi_dispatch.h"
#include "web/server/report_files.h"
#include "web/server/static_files.h"
#include "web/server/webresource.h"
#include "web/soap/soap_resources.h"

namespace {

void push_dirmap(webresource_chain& chain, const char* prefix, const char* folder, bool compress) {
  auto m = std::make_unique<webresource_dirmap>();
  m->prefix = prefix;
  m->folder = folder;
  m->compress = compress;
  // A file compressed on the fly may take a while: a worker makes it.
  if (chain.push(dirmap_handle, dirmap_match, dirmap_free, m.get(), m->prefix, !compress)) m.release();
}

void push_redirect(webresource_chain& chain, const char* old_prefix, const char* new_prefix) {
  auto r = std::make_unique<webresource_redirect>();
  r->prefix = old_prefix;
  r->new_prefix = new_prefix;
  if (chain.push(legacy_redirect_resource, webresource_prefix_match, legacy_redirect_free, r.get(), r->prefix, true))
    r.release();
}

// The CGI tables are not prefix records themselves: match on a prefix record of their prefix.
bool cgi_table_match(const xml_obj* request, void* context) {
  webresource_prefix p{static_cast<const cgi_route_table*>(context)->prefix};
  return webresource_prefix_match(request, &p);
}

}  // namespace

void webresource_chain_build(webresource_chain& chain, cgi_route_table* cfg_routes, cgi_route_table* stats_routes) {
  // 1-4: the SOAP action resources and the generic SOAP endpoints.
  soap_resources_push(chain);
  // 5-6: the login page and the login form. The prefixes only spare other requests their matchers:
  // each is the start of the path its matcher requires.
  chain.push(login_page_resource, login_page_match, nullptr, nullptr, "/login");
  chain.push(login_form_resource, login_form_match, nullptr, nullptr, "/login");
  // 7-8: the historic and volatile report files.
  chain.push(historic_handle, historic_match, nullptr, nullptr, "/historic/");
  chain.push(volatile_handle, volatile_match, nullptr, nullptr, "/volatile/");
  // 9-10: the CGI paths "/cfg/cgi" and "/stats/cgi".
  for (cgi_route_table* table : {cfg_routes, stats_routes}) {
    if (table && !chain.push(cgi_resource_handler, cgi_table_match, cgi_route_table_free, table, table->prefix))
      cgi_route_table_free(table);
  }
  auto start = std::make_unique<webresource_file>();
  start->url = "/";
  start->path = ".\\wwwroot\\index.htm";
  start->content_type = "text/html";
  start->exact = true;
  if (chain.push(file_resource_handle, file_resource_match, file_resource_free, start.get(), std::string(), true)) start.release();
  push_dirmap(chain, "/help/", ".\\internal\\help", false);
  push_dirmap(chain, "/js/", ".\\internal\\js", true);
  push_dirmap(chain, "/cfg/css/", ".\\wwwroot\\cfg\\css", true);
  push_redirect(chain, "/cfg/kx7", "/cfg/cgi");
  push_redirect(chain, "/stats/kx7", "/stats/cgi");
  push_dirmap(chain, "/", ".\\wwwroot", false);
  chain.seal();
}
