#include "clients/mibdb_client.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/socket.h"
#include "clients/mibdb.h"

namespace {

std::atomic<mibdb_client*>& service_client() {
  static std::atomic<mibdb_client*> client{nullptr};
  return client;
}

std::string trimmed(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

void add_if(xml_obj* out, const xml_obj* from, const char* name) {
  if (const char* t = xml_value_text(from, name)) xml_add_value(out, name, t);
}

// The reply code of a line "NNN ..." (-1 when the line has no such code).
int reply_code(const std::string& line) {
  if (line.size() < 4 || !isdigit(uint8_t(line[0])) || !isdigit(uint8_t(line[1])) || !isdigit(uint8_t(line[2])) ||
      line[3] != ' ')
    return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// One line from the connection, without its line end; false when none came.
bool read_line(wsTcp* c, std::string& line) {
  int n = c->wait_for_line(false);
  if (n < 0) return false;
  line.assign(size_t(n), '\0');
  c->recv_queue.read(line.data(), uint32_t(n));
  c->recv_queue.discard(1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

mibdb_client::mibdb_client() : mibdb_client(mibdb_service()) {}
mibdb_client::mibdb_client(mibdb* db) : database(db) {}
mibdb_client::mibdb_client(const char* h, uint16_t p) : local(0), host(h ? h : ""), port(p) {}
mibdb_client::~mibdb_client() = default;

xml_ptr mibdb_client::command(const char* word, const char* argument) {
  if (local) return nullptr;
  if (connection && !connection->IsConnected()) connection.reset();
  if (!connection) {
    wsTcpClientFactory f{host, port};
    connection = f.Create(timeout_s, uint32_t(::time(nullptr)) + timeout_s);
    if (!connection) return nullptr;
    connection->set_deadline(ws_no_deadline);
    // Lines before the coded one are skipped, but not without end.
    std::string line;
    int code = -1;
    for (int lines = 0; code < 0 && lines < 64; ++lines) {
      if (!read_line(connection.get(), line)) break;
      code = reply_code(line);
    }
    if (code < 0 || code > 399) {
      connection.reset();
      return nullptr;
    }
  }
  connection->send_queue.append_str(word);
  connection->send_queue.append_byte(' ');
  connection->send_queue.append_str(argument ? argument : "");
  connection->send_queue.append("\r\n");
  while (!connection->send_queue.empty()) {
    if (connection->Send(-1) < 0) {
      connection.reset();
      return nullptr;
    }
  }
  std::string line;
  if (!read_line(connection.get(), line) || reply_code(line) < 0 || reply_code(line) > 399) {
    connection.reset();
    return nullptr;
  }
  const char* length_text = line.c_str() + 4;
  char* end = nullptr;
  unsigned long long length = std::strtoull(length_text, &end, 10);
  if (end == length_text || length > 64u * 1024 * 1024) {
    connection.reset();
    return nullptr;
  }
  while (connection->recv_queue.count() < length) {
    if (connection->Receive(int(length - connection->recv_queue.count())) < 0) {
      connection.reset();
      return nullptr;
    }
    if (!connection->IsConnected() && connection->recv_queue.count() < length) {
      connection.reset();
      return nullptr;
    }
  }
  std::string body(size_t(length), '\0');
  connection->recv_queue.read(body.data(), uint32_t(length));
  return xml_ptr(xml_parse(body.c_str()));
}

sz_ptr mibdb_client::get_oid_path(const char* text) {
  if (!text) return nullptr;
  if (!local) {
    xml_ptr a = command("get", text);
    const char* p = xml_value_text(a.get(), "oid-path");
    return p ? sz_dup(p) : nullptr;
  }
  return mibdb_numeric_oid(database, text);
}

xml_ptr mibdb_client::get_paths(const char* text) {
  if (!text) return nullptr;
  if (!local) return command("getpaths", text);
  const char* rest = nullptr;
  const xml_obj* node = mibdb_resolve(database, text, &rest);
  const xml_obj* definition = mibdb_link(node);
  const char* named = xml_value_text(definition, "name");
  const char* module = definition ? xml_value_text(definition->parent, "name") : nullptr;
  sz_ptr oid = mibdb_numeric_oid(database, text);
  sz_ptr names = mibdb_name_path(database, text);
  if (!node || !named || !module || !oid || !names) return nullptr;
  xml_ptr out(xml_new());
  xml_add_value(out.get(), "oid-path", oid.get());
  xml_add_value(out.get(), "name-path", names.get());
  xml_add_value(out.get(), "index-part", rest ? rest : "");
  xml_add_value(out.get(), "unknown-part", "");
  xml_add_value(out.get(), "named", named);
  xml_add_value(out.get(), "mib", module);
  return out;
}

xml_ptr mibdb_client::describe(const char* text) {
  if (!text) return nullptr;
  if (!local) return command("get", text);
  xml_ptr out = get_paths(text);
  if (!out) return nullptr;
  const xml_obj* definition = mibdb_link(mibdb_resolve(database, text, nullptr));
  for (const char* name : {"access", "status", "description", "icon", "iskey"}) add_if(out.get(), definition, name);
  const char* error = nullptr;
  const xml_obj* type = mibdb_type_of_definition(database, definition, &error);
  if (type) xml_add_child_static_name(out.get(), "type", xml_clone(type));
  else xml_add_value(out.get(), "typeerror", error ? error : "resource not found");
  if (const xml_obj* index = xml_find_child(definition, "indexs"))
    xml_add_child_static_name(out.get(), "indexs", xml_clone(index));
  return out;
}

xml_ptr mibdb_client::get_type(const char* text) {
  if (!text) return nullptr;
  if (!local) return command("gettype", text);
  const char* dot = std::strchr(text, '.');
  if (!dot || dot - text > 127) return nullptr;
  std::string module_name = trimmed(std::string(text, size_t(dot - text)));
  std::string rest = dot + 1, member;
  size_t open = rest.find('[');
  std::string symbol = trimmed(rest.substr(0, open));
  if (open != std::string::npos) {
    size_t close = rest.find(']', open);
    member = trimmed(rest.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
  }
  if (module_name.empty() || symbol.empty()) return nullptr;
  const xml_obj* module = mibdb_find_module(database, module_name.c_str());
  const xml_obj* definition = mibdb_find_definition(database, module, symbol.c_str(), true);
  if (!definition) return nullptr;
  const char* error = nullptr;
  const xml_obj* type = nullptr;
  xml_ptr out(xml_new());
  if (member.empty()) {
    type = mibdb_type_of_definition(database, definition, &error);
    xml_add_value(out.get(), "named", symbol.c_str());
  } else {
    type = mibdb_type_of_member(database, module, definition, member.c_str(), &error);
    xml_add_value(out.get(), "named", (symbol + "[" + member + "]").c_str());
  }
  xml_add_value(out.get(), "mib", xml_get_text(definition->parent, "name", module_name.c_str()));
  add_if(out.get(), definition, "description");
  if (type) xml_add_child_static_name(out.get(), "type", xml_clone(type));
  else xml_add_value(out.get(), "typeerror", error ? error : "resource not found");
  return out;
}

xml_ptr mibdb_client::get_tree(const char* const* texts, int count) {
  if (!texts || count <= 0) return nullptr;
  if (!local) {
    std::string joined;
    for (int i = 0; i < count; ++i) {
      if (i) joined += ' ';
      joined += texts[i] ? texts[i] : "";
    }
    return command("tree", joined.c_str());
  }
  if (!database) return nullptr;
  xml_ptr out(xml_new());
  for (int i = 0; i < count; ++i)
    if (texts[i]) mibdb_tree_add(database, texts[i], out.get());
  mibdb_tree_decorate(out.get());
  return out;
}

mibdb_client* mibdb_service_client() { return service_client().load(std::memory_order_acquire); }
void mibdb_set_service_client(mibdb_client* client) { service_client().store(client, std::memory_order_release); }
