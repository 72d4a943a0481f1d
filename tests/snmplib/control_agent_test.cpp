// The control object against Debian's snmpd and snmptrapd on loopback, and against silent or scripted
// UDP peers: blocking and asynchronous queries, walks, bulk gets, sets, traps, SNMPv3 discovery shared
// by one session handle, retries and their timing, late replies, Cancel, and destruction in flight.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/message_queue.h"
#include "snmp_test_util.h"
#include "snmpd_fixture.h"
#include "snmplib/request_objects.h"
#include "snmplib/snmp_control.h"

using namespace snmplib;
using platform::S_OK;
using clk = std::chrono::steady_clock;

namespace {

constexpr const char* kSysName = "1.3.6.1.2.1.1.5.0";
constexpr const char* kSysContact = "1.3.6.1.2.1.1.4.0";
constexpr const char* kIfTable = "1.3.6.1.2.1.2.2";

// Positive when b is the later point. The cast cuts fractions towards zero, so 249.9 ms counts as
// 249 and a lower bound checked with this function is never met by rounding up.
int64_t ms_between(clk::time_point a, clk::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// What a delivery showed.
struct Delivery {
  // The thread that ran the callback. Tests compare it with their own id to show that replies are
  // delivered on the thread that queries or waits, not on a background one.
  std::thread::id thread;
  clk::time_point at;
  int32_t error = 0;
  int32_t request_id = 0;
  bool walk_complete = false;
  std::vector<std::pair<std::string, std::string>> bindings;
};

// A callback object that records every delivery; it can stop a walk after a number of them.
class Recorder final : public ISNMPReply, public _ISNMPEvents {
  // The tests wrap a new Recorder with adopt, so the reference it starts with belongs to that
  // ref_ptr and nothing adds a second one for it.
  SNMPLIB_REFCOUNTED

 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    // Both interface bases derive from IUnknown, so the cast must name one of them. Answering
    // IUnknown through ISNMPReply every time keeps the object's identity pointer the same for all
    // callers.
    if (iid == IID_IUnknown || iid == ISNMPReply::iid) {
      *out = static_cast<ISNMPReply*>(this);
    } else if (iid == _ISNMPEvents::iid) {
      *out = static_cast<_ISNMPEvents*>(this);
    } else {
      *out = nullptr;
      return platform::E_NOINTERFACE;
    }
    // The successful branches share this count, which the caller must release. The refusal has
    // already returned with a null pointer and takes no reference.
    AddRef();
    return S_OK;
  }
  // Copies everything the tests look at into plain values, so a record stays valid whatever later
  // becomes of the request or its binding list. It runs inside the control's delivery, and the
  // vector has no lock, so a Recorder must be fed by one thread only.
  HRESULT Reply(ISNMPRequest* r) override {
    Delivery d;
    d.thread = std::this_thread::get_id();
    d.at = clk::now();
    r->get_ErrorNumber(&d.error);
    r->get_RequestID(&d.request_id);
    r->get_WalkComplete(&d.walk_complete);
    IOIDs* raw = nullptr;
    r->get_OIDs(&raw);
    // get_OIDs hands out a counted reference; adopt takes it over without adding another, so it is
    // released at the end of the callback. Item below is handled the same way for each binding.
    auto oids = ref_ptr<IOIDs>::adopt(raw);
    int32_t n = 0;
    oids->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      IOID* o = nullptr;
      oids->Item(i, &o);
      auto oid = ref_ptr<IOID>::adopt(o);
      std::string name, value;
      oid->get_OID(&name);
      oid->get_Value(&value);
      d.bindings.emplace_back(name, value);
    }
    seen.push_back(d);
    // The delivery just stored is already counted: with cancel_after at 3 the flag is set inside
    // the third callback and the walk ends with exactly three records. Zero, the default, never
    // stops a walk.
    if (cancel_after > 0 && int(seen.size()) >= cancel_after) r->put_CancelWalk(true);
    return S_OK;
  }
  ~Recorder() override = default;

  std::vector<Delivery> seen;
  int cancel_after = 0;
};

ref_ptr<ISNMP> new_control() { return create<ISNMP>(CLSID_SNMP); }

// Builds a request to loopback with the community "public"; tests change single properties
// afterwards. Without a recorder no callback object is set. The list from get_OIDs is the
// request's own, so adding to it changes the request itself.
ref_ptr<ISNMPRequest> new_request(uint16_t port, int16_t version, int32_t query, const std::vector<std::string>& oids,
                                  Recorder* recorder, bool multithreaded = false) {
  auto r = create<ISNMPRequest>(CLSID_SNMPRequest);
  r->put_IPAddress("127.0.0.1");
  r->put_TargetPort(port);
  r->put_SNMPVersion(version);
  r->put_Community("public");
  r->put_QueryType(query);
  r->put_Multithreaded(multithreaded);
  if (recorder) r->putref_CallbackObject(static_cast<ISNMPReply*>(recorder));
  IOIDs* raw = nullptr;
  r->get_OIDs(&raw);
  auto list = ref_ptr<IOIDs>::adopt(raw);
  for (const auto& o : oids) list->Add(o);
  return r;
}

// Query answers S_OK even when it refuses a request, so the outcome is in the flag, which is
// returned, and the reason is read with response_error. The true argument lays the request over
// the control's defaults.
bool query(ISNMP* control, ISNMPRequest* r) {
  bool ok = false;
  EXPECT_EQ(control->Query(r, true, &ok), S_OK);
  return ok;
}

