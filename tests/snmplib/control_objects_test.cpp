// The library's classes without a network: creation by CLSID, interface queries, the defaults and
// property rules of request, binding and session handle objects, and how views share what they wrap.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

#include "snmplib/request_objects.h"
#include "snmplib/session_handle.h"
#include "snmplib/snmp_interfaces.h"

using namespace snmplib;
using platform::S_OK;

namespace {

// Creates each class through the factory as IUnknown, then asks it for the interfaces it must
// offer and for one it must not. Because every reference obtained is given back, the count at the
// end shows whether the calls kept their reference rules.
TEST(SnmpClasses, CreatedByClsidAndQueriedByIid) {
  struct Case {
    GUID clsid;
    std::vector<GUID> iids;
  } cases[] = {
      {CLSID_SNMP, {ISNMP::iid, IConnectionPoint::iid}},
      {CLSID_SNMPRequest, {ISNMPRequest::iid, ISNMPRequest2::iid}},
      {CLSID_OIDs, {IOIDs::iid}},
      {CLSID_OID, {IOID::iid}},
      {CLSID_SNMPReply, {ISNMPReply::iid}},
      {CLSID_V3SessionHandle, {IV3SessionHandle::iid, IV3SessionHandle2::iid}},
  };
  for (const auto& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(CreateInstance(c.clsid, IID_IUnknown, &out), S_OK) << guid_text(c.clsid);
    auto* unknown = static_cast<IUnknown*>(out);
    for (const auto& iid : c.iids) {
      void* other = nullptr;
      EXPECT_EQ(unknown->QueryInterface(iid, &other), S_OK) << guid_text(iid);
      // A successful query hands out a counted reference. Without this Release the final count
      // below would not reach 0.
      if (other) static_cast<IUnknown*>(other)->Release();
    }
    // Starts non-null so that the check for nullptr proves the failed query cleared the output
    // itself.
    void* none = reinterpret_cast<void*>(1);
    // The interface asked for has to be one the class lacks. IOID serves for all but the OID
    // class, whose first listed interface is IOID, and there ISNMP takes its place.
    EXPECT_EQ(unknown->QueryInterface(IOID::iid == c.iids[0] ? ISNMP::iid : IOID::iid, &none),
              platform::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), platform::E_POINTER);
    // Release returns the remaining count, so 0 means that only the reference from CreateInstance
    // was left and the object is now gone.
    EXPECT_EQ(unknown->Release(), 0u);
  }
  void* out = reinterpret_cast<void*>(1);
  GUID unknown_class = CLSID_SNMP;
  // Flipping the lowest bit turns 378F63D8 into 378F63D9, a class id that differs from a known one
  // in a single bit, so the lookup must compare the whole value. The status expected is COM's
  // "class not registered".
  unknown_class.data1 ^= 1;
  EXPECT_EQ(CreateInstance(unknown_class, IID_IUnknown, &out), int32_t(0x80040154u));
  EXPECT_EQ(out, nullptr);
  // A known class without the requested interface must fail with a different status than an
  // unknown class.
  EXPECT_EQ(CreateInstance(CLSID_OID, ISNMP::iid, &out), platform::E_NOINTERFACE);
  EXPECT_EQ(guid_text(CLSID_SNMP), "{378F63D8-D085-4620-BD7A-22B872FFC061}");
}

