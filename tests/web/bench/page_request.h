// One GET of a page handler as the benchmarks make it: session 77 and a Host field, the reply read
// beside the handler on a socket pair until its end.
#pragma once

#include <string>
#include <thread>

#include "base/xml.h"
#include "web/server/cgi_dispatch.h"
#include "web/web_test_support.h"

namespace kx_bench {

// Answers the reply's length.
inline size_t page_request(cgi_handler handler, const cgi_fields& query, kx6_viewstate_obj* session,
                           kx6_user_obj* user) {
  xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                            "</field></fields></r>"));
  webtest::socket_pair sp;
  size_t bytes = 0;
  std::thread reader([&] {
    for (std::string part; !(part = webtest::socket_pair::read_fd(sp.peer, 5000)).empty();) bytes += part.size();
  });
  handler(*sp.c, request.get(), false, query, {}, session, user);
  sp.c.reset();  // the end of the reply
  reader.join();
  return bytes;
}

}  // namespace kx_bench