// Reads the error number of the control's last response, which is where a refused query leaves its
// reason. The result stays -1 when there is no response object, so that case cannot pass for error
// 0.
int32_t response_error(ISNMP* control) {
  ISNMPRequest* raw = nullptr;
  control->get_Response(&raw);
  auto r = ref_ptr<ISNMPRequest>::adopt(raw);
  int32_t e = -1;
  if (r) r->get_ErrorNumber(&e);
  return e;
}

class SnmpControl : public snmp_test::Snmpd {
 protected:
  // Adds a community that may write, for loopback only. The set test needs it next to "public",
  // through which a set must fail.
  std::string extra_config() override { return "rwcommunity private 127.0.0.1\n"; }
};

TEST_F(SnmpControl, BlockingQueryReturnsAfterDeliveryAsyncOneWhileWaiting) {
  auto control = new_control();
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  auto r = new_request(port_, 2, eqtGet, {kSysName}, rec.get());
  ASSERT_TRUE(query(control.get(), r.get()));
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(rec->seen[0].error, 0);
  ASSERT_EQ(rec->seen[0].bindings.size(), 1u);
  EXPECT_EQ(rec->seen[0].bindings[0], std::make_pair(std::string(kSysName), snmp_test::host_name()));
  int32_t outstanding = -1;
  control->get_OutstandingQueries(&outstanding);
  EXPECT_EQ(outstanding, 0);

  // Multithreaded: returns at once, delivers only while the thread dispatches.
  auto a = new_request(port_, 2, eqtGet, {kSysName}, rec.get(), true);
  // Read before the queries so that the wait below can look for two more than this, whatever the
  // counter held. It counts messages still queued, so it only serves while this thread does not
  // dispatch.
  const int32_t posted = posted_datagram_count().load();
  ASSERT_TRUE(query(control.get(), a.get()));
  // The same request object goes out a second time while its first query is still open. Each query
  // counts separately and gets its own request id, which the last check of this block compares.
  ASSERT_TRUE(query(control.get(), a.get()));
  control->get_OutstandingQueries(&outstanding);
  EXPECT_EQ(outstanding, 2);
  // Both answers have come and wait as messages: none is delivered before the thread dispatches.
  const auto answered_by = clk::now() + std::chrono::seconds(60);
  // Sleeping does not dispatch messages, so the replies pile up in this thread's queue. The 60
  // seconds are only a ceiling for a slow machine; normally the loop ends as soon as both replies
  // are in.
  while (posted_datagram_count().load() < posted + 2 && clk::now() < answered_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(posted_datagram_count().load(), posted + 2);
  EXPECT_EQ(rec->seen.size(), 1u);
  // Dispatches the two queued replies on this thread. Together with the delivery of the blocking
  // query that makes three records, at indexes 0 to 2.
  control->WaitForAllRequests(0, 0);
  ASSERT_EQ(rec->seen.size(), 3u);
  EXPECT_EQ(rec->seen[2].thread, std::this_thread::get_id());
  EXPECT_NE(rec->seen[1].request_id, rec->seen[2].request_id);

  // Without a callback object the event sinks hear it; Query with no request uses the defaults.
  auto sink = ref_ptr<Recorder>::adopt(new Recorder);
  auto point = query<IConnectionPoint>(control.get());
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<ISNMPReply*>(sink.get()), &cookie), S_OK);
  ISNMPRequest* raw = nullptr;
  control->get_DefaultInfo(&raw);
  // This is the control's live defaults object, not a copy: what is put into it here is what the
  // Query call without a request sends.
  auto defaults = ref_ptr<ISNMPRequest>::adopt(raw);
  defaults->put_IPAddress("127.0.0.1");
  defaults->put_TargetPort(port_);
  defaults->put_SNMPVersion(2);
  defaults->put_Community("public");
  // Makes the query below block, so the sink can be checked right after it without waiting for
  // messages.
  defaults->put_Multithreaded(false);
  IOIDs* list = nullptr;
  defaults->get_OIDs(&list);
  list->Add(kSysName);
  list->Release();
  bool ok = false;
  ASSERT_EQ(control->Query(&ok), S_OK);
  EXPECT_TRUE(ok);
  ASSERT_EQ(sink->seen.size(), 1u);
  EXPECT_EQ(sink->seen[0].bindings[0].second, snmp_test::host_name());

  // A request given without the second argument is laid over the defaults (community, address).
  auto partial = create<ISNMPRequest>(CLSID_SNMPRequest);
  partial->put_TargetPort(port_);
  partial->put_Multithreaded(false);
  partial->get_OIDs(&list);
  // The defaults hold an OID of their own by now. The first binding of the reply must nevertheless
  // be the one added here, which shows that the request's list takes precedence when the two are
  // merged.
  list->Add("1.3.6.1.2.1.1.1.0");
  list->Release();
  ok = false;
  ASSERT_EQ(control->Query(partial.get(), &ok), S_OK);
  EXPECT_TRUE(ok);
  ASSERT_EQ(sink->seen.size(), 2u);
  EXPECT_EQ(sink->seen[1].error, 0);
  EXPECT_EQ(sink->seen[1].bindings.at(0).first, "1.3.6.1.2.1.1.1.0");
  // Without the prefill the same request has no address.
  EXPECT_EQ(control->Query(partial.get(), false, &ok), S_OK);
  EXPECT_FALSE(ok);
  EXPECT_EQ(response_error(control.get()), 487);

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // The cookie was used up by the first Unadvise. The value is COM's CONNECT_E_NOCONNECTION, cast
  // because HRESULT is signed and the literal does not fit a signed 32-bit number.
  EXPECT_EQ(point->Unadvise(cookie), int32_t(0x80040200u));
}