TEST(SnmpRequestObject, DefaultsAndVersionMapping) {
  auto r = create<ISNMPRequest>(CLSID_SNMPRequest);
  ASSERT_TRUE(r);
  std::string text = "x";
  int32_t n = -1;
  int16_t s = -1;
  bool b = false;
  r->get_IPAddress(&text);
  EXPECT_EQ(text, "");
  // A pointer to member lets one loop drive every getter with this signature. Retries and
  // SNMPVersion write an int16_t, so they cannot join the table and are read separately.
  struct IntCase {
    HRESULT (ISNMPRequest::*get)(int32_t*);
    int32_t want;
  } ints[] = {{&ISNMPRequest::get_TargetPort, 161}, {&ISNMPRequest::get_TrapTargetPort, 162},
              {&ISNMPRequest::get_Timeout, 2000},   {&ISNMPRequest::get_QueryType, eqtGet},
              {&ISNMPRequest::get_MaxReps, 0},      {&ISNMPRequest::get_NonRepeaters, 0},
              {&ISNMPRequest::get_ErrorNumber, 0},  {&ISNMPRequest::get_SourcePort, 0}};
  for (const auto& c : ints) {
    // Asserted rather than expected because n is reused: after a failed call the comparison would
    // look at the value of the previous getter.
    ASSERT_EQ(((*r).*c.get)(&n), S_OK);
    EXPECT_EQ(n, c.want);
  }
  r->get_Retries(&s);
  EXPECT_EQ(s, 2);
  r->get_SNMPVersion(&s);
  EXPECT_EQ(s, 1);
  r->get_Community(&text);
  EXPECT_EQ(text, "");
  r->get_Multithreaded(&b);
  EXPECT_TRUE(b);
  EXPECT_EQ(r->get_WalkComplete(nullptr), platform::E_POINTER);
  EXPECT_EQ(r->get_CancelWalk(nullptr), platform::E_POINTER);
  auto r2 = query<ISNMPRequest2>(r.get());
  EXPECT_EQ(r2->get_Timestamp(nullptr), platform::E_POINTER);

  // put -> get of SNMPVersion, and the text stored for the engine.
  struct VersionCase {
    // The property counts from 1, while the stored text is the version number used in the message:
    // 1 is kept as "0" and 2 as "1", but 3 stays "3". Putting 0 also stores "0" and so reads back
    // as 1, and 5 is stored as "4" and reads back as 4.
    int16_t put, get;
    const char* stored;
  } versions[] = {{0, 1, "0"}, {1, 1, "0"}, {2, 2, "1"}, {3, 3, "3"}, {5, 4, "4"}};
  for (const auto& c : versions) {
    r->put_SNMPVersion(c.put);
    r->get_SNMPVersion(&s);
    EXPECT_EQ(s, c.get) << c.put;
    EXPECT_EQ(CSNMPRequest::From(r.get())->Inner()->Version.GetText(), c.stored);
  }
  // 0x10000 + 99 is 65635. Reading 99 shows that the port wraps to 16 bits and is not clamped to
  // 65535.
  r->put_TargetPort(0x10000 + 99);
  r->get_TargetPort(&n);
  EXPECT_EQ(n, 99);  // low 16 bits
  // Putting the text also fills TargetAddress at once, in network byte order, hence the htonl in
  // the check.
  r->put_IPAddress("127.0.0.2");
  EXPECT_EQ(CSNMPRequest::From(r.get())->Inner()->TargetAddress, htonl(0x7F000002));
  r->put_SNMPErrorStatus(5);
  r->get_SNMPErrorStatus(&n);
  EXPECT_EQ(n, 5);
}

// Follows one binding list through several wrappers: the OIDs object and its items write into the
// request they came from, while a clone of the request has bindings of its own.
TEST(SnmpRequestObject, BindingsAreSharedViews) {
  auto r = create<ISNMPRequest>(CLSID_SNMPRequest);
  ref_ptr<IOIDs> oids;
  {
    IOIDs* raw = nullptr;
    ASSERT_EQ(r->get_OIDs(&raw), S_OK);
    // adopt takes over the reference that get_OIDs returned without adding another, so the
    // ref_ptr's own release balances it.
    oids = ref_ptr<IOIDs>::adopt(raw);
  }
  oids->Add("1.3.6.1.2.1.1.5.0");  // OID alone: empty value, NULL type
  oids->Add("1.3.6.1.2.1.1.4.0", "admin", OID_TYPE_STRING);
  int32_t count = 0;
  oids->get_Count(&count);
  EXPECT_EQ(count, 2);

  IOID* raw = nullptr;
  ASSERT_EQ(oids->Item(0, &raw), S_OK);
  auto first = ref_ptr<IOID>::adopt(raw);
  std::string text;
  int16_t type = 0;
  first->get_Value(&text);
  first->get_ValueType(&type);
  EXPECT_EQ(text, "");
  EXPECT_EQ(type, OID_TYPE_NULL);

  ASSERT_EQ(oids->Item(count, &raw), S_OK);  // at Count: an empty binding, no error
  auto past = ref_ptr<IOID>::adopt(raw);
  past->get_OID(&text);
  EXPECT_EQ(text, "");

  // A change through an item changes the request; a clone made before keeps its own copy.
  ISNMPRequest* clone_raw = nullptr;
  ASSERT_EQ(r->get_Clone(&clone_raw), S_OK);
  auto clone = ref_ptr<ISNMPRequest>::adopt(clone_raw);
  // Must come after the clone was made. Index 0 then reads "changed" in the request and is still
  // empty in the clone.
  first->put_Value("changed");
  CRequest* inner = CSNMPRequest::From(r.get())->Inner();
  EXPECT_EQ(inner->Pdu.GetVarBind(0)->value.GetText(), "changed");
  EXPECT_EQ(CSNMPRequest::From(clone.get())->Inner()->Pdu.GetVarBind(0)->value.GetText(), "");

  // AddOID appends a copy; Clear empties; an item taken before keeps its binding alive.
  oids->AddOID(first.get());
  // A null item is ignored and adds no empty binding: two from Add and one copy of first make 3.
  oids->AddOID(nullptr);
  oids->get_Count(&count);
  EXPECT_EQ(count, 3);
  oids->Clear();
  oids->get_Count(&count);
  EXPECT_EQ(count, 0);
  first->get_Value(&text);
  EXPECT_EQ(text, "changed");

  // An OIDs object a client made itself has no request.
  auto lonely = create<IOIDs>(CLSID_OIDs);
  // Objects created by CLSID are not attached to a request, so calls that need the list fail with
  // E_FAIL instead of reporting an empty one.
  EXPECT_EQ(lonely->get_Count(&count), platform::E_FAIL);
  EXPECT_EQ(lonely->Add("1.3"), platform::E_FAIL);
}

