// The stand-in survey: address ranges, the ping sweep, neighbours, SNMP, TCP ports, the file.
#include "discoveryengine/survey_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/file_replace.h"
#include "base/memq.h"
#include "clients/dns.h"
#include "clients/snmp_query.h"
#include "clients/snmp_request.h"
#include "clients/snmp_v3_control.h"
#include <openssl/crypto.h>
#include "discoveryengine/engine_contract.h"
#include "platform/icmp.h"
#include "platform/ip_tables.h"
#include "platform/paths.h"
#include "platform/xml_dom.h"

namespace vhd {

namespace {

constexpr int in_flight = 32;

bool stopped(const SurveyParameters& b) { return b.stop && b.stop->is_set(); }

// The ranges to survey, host order: end 255.255.255.255 skipped, reversed ones turned round, each
// cut to a /16; without any, this host's interface subnets.
std::vector<AddressRange> survey_ranges(const SurveyParameters& b) {
  std::vector<AddressRange> in;
  if (b.first_range.start || b.first_range.end) in.push_back(b.first_range);
  for (const AddressRange& r : b.further_ranges) in.push_back(r);
  std::vector<AddressRange> out;
  for (const AddressRange& r : in) {
    if (r.end == 0xFFFFFFFFu || r.start == 0xFFFFFFFFu) continue;
    uint32_t s = ntohl(r.start), e = ntohl(r.end);
    if (s > e) std::swap(s, e);
    if (e - s >= survey_range_limit) e = s + survey_range_limit - 1;
    out.push_back({s, e});
  }
  if (out.empty()) {
    std::vector<platform::ipv4_interface> ifs;
    platform::ipv4_interfaces(ifs);
    for (const auto& i : ifs) {
      if ((i.address >> 24) == 127 || !i.address) continue;
      uint32_t mask = i.mask | 0xFFFF0000u;  // at most a /16
      const uint32_t net = i.address & mask;
      const uint32_t bcast = net | ~mask;
      if (bcast - net >= 2) out.push_back({net + 1, bcast - 1});
    }
  }
  return out;
}

std::string text_of(const typed_value& v) {
  if (v.type == tv_string && v.v.str) {
    std::string s(v.v.str, v.length);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
  if (typed_value_is_integer(v.type)) return std::to_string(typed_value_int(&v));
  return {};
}

bool port_open(uint32_t address, uint16_t port, uint32_t timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    open = ::poll(&p, 1, int(timeout_ms)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return open;
}

// Runs `work(i)` for 0..n-1 on up to 32 threads; stops handing out work once the run is stopped.
void in_parallel(size_t n, const SurveyParameters& b, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const size_t count = std::min<size_t>(n, in_flight);
  for (size_t t = 0; t < count; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < n && !stopped(b);) work(i);
    });
  for (std::thread& t : threads) t.join();
}

class survey_standin final : public survey_library {
 public:
  explicit survey_standin(survey_standin_options o) : options_(std::move(o)) {}

  int32_t StartAutodiscovery(SurveyParameters& b) override;

  std::optional<std::string> GetEvents(const std::string& folder, const std::string& file, bool flush) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = events_.find(folder + file);
    if (it == events_.end() || it->second.empty()) return std::nullopt;
    std::string text = "<changes>" + it->second + "</changes>";
    if (flush) events_.erase(it);
    return text;
  }
  int32_t GetLastDiscoveryError(const std::string& file, const std::string& folder) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = last_errors_.find(folder + file);
    return it == last_errors_.end() ? VHDE_NO_ERROR : it->second;
  }
  uint32_t CreateSnmpV3List() override {
    std::lock_guard<std::mutex> g(lock_);
    lists_[++last_list_];
    return last_list_;
  }
  bool AddSnmpV3Settings(uint32_t list, uint32_t flags, const std::string& user, const std::string& context,
                         const std::string& auth_pass, const std::string& priv_pass) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = lists_.find(list);
    if (it == lists_.end()) return false;
    it->second.push_back({flags, user, context, auth_pass, priv_pass});
    return true;
  }
  void DestroySnmpV3List(uint32_t list) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = lists_.find(list);
    if (it == lists_.end()) return;
    for (v3_entry& e : it->second) e.wipe();
    lists_.erase(it);
  }
  bool DecodeSnmpSettings(const std::string&, DecodedSnmpSettings&) override { return false; }

 private:
  bool ask_snmp(surveyed_node& n, const SurveyParameters& b, SurveyProgress& p, std::mutex& pl);
  void finish(const std::string& path, int32_t error) {
    std::lock_guard<std::mutex> g(lock_);
    last_errors_[path] = error;
  }

  struct v3_entry {
    uint32_t flags;
    std::string user, context, auth, priv;
    void wipe() {
      for (std::string* s : {&user, &context, &auth, &priv}) {
        if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
        s->clear();
      }
    }
  };
  std::vector<v3_entry> v3_copy(uint32_t list) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = lists_.find(list);
    return it == lists_.end() ? std::vector<v3_entry>() : it->second;
  }

  survey_standin_options options_;
  std::mutex lock_;  // guards events_, last_errors_, lists_ and last_list_
  std::map<uint32_t, std::vector<v3_entry>> lists_;
  uint32_t last_list_ = 0;
  std::map<std::string, std::string> events_;
  std::map<std::string, int32_t> last_errors_;
};