TEST_F(SnmpControl, WalkOfIfTableMatchesSnmpwalkAndCancelWalkStopsIt) {
  std::vector<std::string> expected;
  for (const auto& line : snmp_test::lines(kx_test::run_capture(
           {"snmpwalk", "-v2c", "-c", "public", "-On", "127.0.0.1:" + std::to_string(port_), kIfTable}))) {
    // Takes the OID out of a line such as ".1.3.6 = ...": the space is at index 6, so substr(1, 5)
    // gives "1.3.6" without the leading dot. Lines that do not start with a dot, such as the rest
    // of a value that spans lines, are passed over.
    if (line.size() > 1 && line[0] == '.') expected.push_back(line.substr(1, line.find(' ') - 1));
  }
  // Guards the comparisons below: with an empty list from snmpwalk the loop over the expected rows
  // would check nothing.
  ASSERT_GT(expected.size(), 5u);

  auto control = new_control();
  for (int16_t version : {1, 2}) {
    auto rec = ref_ptr<Recorder>::adopt(new Recorder);
    auto walk = new_request(port_, version, eqtWalk, {kIfTable}, rec.get());
    ASSERT_TRUE(query(control.get(), walk.get()));
    ASSERT_EQ(rec->seen.size(), expected.size() + 1) << version;  // the last reply is past the table
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(rec->seen[i].bindings.at(0).first, expected[i]);
      EXPECT_FALSE(rec->seen[i].walk_complete);
    }
    EXPECT_TRUE(rec->seen.back().walk_complete);
    // rfind with position 0 can match only at the start of the string, so it returns 0 for an OID
    // inside the table and npos otherwise. The last binding must lie outside.
    EXPECT_NE(rec->seen.back().bindings.at(0).first.rfind(std::string(kIfTable) + ".", 0), 0u);
  }
  // Asynchronous: the walk counts as one outstanding query until its last row.
  auto async = ref_ptr<Recorder>::adopt(new Recorder);
  auto awalk = new_request(port_, 2, eqtWalk, {kIfTable}, async.get(), true);
  ASSERT_TRUE(query(control.get(), awalk.get()));
  // Each row is fetched by a further request sent while this thread dispatches, so the wait has to
  // last through the whole chain and not just the first reply.
  control->WaitForAllRequests(0, 5000);
  ASSERT_EQ(async->seen.size(), expected.size() + 1);
  EXPECT_TRUE(async->seen.back().walk_complete);

  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  rec->cancel_after = 3;
  auto walk = new_request(port_, 2, eqtWalk, {kIfTable}, rec.get());
  ASSERT_TRUE(query(control.get(), walk.get()));
  EXPECT_EQ(rec->seen.size(), 3u);
  // Gives a request sent by mistake after the cancel 300 ms to bring a fourth delivery; the count
  // must still be three afterwards.
  control->WaitForAllRequests(0, 300);
  EXPECT_EQ(rec->seen.size(), 3u);

  // The system group's walk does not run on into snmp (1.3.6.1.2.1.11).
  auto sys = ref_ptr<Recorder>::adopt(new Recorder);
  auto w = new_request(port_, 2, eqtWalk, {"1.3.6.1.2.1.1"}, sys.get());
  ASSERT_TRUE(query(control.get(), w.get()));
  ASSERT_GT(sys->seen.size(), 2u);
  // The trailing dot matters: "1.3.6.1.2.1.11.1.0" begins with the text "1.3.6.1.2.1.1" though it
  // belongs to another group. Only with the dot does a prefix comparison of strings respect the
  // OID's components.
  EXPECT_EQ(sys->seen.back().bindings.at(0).first.rfind("1.3.6.1.2.1.1.", 0), std::string::npos);

  // A walk of two OIDs is refused.
  auto two = new_request(port_, 2, eqtWalk, {kIfTable, kSysName}, sys.get());
  EXPECT_FALSE(query(control.get(), two.get()));
  EXPECT_EQ(response_error(control.get()), SNMP_ERR_WALK_ONE_OID);
}

