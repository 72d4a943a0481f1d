#include "web/pages/devices/ajax_export.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "base/json_escape.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "web/ql_emitter.h"
#include "web/server/http_reply.h"
#include "web/pages/status/status_data.h"
#include "web/server/access_refusal.h"

namespace {

namespace T = config_typeid;

void quoted(MemQ& out, const char* text) {
  out.append_byte('"');
  json_escape_string(out, text);
  out.append_byte('"');
}

void quoted_id(MemQ& out, int64_t id) {
  out.append_byte('"');
  out.append(std::to_string(id));
  out.append_byte('"');
}

// The containers an export descends into.
bool descends(uint32_t type, bool lean) {
  switch (type) {
    case T::subnets_group:
    case T::managed_devices:
    case T::system_group:
    case T::subnet:
    case T::orphaned_group:
    case T::smart_group:
    case T::group:
    case T::root_group:
      return true;
    case T::device:
      return !lean;
    default:
      return false;
  }
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || !name[0]) return "localhost";
  return name.data();
}

}  // namespace

bool export_write_members(MemQ& out, export_id_set& ids, int64_t id, bool lean, uint32_t depth) {
  if (!id) return false;
  config_ref record = cfg_containers().find(id);
  kx6_group_obj* group = config_as_group(record.get());
  if (!group) return false;
  ids.written.insert(id);
  config_obj_array children;
  bool devices_only = false;
  if (group->type_id() == T::managed_devices) {
    children = cfg_containers().get_all();
    devices_only = true;
  } else {
    children = group->children().get_all();
  }
  quoted_id(out, id);
  out.append(":[", 2);
  std::vector<int64_t> below;
  bool first = true;
  for (config_obj* child : children) {
    if (!child) continue;
    const uint32_t type = child->type_id();
    if (devices_only && type != T::device) continue;
    if (lean && config_is_monitor_type(type)) continue;
    if (!first) out.append_byte(',');
    first = false;
    quoted_id(out, child->id());
    ids.add(child->id());
    if (descends(type, lean)) below.push_back(child->id());
  }
  out.append_byte(']');
  if (depth == 0) return true;
  for (int64_t next : below) {
    // A container met again (a device in two groups, a cycle of links) is not written twice.
    if (ids.written.count(next)) continue;
    MemQ part;
    if (!export_write_members(part, ids, next, lean, depth - 1)) continue;
    out.append_byte(',');
    out.transfer(part, part.count());
  }
  return true;
}

bool ajax_export_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                         kx6_viewstate_obj*, kx6_user_obj* user) {
  MemQ doc;
  {
    config_store_hold hold("ajax export", false);
    if (!user || !(user->has_access("stats", 8) || user->has_access("monitors", 1) || user->has_access("groups", 8))) {
      const access_refusal refusal = ajax_read_refusal(user, "export");
      hold.release();
      return access_refuse(c, request, keep_alive, refusal, access_reply::head);
    }
    const bool lean = cgi_field_bool("lean", body, false);
    const uint32_t depth = cgi_field_uint_capped("depth", body, 4294967295u, 1);
    const int64_t id = cgi_field_int64("id", body, 0);
    if (!id) {
      hold.release();
      return http_write_reply_head(c, 404, "Object not found", keep_alive, nullptr, 0);
    }
    MemQ members;
    export_id_set ids;
    export_write_members(members, ids, id, lean, depth);
    for (const auto& [name, value] : body)
      if (strcasecmp(name.c_str(), "id") == 0) {
        const int64_t v = std::strtoll(value.c_str(), nullptr, 10);
        if (v) ids.add(v);
      }

    static const char* const keys[] = {"id", "name", "typeid", "type", "status", "severity"};
    static const char* const queries[] = {"p(id)", "p(name)", "p(typeid)", "p(type)", "p(state.text)", "p(severity)"};
    std::array<std::unique_ptr<ql_column>, 6> columns;
    for (size_t i = 0; i < columns.size(); ++i) {
      columns[i] = std::make_unique<ql_column>();
      columns[i]->set_query(queries[i]);
    }

    doc.append_str("{\"header\":{\"host\":");
    quoted(doc, host_name().c_str());
    doc.append_str(",\"utc\":\"");
    doc.append(std::to_string(static_cast<uint64_t>(std::time(nullptr))));
    doc.append_str("\"},\"hs\":{");
    doc.transfer(members, members.count());
    doc.append_str("},\"rs\":[");
    bool first = true;
    for (int64_t rid : ids.order) {
      config_ref r = cfg_monitors().find(rid);
      if (!r) r = cfg_containers().find(rid);
      if (!r) continue;
      if (!first) doc.append_byte(',');
      first = false;
      doc.append_byte('{');
      for (size_t i = 0; i < columns.size(); ++i) {
        MemQ v;
        columns[i]->render(r.get(), user, v);
        if (i) doc.append_byte(',');
        quoted(doc, keys[i]);
        doc.append_byte(':');
        quoted(doc, v.read_string().c_str());
      }
      doc.append_byte('}');
    }
    doc.append_str("]}");
  }
  return http_send_html(c, doc, keep_alive, "text/plain", false, true, nullptr);
}