TEST(SnmpRequestObject, SessionHandlesAndCallbacksAreShared) {
  auto r = create<ISNMPRequest>(CLSID_SNMPRequest);
  IV3SessionHandle* raw = nullptr;
  ASSERT_EQ(r->get_SessionHandle(&raw), S_OK);
  auto handle = ref_ptr<IV3SessionHandle>::adopt(raw);
  // The username is put after the handle was fetched and still reaches the request, because the
  // handle wraps the request's own session object and not a snapshot.
  handle->put_Username("md5des");
  EXPECT_EQ(r->putref_SessionHandle(nullptr), S_OK);  // null keeps the session
  EXPECT_EQ(CSNMPRequest::From(r.get())->Inner()->Session->Username, "md5des");

  // A clone shares the session: ResetState through either handle shows in both.
  CSNMPRequest::From(r.get())->Inner()->Session->SessionState = StateDiscoveryComplete;
  ISNMPRequest* clone_raw = nullptr;
  r->get_Clone(&clone_raw);
  auto clone = ref_ptr<ISNMPRequest>::adopt(clone_raw);
  // raw may be overwritten here because its earlier reference already belongs to handle.
  clone->get_SessionHandle(&raw);
  auto clone_handle = ref_ptr<IV3SessionHandle>::adopt(raw);
  clone_handle->ResetState();
  int32_t state = -1;
  handle->get_SessionState(&state);
  EXPECT_EQ(state, StateInit);

  // putref of another handle replaces the session.
  auto other = create<IV3SessionHandle>(CLSID_V3SessionHandle);
  // Set before the handle is passed on, so finding "shaaes" afterwards proves that the request
  // took over the session inside other and did not merely keep its own.
  other->put_Username("shaaes");
  r->putref_SessionHandle(other.get());
  EXPECT_EQ(CSNMPRequest::From(r.get())->Inner()->Session->Username, "shaaes");

  // CallbackObject: get answers null without error for an object without ISNMPReply.
  auto oid = create<IUnknown>(CLSID_OID);
  r->putref_CallbackObject(oid.get());
  // A non-null start value shows that the getter writes null itself when the stored object does
  // not offer ISNMPReply.
  ISNMPReply* reply = reinterpret_cast<ISNMPReply*>(1);
  EXPECT_EQ(r->get_CallbackObject(&reply), S_OK);
  EXPECT_EQ(reply, nullptr);
  auto sink = create<IUnknown>(CLSID_SNMPReply);
  r->putref_CallbackObject(sink.get());
  r->get_CallbackObject(&reply);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Reply(r.get()), S_OK);
  // This pointer was not adopted by a ref_ptr, so the reference from the getter has to be returned
  // by hand, as with user below.
  reply->Release();
  r->putref_UserObject(oid.get());
  IUnknown* user = nullptr;
  r->get_UserObject(&user);
  EXPECT_EQ(user, oid.get());
  user->Release();
}