TEST_F(SnmpControl, GetBulkSetAndMissingTarget) {
  auto control = new_control();
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  auto bulk = new_request(port_, 2, eqtGetBulk, {"1.3.6.1.2.1.1"}, rec.get());
  // One OID with four repetitions gives 1 x 4 = 4 bindings in a single reply. The request names
  // the group itself, so the first binding is its first successor, 1.3.6.1.2.1.1.1.0.
  bulk->put_MaxReps(4);
  ASSERT_TRUE(query(control.get(), bulk.get()));
  ASSERT_EQ(rec->seen.size(), 1u);
  ASSERT_EQ(rec->seen[0].bindings.size(), 4u);
  EXPECT_EQ(rec->seen[0].bindings[0].first, "1.3.6.1.2.1.1.1.0");

  // The process id makes the value differ between runs, so a value left from an earlier one is
  // unlikely to pass for this set.
  const std::string contact = "kx-" + std::to_string(getpid()) + "@example.org";
  auto set = new_request(port_, 2, eqtSet, {}, rec.get());
  set->put_Community("private");
  IOIDs* raw = nullptr;
  set->get_OIDs(&raw);
  raw->Add(kSysContact, contact, OID_TYPE_STRING);
  raw->Release();
  ASSERT_TRUE(query(control.get(), set.get()));
  ASSERT_EQ(rec->seen.size(), 2u);
  EXPECT_EQ(rec->seen[1].error, 0);
  // Reads the value back with a separate client, so the check does not rest on the library's own
  // decoding. The output may be quoted and ends in a newline; the lines below strip both before
  // comparing.
  std::string got = kx_test::run_capture(
      {"snmpget", "-v2c", "-c", "public", "-Oqv", "127.0.0.1:" + std::to_string(port_), kSysContact});
  while (!got.empty() && (got.back() == '\n' || got.back() == '"')) got.pop_back();
  if (!got.empty() && got.front() == '"') got.erase(0, 1);
  EXPECT_EQ(got, contact);

  // A set through the read-only community answers an error status.
  auto refused = new_request(port_, 2, eqtSet, {}, rec.get());
  refused->get_OIDs(&raw);
  raw->Add(kSysContact, "x", OID_TYPE_STRING);
  raw->Release();
  ASSERT_TRUE(query(control.get(), refused.get()));
  // Query succeeded because the agent did answer; its refusal arrives as the delivery's error.
  // Statuses from the agent are reported above SNMP_ERROR_BASE, so the check holds whichever
  // status the agent picks.
  EXPECT_GT(rec->seen.back().error, SNMP_ERROR_BASE);

  auto nowhere = new_request(port_, 2, eqtGet, {kSysName}, rec.get());
  // Undoes the address set by new_request. The query does fall back on the defaults, but this
  // control's defaults were given no address either, so it fails with 487.
  nowhere->put_IPAddress("");
  EXPECT_FALSE(query(control.get(), nowhere.get()));
  EXPECT_EQ(response_error(control.get()), 487);
  auto no_session = new_request(port_, 3, eqtGet, {kSysName}, rec.get());
  EXPECT_FALSE(query(control.get(), no_session.get()));
  EXPECT_EQ(response_error(control.get()), SNMP_ERR_NO_SESSION);
}

// A UDP relay in front of the agent that counts what the client sends.
class CountingRelay {
 public:
  // Clients talk to the front socket and the agent to the back one, so the socket a datagram
  // arrives on tells its direction. The thread starts last, once both sockets and the port are
  // set, because run uses the sockets at once.
  explicit CountingRelay(uint16_t agent_port) : agent_port_(agent_port) {
    front_ = bound();
    back_ = bound();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~CountingRelay() {
    // The thread must have ended before the sockets are closed, or it would poll descriptors that
    // are gone or already reused. Its poll lasts at most 20 ms, so the join is short.
    stop_ = true;
    thread_.join();
    close(front_);
    close(back_);
  }
  // Counts only datagrams from the client towards the agent, retries included; replies are not
  // counted. The lock is needed because the relay's thread writes the number while the test reads
  // it.
  int sent() {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
  }
  uint16_t port = 0;

 private:
  // The port is left at 0, so the system picks a free one for each socket; the constructor then
  // asks for the front one's number.
  static int bound() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
  }
  void run() {
    // Holds the sender of the latest request, and every reply from the agent goes there. The relay
    // therefore serves one client socket at a time.
    sockaddr_in client{};
    std::vector<uint8_t> buf(65535);
    while (!stop_) {
      pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      // A time-out or an error goes back to the loop condition, which is how a quiet relay notices
      // stop_.
      if (poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        socklen_t len = sizeof client;
        ssize_t n = recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client), &len);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(agent_port_);
        if (n > 0) sendto(back_, buf.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // The thread that counts a request also passes back its reply, and does so later. Once the
        // client has the reply, sent() already includes the request, so the tests can compare
        // exact numbers without waiting.
        std::lock_guard<std::mutex> hold(lock_);
        ++sent_;
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = recv(back_, buf.data(), buf.size(), 0);
        if (n > 0) sendto(front_, buf.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      }
    }
  }
  uint16_t agent_port_;
  int front_ = -1, back_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  int sent_ = 0;
  std::thread thread_;
};

// Derives the security level from the user's protocols, testing privacy first because it implies
// authentication: SHA with AES gives authPriv, authentication alone authNoPriv, and neither
// noAuthNoPriv.
ref_ptr<IV3SessionHandle> user_handle(const snmp_test::User& u) {
  auto h = create<IV3SessionHandle>(CLSID_V3SessionHandle);
  h->put_Username(u.name);
  h->put_AuthType(u.auth);
  h->put_AuthPassword(u.auth_password);
  h->put_PrivacyType(u.priv);
  h->put_PrivacyPassword(u.priv_password);
  h->put_SecurityFlag(u.priv != Priv_None ? authPriv : u.auth != Auth_None ? authNoPriv : noAuthNoPriv);
  return h;
}