bool survey_standin::ask_snmp(surveyed_node& n, const SurveyParameters& b, SurveyProgress& p, std::mutex& pl) {
  const uint32_t wait_ms = uint32_t(b.snmp_timeout > 0 ? b.snmp_timeout : 2) * 1000;
  const uint32_t schedule[] = {wait_ms, 0};
  in_addr a{htonl(n.address)};
  char host[32];
  inet_ntop(AF_INET, &a, host, sizeof host);
  const std::string target = std::string(host) + ":" + std::to_string(options_.snmp_port);
  static const char* oids[] = {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.5.0",
                               "1.3.6.1.2.1.1.6.0", "1.3.6.1.2.1.1.4.0"};
  auto take = [&](snmp_request* r) {
    n.sys_descr = text_of(snmp_request_slot(r, 0)->value);
    n.sys_object_id = text_of(snmp_request_slot(r, 1)->value);
    n.sys_name = text_of(snmp_request_slot(r, 2)->value);
    n.sys_location = text_of(snmp_request_slot(r, 3)->value);
    n.sys_contact = text_of(snmp_request_slot(r, 4)->value);
  };
  auto ask_forwarding = [&](const std::function<void(snmp_request*)>& fill) {
    auto f = snmp_request_new();
    fill(f.get());
    snmp_request_add_oid(f.get(), "1.3.6.1.2.1.4.1.0");
    if (snmp_query_udp(target.c_str(), f.get(), schedule) == 0)
      n.forwarding = int(typed_value_int(&snmp_request_slot(f.get(), 0)->value));
    if (n.forwarding != 1 || stopped(b)) return;
    // ipAdEntNetMask: the entry's OID ends with the address, its value is the mask.
    auto w = snmp_request_new();
    fill(w.get());
    const std::string table = "1.3.6.1.2.1.4.20.1.3";
    snmp_request_add_oid(w.get(), table.c_str());
    snmp_walk_udp(target.c_str(), w.get(), schedule);
    for (int32_t i = 0; i < snmp_request_count(w.get()); ++i) {
      const char* oid = snmp_request_oid(w.get(), i);
      const snmp_value_slot* slot = snmp_request_slot(w.get(), i);
      if (!oid || !slot || slot->value.type != tv_uint32 || std::strncmp(oid, table.c_str(), table.size()) != 0 ||
          oid[table.size()] != '.')
        continue;
      in_addr a{};
      if (inet_pton(AF_INET, oid + table.size() + 1, &a) == 1) n.interfaces.push_back({ntohl(a.s_addr), slot->value.v.u32});
    }
  };
  for (int version : {1, 2}) {
    if (!(b.search_flags & (version == 1 ? VHDS_SEARCH_SNMP : VHDS_SEARCH_SNMPv2c))) continue;
    for (const auto& community : version == 1 ? b.communities : b.communities_v2c) {
      if (!community || stopped(b)) continue;
      auto r = snmp_request_new();
      r->community = *community;
      r->version = uint32_t(version - 1);
      for (const char* o : oids) snmp_request_add_oid(r.get(), o);
      {
        std::lock_guard<std::mutex> g(pl);
        ++p.snmp_sent;
      }
      if (snmp_query_udp(target.c_str(), r.get(), schedule) != 0) continue;
      {
        std::lock_guard<std::mutex> g(pl);
        ++p.snmp_received;
      }
      take(r.get());
      n.community = *community;
      n.snmp_version = version;
      ask_forwarding([&](snmp_request* f) {
        f->community = *community;
        f->version = uint32_t(version - 1);
      });
      return true;
    }
  }
  if (!(b.search_flags & VHDS_SEARCH_SNMPv3) || !b.v3_list) return false;
  std::vector<v3_entry> list = v3_copy(b.v3_list);
  bool found = false;
  for (v3_entry& e : list) {
    if (found || stopped(b)) {
      e.wipe();
      continue;
    }
    auto fill = [&e](snmp_request* r) {
      r->version = 2;
      r->v3.set_user(e.user.c_str());
      r->v3.set_context(e.context.c_str());
      const bool auth = e.flags & (1 | 2);
      r->v3.auth_method = !auth ? 2 : e.flags & 8 ? 1 : e.flags & 4 ? 0 : 2;
      r->v3.priv_method = !(e.flags & 2) ? 2 : e.flags & 512 ? 1 : e.flags & 16 ? 0 : 2;
      r->v3.set_auth_key(e.auth.c_str());
      r->v3.set_priv_key(e.priv.c_str());
      r->v3.auth_pass_is_key = (e.flags & 32) ? 1 : 0;
      r->v3.priv_pass_is_key = (e.flags & 64) ? 1 : 0;
    };
    auto r = snmp_request_new();
    fill(r.get());
    for (const char* o : oids) snmp_request_add_oid(r.get(), o);
    {
      std::lock_guard<std::mutex> g(pl);
      ++p.snmp_sent;
    }
    if (snmp_query_udp(target.c_str(), r.get(), schedule) == 0) {
      {
        std::lock_guard<std::mutex> g(pl);
        ++p.snmp_received;
      }
      take(r.get());
      n.snmp_version = 3;
      n.v3_user = e.user;
      n.v3_flags = e.flags;
      ask_forwarding(fill);
      found = true;
    }
    e.wipe();
  }
  return found;
}