TEST(SnmpClasses, ControlLooksUpNames) {
  auto control = create<ISNMP>(CLSID_SNMP);
  std::string text;
  char name[256] = {};
  // The array is zeroed and the last byte is withheld from the call, so the name is terminated
  // even if gethostname cuts it short.
  gethostname(name, sizeof name - 1);
  control->GetLocalHostname(&text);
  EXPECT_EQ(text, name);
  control->LookupAddress("localhost", &text);
  EXPECT_EQ(text, "127.0.0.1");
  control->LookupAddress("no-such-host.invalid", &text);
  EXPECT_EQ(text, "");
  control->LookupHostname("not an address", &text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(control->About(), S_OK);
  EXPECT_EQ(control->GetLocalHostAddress(nullptr), platform::E_POINTER);
  // Query reports a failed request through this flag while the call itself returns S_OK. Starting
  // from true proves that the flag was written.
  bool ok = true;
  EXPECT_EQ(control->Query(&ok), S_OK);  // the defaults have no address
  EXPECT_FALSE(ok);
}

TEST(SessionHandle, DefaultsClampsAndClones) {
  auto h = create<IV3SessionHandle2>(CLSID_V3SessionHandle);
  int32_t n = -1;
  std::string text = "x";
  h->get_AuthType(&n);
  EXPECT_EQ(n, Auth_MD5);
  h->get_PrivacyType(&n);
  EXPECT_EQ(n, Priv_DES);
  h->get_SecurityFlag(&n);
  EXPECT_EQ(n, noAuthNoPriv);
  h->get_SessionState(&n);
  EXPECT_EQ(n, StateInit);
  // The getters belong to IV3SessionHandle, yet they can be called on h because IV3SessionHandle2
  // derives from it.
  for (auto get : {&IV3SessionHandle::get_Username, &IV3SessionHandle::get_AuthPassword,
                   &IV3SessionHandle::get_AuthKey, &IV3SessionHandle::get_EngineID,
                   &IV3SessionHandle::get_ContextName}) {
    ((*h).*get)(&text);
    EXPECT_EQ(text, "");
  }

  struct TimeCase {
    // The fraction is dropped before the range is checked: 12.9 gives 12 and -0.5 gives 0, but -1
    // is out of range and gives 4294967295, the largest 32-bit value, as does anything above it.
    // NaN gives 0. Converting such doubles directly to an unsigned integer is undefined in C++, so
    // these cases must be caught before the conversion. A double holds every 32-bit integer
    // exactly, which makes the plain equality checks valid.
    double put, get;
  } times[] = {{12.9, 12},
               {0, 0},
               {-0.5, 0},
               {-1, 4294967295.0},
               {-1e300, 4294967295.0},
               {4294967295.0, 4294967295.0},
               {4294967296.0, 4294967295.0},
               {1e300, 4294967295.0},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), 4294967295.0}};
  for (const auto& c : times) {
    // Reset for each case to a value that no case expects, so a getter that writes nothing is
    // noticed.
    double got = -7;
    h->put_EngineTime(c.put);
    h->get_EngineTime(&got);
    EXPECT_EQ(got, c.get) << c.put;
    h->put_LocalTime(c.put);
    h->get_LocalTime(&got);
    EXPECT_EQ(got, c.get) << c.put;
  }

  // A clone is a copy: ResetState on it leaves the first handle's state.
  static_cast<CV3SessionHandle*>(h.get())->Session()->SessionState = StateDiscoveryComplete;
  h->put_CustomSessionId(77);
  IV3SessionHandle* raw = nullptr;
  // Unlike the clone of a request, which shares the session, the clone of a handle gets a session
  // of its own.
  ASSERT_EQ(h->get_Clone(&raw), S_OK);
  auto clone = ref_ptr<IV3SessionHandle>::adopt(raw);
  clone->ResetState();
  h->get_SessionState(&n);
  EXPECT_EQ(n, StateDiscoveryComplete);
  clone->get_SessionState(&n);
  EXPECT_EQ(n, StateInit);
  // The id was put before cloning, so the copy carries it, and ResetState on the clone puts back
  // the state without clearing the id.
  query<IV3SessionHandle2>(clone.get())->get_CustomSessionId(&n);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(h->get_Clone(nullptr), platform::E_POINTER);
}

}  // namespace