TEST_F(SnmpControl, V3RequestsOnOneHandleShareDiscovery) {
  auto control = new_control();
  for (const auto& u : snmp_test::kUsers) {
    // A new relay and a new handle for each user: the count starts at zero and nothing discovered
    // for the previous user can be reused.
    CountingRelay relay(port_);
    auto handle = user_handle(u);
    auto rec = ref_ptr<Recorder>::adopt(new Recorder);
    auto first = new_request(relay.port, 3, eqtGet, {kSysName}, rec.get());
    first->putref_SessionHandle(handle.get());
    ASSERT_TRUE(query(control.get(), first.get())) << u.name;
    ASSERT_EQ(rec->seen.size(), 1u) << u.name;
    EXPECT_EQ(rec->seen[0].error, 0) << u.name;
    ASSERT_EQ(rec->seen[0].bindings.size(), 1u) << u.name;
    EXPECT_EQ(rec->seen[0].bindings[0].second, snmp_test::host_name()) << u.name;
    int32_t state = -1;
    handle->get_SessionState(&state);
    EXPECT_EQ(state, StateDiscoveryComplete);
    const int discovery = relay.sent();
    // The number includes the request itself. Without authentication that is one discovery probe
    // and the request, 2 in all; an authenticated user needs one more exchange to learn the
    // engine's time, which makes 3. The second request must then bring the total to 4 or 3.
    EXPECT_EQ(discovery, u.auth != Auth_None ? 3 : 2) << u.name;

    auto second = new_request(relay.port, 3, eqtGet, {"1.3.6.1.2.1.1.1.0"}, rec.get());
    second->putref_SessionHandle(handle.get());
    ASSERT_TRUE(query(control.get(), second.get()));
    ASSERT_EQ(rec->seen.size(), 2u);
    EXPECT_EQ(rec->seen[1].error, 0);
    EXPECT_EQ(relay.sent(), discovery + 1) << u.name;  // no second discovery exchange
  }
}

TEST_F(SnmpControl, V3WalkStartsAfterDiscovery) {
  auto control = new_control();
  auto handle = user_handle(snmp_test::kUsers[3]);  // SHA + AES
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  auto walk = new_request(port_, 3, eqtWalk, {"1.3.6.1.2.1.1"}, rec.get());
  walk->putref_SessionHandle(handle.get());
  ASSERT_TRUE(query(control.get(), walk.get()));
  ASSERT_GT(rec->seen.size(), 3u);
  EXPECT_EQ(rec->seen[0].bindings.at(0).first, "1.3.6.1.2.1.1.1.0");
  // Leaves out the last reply, which lies past the group and is checked on its own. Writing i + 1
  // < size instead of i < size - 1 also avoids wrapping round when the vector is empty.
  for (size_t i = 0; i + 1 < rec->seen.size(); ++i) {
    EXPECT_EQ(rec->seen[i].error, 0);
    EXPECT_EQ(rec->seen[i].bindings.at(0).first.rfind("1.3.6.1.2.1.1.", 0), 0u);
    EXPECT_FALSE(rec->seen[i].walk_complete);
  }
  EXPECT_TRUE(rec->seen.back().walk_complete);
  int32_t n = -1;
  control->get_OutstandingQueries(&n);
  // The discovery exchange and the walk's steps must all be off the books when the blocking query
  // returns.
  EXPECT_EQ(n, 0);
}

TEST_F(SnmpControl, V3KeyEqualToItsPasswordIsDerivedAfresh) {
  auto control = new_control();
  const auto& u = snmp_test::kUsers[0];  // MD5 + DES
  auto handle = user_handle(u);
  // Puts the plain passwords where the derived keys belong. The agent accepts the request only
  // with proper keys, so a good reply, and an AuthKey that has changed afterwards, show that the
  // handle did not use these values as they stood.
  handle->put_AuthKey(u.auth_password);
  handle->put_PrivacyKey(u.priv_password);
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  auto r = new_request(port_, 3, eqtGet, {kSysName}, rec.get());
  r->putref_SessionHandle(handle.get());
  ASSERT_TRUE(query(control.get(), r.get()));
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].error, 0);
  ASSERT_EQ(rec->seen[0].bindings.size(), 1u);
  EXPECT_EQ(rec->seen[0].bindings[0].second, snmp_test::host_name());
  std::string key;
  handle->get_AuthKey(&key);
  EXPECT_NE(key, u.auth_password);
}

