#include "web/pages/reports/report_browser_tools.h"

#include <charconv>

#include "base/memq.h"
#include "web/server/http_reply.h"

bool report_browser_parse_int(const std::string& text, int64_t& out) {
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool report_browser_number(const char* name, const cgi_fields& query, const cgi_fields& body, int64_t& out) {
  const std::string* v = cgi_field_find_either(name, query, body);
  return v && report_browser_parse_int(*v, out);
}

uint32_t report_browser_page(const cgi_fields& query, const cgi_fields& body) {
  int64_t page = 0;
  if (!report_browser_number("page", query, body, page) || page == 0) return 1;
  return page < 0 || page > 3 ? 3 : static_cast<uint32_t>(page);
}

bool report_browser_send(wsTcp& c, bool keep_alive, const std::string& text) {
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}