int32_t survey_standin::StartAutodiscovery(SurveyParameters& b) {
  const std::string path = b.folder + b.file_name;
  SurveyProgress p;
  p.path = path;
  std::mutex pl;  // guards p's counters while the sweep threads count
  auto report = [&](const char* main, const std::string& sub) {
    SurveyProgress copy;
    {
      std::lock_guard<std::mutex> g(pl);
      p.main_status = main;
      p.sub_status = sub;
      copy = p;
    }
    if (b.progress) b.progress(copy);
  };
  const std::vector<AddressRange> ranges = survey_ranges(b);
  std::vector<uint32_t> addresses;
  for (const AddressRange& r : ranges)
    for (uint64_t a = r.start; a <= r.end; ++a) addresses.push_back(uint32_t(a));
  if (addresses.empty()) {
    finish(path, VHDE_ERROR);
    return VHDE_ERROR;
  }
  p.main_max = 4;
  p.subnets = int32_t(ranges.size());

  // 1. Ping.
  report("Pinging", std::to_string(addresses.size()) + " addresses");
  const uint32_t echo_ms = uint32_t(b.search_timeout > 0 ? b.search_timeout : 3) * 1000;
  std::vector<char> alive(addresses.size(), 0);
  in_parallel(addresses.size(), b, [&](size_t i) {
    platform::icmp_handle icmp;
    std::string why;
    if (icmp.open(why) != 0) return;
    {
      std::lock_guard<std::mutex> g(pl);
      ++p.icmp_sent;
    }
    platform::icmp_echo_reply reply;
    const char payload[32] = "kestrix discovery";
    // The wait goes in slices of at most 250 ms, each a new echo, so a stop is seen within one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(echo_ms);
    for (bool first = true; !stopped(b); first = false) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (!first) {
        std::lock_guard<std::mutex> g(pl);
        ++p.icmp_sent;
      }
      const auto sent = std::chrono::steady_clock::now();
      const uint32_t slice = uint32_t(std::min<int64_t>(left.count(), 250));
      if (icmp.send_echo(htonl(addresses[i]), payload, sizeof payload, slice, reply)) {
        if (reply.status == platform::IP_SUCCESS) {
          alive[i] = 1;
          std::lock_guard<std::mutex> g(pl);
          ++p.icmp_received;
        }
        break;
      }
      if (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(slice / 2)) break;  // not sendable
    }
  });
  if (stopped(b)) return VHDE_NO_ERROR;

  // 2. Neighbours with a link-layer address count as alive.
  std::map<uint32_t, std::string> macs;
  {
    std::ifstream arp(options_.neighbour_table);
    std::string line;
    std::getline(arp, line);
    while (std::getline(arp, line)) {
      std::istringstream f(line);
      std::string ip, hw, flags, mac;
      f >> ip >> hw >> flags >> mac;
      in_addr a{};
      if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || (std::strtoul(flags.c_str(), nullptr, 16) & 0x2) == 0 ||
          mac == "00:00:00:00:00:00")
        continue;
      macs[ntohl(a.s_addr)] = mac;
    }
  }
  std::vector<surveyed_node> found;
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto mac = macs.find(addresses[i]);
    if (!alive[i] && mac == macs.end()) continue;
    surveyed_node n;
    n.address = addresses[i];
    n.answered_ping = alive[i];
    if (mac != macs.end()) n.mac = mac->second;
    found.push_back(n);
  }
  {
    std::lock_guard<std::mutex> g(pl);
    p.nodes = int32_t(found.size());
    p.main_level = 1;
  }

  // 3. SNMP and TCP ports of every live host.
  report("Querying", std::to_string(found.size()) + " nodes");
  in_parallel(found.size(), b, [&](size_t i) {
    ask_snmp(found[i], b, p, pl);
    if (b.search_flags & VHDS_SEARCH_NR)
      dns_query_ptr(htonl(found[i].address), found[i].fqdn, options_.dns_port,
                    options_.resolv_conf.empty() ? nullptr : options_.resolv_conf.c_str());
    for (uint16_t port : options_.tcp_ports) {
      if (stopped(b)) return;
      if (port_open(found[i].address, port, options_.connect_timeout_ms)) found[i].open_ports.push_back(port);
    }
  });
  if (stopped(b)) return VHDE_NO_ERROR;
  {
    std::lock_guard<std::mutex> g(pl);
    p.main_level = 3;
    p.routers = 0;
    for (const surveyed_node& n : found)
      if (node_class(n).first == "router") ++p.routers;
  }

  // 4. The document, merged with the file's, written whole.
  std::string native;
  std::string old;
  if (platform::native_path(path, native) == 0) {
    std::ifstream in(native, std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      old = all.str();
      platform::xml_dom_document check;
      if (!old.empty() && !check.load_text(old)) {
        finish(path, VHDE_ERROR_OPEN_TOPOLOGY);  // never overwrite what cannot be read
        return VHDE_ERROR_OPEN_TOPOLOGY;
      }
    }
  }
  std::vector<int> added;
  const std::string text = build_topology(old, found, ranges, uint64_t(::time(nullptr)), &added);
  if (stopped(b)) return VHDE_NO_ERROR;
  MemQ bytes;
  bytes.append(text);
  if (!file_replace(path, bytes, true)) {
    finish(path, VHDE_ERROR_WRITE_TOPOLOGY);
    return VHDE_ERROR_WRITE_TOPOLOGY;
  }
  if ((b.change_flags & VHDC_CHANGE_ADD_NODE) && !added.empty()) {
    std::lock_guard<std::mutex> g(lock_);
    for (int id : added) events_[path] += "<change kind=\"addnode\" id=\"" + std::to_string(id) + "\"/>";
  }
  b.topology = text;
  {
    std::lock_guard<std::mutex> g(pl);
    p.main_level = p.main_max;
  }
  report("Complete", "");
  finish(path, VHDE_NO_ERROR);
  return VHDE_NO_ERROR;
}

}  // namespace

std::unique_ptr<survey_library> make_survey_standin(survey_standin_options options) {
  static std::once_flag v3_hooks;
  std::call_once(v3_hooks, snmp_v3_install);
  return std::make_unique<survey_standin>(std::move(options));
}

}  // namespace vhd