// A peer that receives and answers only what the test tells it to.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~ScriptedPeer() { close(fd); }
  // The next datagram within timeout_ms (empty when none), with its sender and arrival time.
  std::vector<uint8_t> receive(int timeout_ms, clk::time_point* at = nullptr) {
    pollfd p{fd, POLLIN, 0};
    // Anything but one ready descriptor, be it a time-out or an error, gives an empty vector,
    // which callers take as no datagram.
    if (poll(&p, 1, timeout_ms) != 1) return {};
    std::vector<uint8_t> buf(65535);
    socklen_t len = sizeof from;
    // Each receive overwrites from, and the answer functions send to it, so a reply goes to the
    // sender of the last datagram read, whichever request is being answered.
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Taken when this thread reads the datagram, which may be later than its arrival but not
    // earlier. That suits lower bounds on the time between sends.
    if (at) *at = clk::now();
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
  }
  // Answers a community request with itself turned into a response.
  void answer(std::vector<uint8_t> request) {
    // Changes the first byte that equals a request tag and leaves all else, so lengths and request
    // id stay valid and nothing is encoded again. This works for the short requests used here,
    // where no byte of the version, community or lengths before the tag has such a value.
    for (size_t i = 0; i + 1 < request.size(); ++i) {
      if (request[i] == PDU_GET || request[i] == PDU_GETNEXT) {
        request[i] = PDU_RESPONSE;
        break;
      }
    }
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
  // Answers a community request with one binding of the peer's choosing.
  void answer_with(const std::vector<uint8_t>& request, const std::string& oid, const std::string& value,
                   uint8_t type) {
    auto reply = snmp_test::new_request(eqtGet, {});
    // The version field of the message holds 1 for SNMPv2c; 0 would be v1.
    reply->Version.SetValue("1", OID_TYPE_INTEGER);
    reply->SetCommunity("public");
    // The control matches replies to requests by this number, so it is copied from the request
    // being answered.
    reply->RequestID = int32_t(PeekRequestKey(request.data(), int32_t(request.size())));
    auto* b = new CVarBind;
    b->SetOID(oid);
    b->SetValue(value, type);
    reply->Pdu.AddVarBind(b);
    // Must be set before RefreshMessage, which encodes the message that is sent. If encoding fails
    // nothing goes out, and the client sees a silent peer.
    reply->Pdu.tag = PDU_RESPONSE;
    if (!reply->RefreshMessage()) return;
    sendto(fd, reply->Message->GetData(), size_t(reply->Message->GetLength()), 0,
           reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
  int fd = -1;
  uint16_t port = 0;
  sockaddr_in from{};
};

TEST(SnmpControlPeer, WalkEndsOnTheAskedOidAgainAndOnEndOfMibView) {
  const std::string root = "1.3.6.1.4.1.99";
  // Both cases stay inside the walked subtree, so leaving it cannot be what ends the walk. After
  // the first reply the walk asks from root.1: getting root.1 again means no progress and would
  // repeat for ever, while root.2 would be a normal next row but for its type.
  struct Case {
    const char* name;
    std::string second_oid;
    uint8_t second_type;
  } cases[] = {
      {"same OID as asked", root + ".1", OID_TYPE_STRING},
      {"endOfMibView", root + ".2", OID_TYPE_ENDOFMIBVIEW},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    auto control = new_control();
    auto rec = ref_ptr<Recorder>::adopt(new Recorder);
    // The blocking query holds the test's thread, so the peer has to answer from another one.
    std::thread agent([&] {
      auto first = peer.receive(3000);
      if (first.empty()) return;
      peer.answer_with(first, root + ".1", "a", OID_TYPE_STRING);
      auto second = peer.receive(3000);
      if (second.empty()) return;
      peer.answer_with(second, c.second_oid, "", c.second_type);
      peer.receive(300);  // nothing more may come
    });
    auto walk = new_request(peer.port, 2, eqtWalk, {root}, rec.get());
    EXPECT_TRUE(query(control.get(), walk.get())) << c.name;
    agent.join();
    ASSERT_EQ(rec->seen.size(), 2u) << c.name;
    EXPECT_FALSE(rec->seen[0].walk_complete) << c.name;
    EXPECT_TRUE(rec->seen[1].walk_complete) << c.name;
  }
}

TEST(SnmpControlPeer, SilentAgentRetriesOnScheduleAndLateRepliesAreDropped) {
  ScriptedPeer peer;
  auto control = new_control();
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  auto r = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get(), true);
  r->put_Timeout(200);
  r->put_Retries(2);
  // The peer listens on its own thread, from before the first send, while this one dispatches.
  std::vector<clk::time_point> sends;
  std::vector<uint32_t> ids;
  std::thread listener([&] {
    for (int i = 0; i < 3; ++i) {
      clk::time_point at;
      auto d = peer.receive(60000, &at);
      if (d.empty()) return;
      // The vectors have no lock: the listener alone writes them, and the test reads them only
      // after join.
      sends.push_back(at);
      ids.push_back(PeekRequestKey(d.data(), int32_t(d.size())));
    }
  });
  // Datagrams queue on the peer's socket however late its thread comes to them.
  const clk::time_point origin = clk::now();
  EXPECT_TRUE(query(control.get(), r.get()));
  control->WaitForAllRequests(0, 60000);
  listener.join();
  ASSERT_EQ(sends.size(), 3u);
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].error, SNMP_ERR_TIMEOUT);
  // Time-outs 200, 300 and 450 ms, each timer 50 ms longer: sends at 0, 250 and 600 ms, the time-out
  // at 1100 ms. Timers never fire early, so the lower bounds are exact from before the first send;
  // the upper ones only catch a schedule of seconds instead of milliseconds.
  const clk::time_point events[] = {sends[1], sends[2], rec->seen[0].at};
  // Each time-out is 1.5 times the one before. With 50 ms added the waits are 250, 350 and 500 ms,
  // and their running sums are 250, 600 and 1100.
  const int64_t want[] = {250, 600, 1100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(ms_between(origin, events[i]), want[i]) << i;
    EXPECT_LT(ms_between(sends[0], events[i]), want[i] + 30000) << i;
  }
  // Every send carries a new request id. That is what lets the control tell a late reply to an
  // earlier send from a reply to the current one, as the next part checks.
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);

  // A reply to the first send that arrives after the retry is dropped; a retry's reply counts. The
  // peer answers the first send only once the retry has come, then the retry and every later send
  // (a thread that came late to the retry's reply leaves a later retry to answer): whichever reply
  // the request took, it is one to a send after the first.
  rec->seen.clear();
  auto again = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get(), true);
  again->put_Timeout(150);
  again->put_Retries(6);
  ASSERT_TRUE(query(control.get(), again.get()));
  std::atomic<bool> finished{false};
  std::vector<uint32_t> later_ids;
  uint32_t first_id = 0;
  std::thread script([&] {
    const std::vector<uint8_t> first = peer.receive(60000);
    std::vector<uint8_t> next = peer.receive(60000);
    if (first.empty() || next.empty()) return;
    first_id = PeekRequestKey(first.data(), int32_t(first.size()));
    peer.answer(first);
    while (!next.empty()) {
      later_ids.push_back(PeekRequestKey(next.data(), int32_t(next.size())));
      peer.answer(next);
      // Waits in slices of 10 ms so that the thread sees finished soon after it is set. A datagram
      // already queued at that moment is still answered; the outer loop ends when a receive comes
      // back empty.
      do next = peer.receive(10);
      while (next.empty() && !finished);
    }
  });
  control->WaitForAllRequests(0, 60000);
  // Must come after the wait and before the join: set earlier, it could stop the peer before its
  // answer is taken, and without it the script would poll for ever.
  finished = true;
  script.join();
  ASSERT_FALSE(later_ids.empty()) << "no retry came";
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].error, 0);
  EXPECT_NE(uint32_t(rec->seen[0].request_id), first_id) << "the late reply to the first send was taken";
  EXPECT_NE(std::find(later_ids.begin(), later_ids.end(), uint32_t(rec->seen[0].request_id)), later_ids.end());
}

TEST(SnmpControlPeer, ForeignAndMalformedRepliesNeitherCrashNorHang) {
  ScriptedPeer peer;
  auto control = new_control();
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  std::thread agent([&] {
    auto request = peer.receive(3000);
    if (request.empty()) return;
    std::vector<uint8_t> noise = {0x30, 0x03, 0x02, 0x01};  // no key: dropped
    sendto(peer.fd, noise.data(), noise.size(), 0, reinterpret_cast<sockaddr*>(&peer.from), sizeof peer.from);
    // Cutting only the tail leaves the request id readable, so the control matches this reply to
    // the open request and then fails to decode it. The request ends with that error instead of
    // waiting on.
    std::vector<uint8_t> truncated(request.begin(), request.end() - 3);  // claims more than it holds
    for (auto& b : truncated)
      if (b == PDU_GET) {
        b = PDU_RESPONSE;
        break;
      }
    sendto(peer.fd, truncated.data(), truncated.size(), 0, reinterpret_cast<sockaddr*>(&peer.from),
           sizeof peer.from);
  });
  auto r = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get());
  // Long enough that the broken reply arrives well before the time-out; otherwise the delivery
  // would carry the time-out's error instead of 11.
  r->put_Timeout(3000);
  EXPECT_TRUE(query(control.get(), r.get()));
  agent.join();
  ASSERT_EQ(rec->seen.size(), 1u);
  EXPECT_EQ(rec->seen[0].error, 11);  // "Error Decoding packet."
  ISNMPRequest* raw = nullptr;
  control->get_Response(&raw);
  auto response = ref_ptr<ISNMPRequest>::adopt(raw);
  std::string text;
  response->get_ErrorDescription(&text);
  EXPECT_NE(text.find("Error Decoding packet."), std::string::npos) << text;
}

TEST(SnmpControlPeer, CancelLeavesNothingOutstandingAndDeliversNothing) {
  ScriptedPeer peer;
  auto control = new_control();
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  for (int i = 0; i < 3; ++i) {
    auto r = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get(), true);
    r->put_Timeout(100);
    // With no retries one expired timer is the end of a request, so after about 150 ms, the 100
    // and the 50 added to each timer, nothing of these three should be pending.
    r->put_Retries(0);
    ASSERT_TRUE(query(control.get(), r.get()));
  }
  int32_t n = -1;
  control->get_OutstandingQueries(&n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(control->Cancel(), S_OK);
  control->get_OutstandingQueries(&n);
  EXPECT_EQ(n, 0);
  auto start = clk::now();
  control->WaitForAllRequests(0, 600000);  // nothing outstanding: at once, not after ten minutes
  EXPECT_LT(ms_between(start, clk::now()), 60000);
  // The cancelled requests' 100 ms timers must run out without a delivery. A request made after
  // them with the same time is the marker: its time-out is delivered after theirs would have been.
  auto marked = ref_ptr<Recorder>::adopt(new Recorder);
  auto marker = new_request(peer.port, 2, eqtGet, {kSysName}, marked.get(), true);
  marker->put_Timeout(100);
  marker->put_Retries(0);
  ASSERT_TRUE(query(control.get(), marker.get()));
  control->WaitForAllRequests(0, 60000);
  ASSERT_EQ(marked->seen.size(), 1u);
  EXPECT_TRUE(rec->seen.empty());

  // A request that never completes: the wait ends after its time.
  auto slow = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get(), true);
  slow->put_Timeout(600000);
  ASSERT_TRUE(query(control.get(), slow.get()));
  start = clk::now();
  control->WaitForAllRequests(0, 400);
  // The margin of 5 ms allows for the measured time being cut to whole milliseconds.
  EXPECT_GE(ms_between(start, clk::now()), 395);
  EXPECT_LT(ms_between(start, clk::now()), 60000) << "the wait's own time, not the request's ten minutes";

  // A blocking Query whose request Cancel drops returns FALSE instead of waiting on.
  auto blocking = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get(), false);
  blocking->put_Timeout(600000);
  // The window belongs to this thread, so its handler runs only when this thread dispatches. The
  // blocking query must therefore handle messages while it waits, or Cancel would never be called.
  // Cancel also drops the slow request above, which is still open.
  auto canceller = platform::message_window::create([&](uint32_t, uintptr_t, void*) { control->Cancel(); });
  // The delay lets the query start waiting first. The other thread only posts a message and never
  // touches the control, which stays with the thread that made it.
  std::thread later([h = canceller->handle()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::post_message(h, 1, 0, nullptr, nullptr);
  });
  start = clk::now();
  EXPECT_FALSE(query(control.get(), blocking.get()));
  later.join();
  EXPECT_LT(ms_between(start, clk::now()), 60000) << "Cancel ended it, not the request's ten minutes";
  EXPECT_TRUE(rec->seen.empty());
}

TEST(SnmpControlPeer, DestroyedInFlightFreesWhatIsQueued) {
  ScriptedPeer peer;
  // Declared outside the block so that it outlives the control and can show that destruction
  // delivered nothing.
  auto rec = ref_ptr<Recorder>::adopt(new Recorder);
  {
    auto control = new_control();
    for (int i = 0; i < 4; ++i) {
      auto r = new_request(peer.port, 2, eqtGet, {kSysName}, rec.get(), true);
      // A time-out of 0 still gets the 50 ms added to each timer, so these two expire soon. This
      // thread does not dispatch, so their messages stay queued and no retry follows.
      r->put_Timeout(i < 2 ? 0 : 60000);  // two timers expire and queue their messages
      ASSERT_TRUE(query(control.get(), r.get()));
    }
    for (int i = 0; i < 4; ++i) {
      auto d = peer.receive(2000);
      ASSERT_FALSE(d.empty());
      // Datagrams arrive in the order of the queries, so the last two belong to the requests with
      // the long time-out. The queue then holds two messages of each kind, each from a different
      // request.
      if (i >= 2) peer.answer(d);  // replies queue as datagram messages
    }
    const auto end = clk::now() + std::chrono::seconds(60);
    while ((posted_timer_count().load() < 2 || posted_datagram_count().load() < 2) && clk::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(posted_timer_count().load(), 2);
    EXPECT_EQ(posted_datagram_count().load(), 2);
    EXPECT_GT(platform::queued_message_count(), 0u);
  }
  // The control's destructor must have taken its own messages out of the thread's queue. One left
  // behind would be dispatched later for an object that no longer exists.
  EXPECT_EQ(platform::queued_message_count(), 0u);
  EXPECT_EQ(platform::dispatch_pending_messages(), 0);
  EXPECT_TRUE(rec->seen.empty());
  EXPECT_EQ(posted_datagram_count().load(), 0);
  EXPECT_EQ(posted_timer_count().load(), 0);
}

TEST_F(SnmpControl, ThreadsWithTheirOwnControlsQueryAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Deliveries go to the thread that queries, so each thread needs its own control and
      // recorder. Only the atomic counter is shared.
      auto control = new_control();
      auto rec = ref_ptr<Recorder>::adopt(new Recorder);
      for (int i = 0; i < 5; ++i) {
        // Rounds 0, 2 and 4 are asynchronous and rounds 1 and 3 block, so both ways run side by
        // side in different threads. For a blocking query the wait that follows finds nothing
        // outstanding.
        auto r = new_request(port_, 2, eqtGet, {kSysName}, rec.get(), i % 2 == 0);
        if (query(control.get(), r.get())) control->WaitForAllRequests(0, 5000);
      }
      for (const auto& d : rec->seen)
        if (d.error == 0 && d.thread == std::this_thread::get_id()) ++good;
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads x 5 queries, each answered without error and on the thread that asked.
  EXPECT_EQ(good, 20);
}

class SnmpTrapd : public kx_test::daemon_fixture {};

TEST_F(SnmpTrapd, TrapReachesSnmptrapd) {
  if (!kx_test::have_program("snmptrapd")) GTEST_SKIP() << "snmptrapd missing";
  uint16_t port = kx_test::free_port();
  std::string conf = write_file("snmptrapd.conf", "authCommunity log public\n");
  // The last argument is the sign that the daemon is up: start waits for its banner in the log. A
  // trap is sent once and not acknowledged, so one sent before the daemon listens would be lost.
  ASSERT_TRUE(start({"snmptrapd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-On", "-n", "-p", dir() + "/trapd.pid",
                     "udp:127.0.0.1:" + std::to_string(port)},
                    [this] { return log().find("NET-SNMP version") != std::string::npos; }))
      << log();
  auto control = new_control();
  // Port 161 plays no part here: the trap goes to TrapTargetPort, set on the next line.
  auto trap = new_request(161, 2, eqtTrap, {}, nullptr);
  trap->put_TrapTargetPort(port);
  IOIDs* raw = nullptr;
  trap->get_OIDs(&raw);
  // An SNMPv2 trap has to begin with sysUpTime.0 and then snmpTrapOID.0, so the order of these
  // calls matters; the trap's own variables follow.
  raw->Add("1.3.6.1.2.1.1.3.0", "1234", OID_TYPE_TIMETICKS);
  raw->Add("1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.4.1.8072.2.3.0.1", OID_TYPE_OID);
  raw->Add("1.3.6.1.4.1.8072.2.3.2.1", "kx-trap-text", OID_TYPE_STRING);
  raw->Release();
  // Prefilling would take the defaults' TrapTargetPort: merging never takes it from the request.
  bool ok = false;
  ASSERT_EQ(control->Query(trap.get(), false, &ok), S_OK);
  ASSERT_TRUE(ok);
  int32_t n = -1;
  control->get_OutstandingQueries(&n);
  EXPECT_EQ(n, 0);  // a trap gets neither timer nor count
  // Nothing tells the sender that a trap has arrived, so the test watches the daemon's log for up
  // to five seconds.
  auto deadline = clk::now() + std::chrono::seconds(5);
  while (log().find("kx-trap-text") == std::string::npos && clk::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(log().find("kx-trap-text"), std::string::npos) << log();
  EXPECT_NE(log().find(".1.3.6.1.4.1.8072.2.3.0.1"), std::string::npos) << log();
}

}  // namespace
