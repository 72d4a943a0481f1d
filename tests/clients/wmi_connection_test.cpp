#include "clients/wmi_connection.h"
#include "wbem_fake.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace platform;
using kx_test::wbem_fake_install;
using kx_test::wbem_fake_state;
using kx_test::wbem_instance;

namespace {

wbem_instance named(std::u16string name) {
  wbem_instance i;
  i.properties["Name"] = {wbem_variant::of_text(std::move(name)), CIM_STRING};
  return i;
}

std::unique_ptr<wmi_result> query(wmi_connection& c, uint32_t budget = 60000) {
  c.set_budget(budget);
  if (!c.connect("Root\\CIMV2")) return nullptr;
  return c.exec_query("SELECT * FROM Win32_Processor");
}

}  // namespace

TEST(WmiConnection, LinuxBackEndRefusesEveryConnectAtOnce) {
  for (const char* path : {"Root\\CIMV2", "\\\\host.invalid\\Root\\CIMV2", "\\\\192.0.2.1\\Root\\CIMV2"}) {
    SCOPED_TRACE(path);
    wmi_connection c;
    c.set_budget(600000);
    c.set_identity("DOM", "user", "secret");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.connect(path));
    EXPECT_EQ(c.hresult(), static_cast<int32_t>(0x80040154));
    EXPECT_FALSE(c.connected());
    // No resolver and no connection attempt: an attempt at 192.0.2.1 would take the budget of ten
    // minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(c.exec_query("SELECT * FROM Win32_Service"), nullptr);
    EXPECT_EQ(c.hresult(), static_cast<int32_t>(0x80041001));
  }
}

TEST(WmiConnection, ConnectSteps) {
  wbem_fake_state s;
  wbem_fake_install fake(s);
  {
    wmi_connection c;
    EXPECT_FALSE(c.connect(""));
    EXPECT_EQ(c.hresult(), E_INVALIDARG);
    EXPECT_EQ(s.connects, 0);
  }
  {
    // A budget of 0 is used up before ConnectServer.
    wmi_connection c;
    c.set_budget(0);
    EXPECT_FALSE(c.connect("Root\\CIMV2"));
    EXPECT_EQ(c.hresult(), static_cast<int32_t>(0x80041069));
    EXPECT_EQ(s.connects, 0);
  }
  {
    wmi_connection c;
    c.set_budget(60000);
    EXPECT_TRUE(c.connect("\\\\srv\\Root\\CIMV2"));
    EXPECT_EQ(s.path, "\\\\srv\\Root\\CIMV2");
    EXPECT_FALSE(s.had_credentials);
    EXPECT_EQ(s.flags, WBEM_FLAG_CONNECT_USE_MAX_WAIT);
  }
  {
    wmi_connection c;
    c.set_budget(60000);
    c.set_identity("DOM", "user", "pw");
    EXPECT_TRUE(c.connect("Root\\CIMV2"));
    EXPECT_TRUE(s.had_credentials);
    EXPECT_EQ(s.user, "DOM\\user");
    EXPECT_EQ(s.password, "pw");
    c.release();
    EXPECT_FALSE(c.has_identity());
    EXPECT_FALSE(c.connected());
  }
  {
    wmi_connection c;
    c.set_budget(60000);
    c.set_identity(".", "admin", "pw");
    EXPECT_TRUE(c.connect("Root\\CIMV2"));
    EXPECT_EQ(s.user, "admin");
  }
  {
    s.connect_answer = static_cast<int32_t>(0x80070005);
    wmi_connection c;
    c.set_budget(60000);
    EXPECT_FALSE(c.connect("Root\\CIMV2"));
    EXPECT_EQ(c.hresult(), static_cast<int32_t>(0x80070005));
    EXPECT_FALSE(c.connected());
  }
}

TEST(WmiConnection, QueryAndEmptyResult) {
  wbem_fake_state s;
  wbem_fake_install fake(s);
  wmi_connection c;
  c.set_budget(60000);
  ASSERT_TRUE(c.connect("Root\\CIMV2"));
  EXPECT_EQ(c.exec_query(""), nullptr);  // never sent
  EXPECT_EQ(s.queries, 0);
  auto r = c.exec_query("SELECT Name FROM Win32_Processor");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(s.language, "WQL");
  EXPECT_EQ(s.query_flags, WBEM_FLAG_RETURN_IMMEDIATELY);
  EXPECT_FALSE(r->next());
  EXPECT_GE(r->hresult(), 0);
  EXPECT_EQ(r->current(), nullptr);
  // The whole budget of the connection bounds the wait, not a fresh one.
  ASSERT_FALSE(s.timeouts.empty());
  EXPECT_LE(s.timeouts.back(), 60000u);
}

TEST(WmiConnection, NextTimeOutIsTheBudgetCode) {
  wbem_fake_state s;
  s.instances = {named(u"0")};
  wbem_fake_install fake(s);
  wmi_connection c;
  auto r = query(c);
  ASSERT_NE(r, nullptr);
  s.next_answer = WBEM_S_TIMEDOUT;
  EXPECT_FALSE(r->next());
  EXPECT_EQ(r->hresult(), static_cast<int32_t>(0x80041069));
  s.next_answer = static_cast<int32_t>(0x800706BA);
  EXPECT_FALSE(r->next());
  EXPECT_EQ(r->hresult(), static_cast<int32_t>(0x800706BA));
}

TEST(WmiConnection, CountInstancesWalksAndResets) {
  wbem_fake_state s;
  s.instances = {named(u"0"), named(u"1"), named(u"_total")};
  wbem_fake_install fake(s);
  wmi_connection c;
  auto r = query(c);
  ASSERT_NE(r, nullptr);
  uint32_t n = 0;
  bool total = false;
  EXPECT_TRUE(r->count_instances(n, total));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(total);
  EXPECT_EQ(s.resets, 1);
  // Back at the start.
  ASSERT_TRUE(r->next());
  std::string name;
  ASSERT_TRUE(r->get_text("Name", name, true));
  EXPECT_EQ(name, "0");

  s.instances = {named(u"0"), named(u"1")};
  s.instances[1].properties["Name"] = {wbem_variant::of_int(VT_I4, 1), CIM_SINT32};
  auto r2 = c.exec_query("SELECT Name FROM Win32_Processor");
  ASSERT_NE(r2, nullptr);
  EXPECT_FALSE(r2->count_instances(n, total));
  EXPECT_EQ(r2->hresult(), static_cast<int32_t>(0x80041005));
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(total);
}

TEST(WmiConnection, TypedReads) {
  struct row {
    const char* what;
    wbem_variant value;
    int32_t cim;
    char read;  // 'l' int64, 'i' int32, 's' int16, 't' text
    bool strict;
    bool ok;
    int64_t number;
    const char* text;
    int32_t hr;
  };
  const int32_t mismatch = static_cast<int32_t>(0x80041005);
  const row rows[] = {
      {"uint64 as a string converts", wbem_variant::of_text(u"18446744073709551615"), CIM_UINT64, 'l', true, true, -1, "", 0},
      {"sint64 as a string converts", wbem_variant::of_text(u"-42"), CIM_SINT64, 'l', true, true, -42, "", 0},
      {"sint64 native", wbem_variant::of_int(VT_I8, 1LL << 40), CIM_SINT64, 'l', true, true, 1LL << 40, "", 0},
      {"strict int64 of a sint32", wbem_variant::of_int(VT_I4, 5), CIM_SINT32, 'l', true, false, 0, "", mismatch},
      {"loose int64 of a sint32", wbem_variant::of_int(VT_I4, 5), CIM_SINT32, 'l', false, true, 5, "", 0},
      {"loose int64 of a word", wbem_variant::of_text(u"many"), CIM_STRING, 'l', false, false, 0, "", DISP_E_TYPEMISMATCH},
      {"uint64 not a number", wbem_variant::of_text(u"12x"), CIM_UINT64, 'l', true, false, 0, "", DISP_E_TYPEMISMATCH},
      {"sint64 null", wbem_variant::null(), CIM_SINT64, 'l', true, false, 0, "", DISP_E_TYPEMISMATCH},
      {"sint32 native", wbem_variant::of_int(VT_I4, -7), CIM_SINT32, 'i', true, true, -7, "", 0},
      {"uint32 delivered as VT_I4", wbem_variant::of_int(VT_I4, -1), CIM_UINT32, 'i', true, true, -1, "", 0},
      {"strict int32 of a uint64", wbem_variant::of_text(u"5"), CIM_UINT64, 'i', true, false, 0, "", mismatch},
      {"loose int32 of a uint64 text", wbem_variant::of_text(u"5"), CIM_UINT64, 'i', false, true, 5, "", 0},
      {"loose int32 overflow", wbem_variant::of_text(u"5000000000"), CIM_UINT64, 'i', false, false, 0, "", DISP_E_OVERFLOW},
      {"int32 of a sint16", wbem_variant::of_int(VT_I2, 3), CIM_SINT16, 'i', false, true, 3, "", 0},
      {"sint16 native", wbem_variant::of_int(VT_I2, -3), CIM_SINT16, 's', false, true, -3, "", 0},
      {"uint16 delivered as VT_I4", wbem_variant::of_int(VT_I4, 65535), CIM_UINT16, 's', false, true, -1, "", 0},
      {"int16 of any type converts", wbem_variant::of_text(u"12"), CIM_STRING, 's', false, true, 12, "", 0},
      {"int16 overflow", wbem_variant::of_int(VT_I4, 70000), CIM_SINT32, 's', false, false, 0, "", DISP_E_OVERFLOW},
      {"text", wbem_variant::of_text(u"Gr\u00fc\u00dfe \u20ac \U0001D11E"), CIM_STRING, 't', true, true, 0,
       "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e", 0},
      {"unpaired surrogate", wbem_variant::of_text(std::u16string(1, char16_t(0xD800)) + u"a"), CIM_STRING, 't', true,
       true, 0, "\xef\xbf\xbd" "a", 0},
      {"strict text of a number", wbem_variant::of_int(VT_I4, 9), CIM_UINT32, 't', true, false, 0, "", mismatch},
      {"loose text of a number", wbem_variant::of_int(VT_I4, -9), CIM_SINT32, 't', false, true, 0, "-9", 0},
      {"loose text of a null", wbem_variant::null(), CIM_SINT32, 't', false, false, 0, "", DISP_E_TYPEMISMATCH},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    wbem_fake_state s;
    wbem_instance i;
    i.properties["P"] = {r.value, r.cim};
    s.instances = {i};
    wbem_fake_install fake(s);
    wmi_connection c;
    auto res = query(c);
    ASSERT_NE(res, nullptr);
    ASSERT_TRUE(res->next());
    bool ok = false;
    int64_t number = 0;
    std::string text;
    switch (r.read) {
      case 'l': ok = res->get_int64("P", number, r.strict); break;
      case 'i': {
        int32_t v = 0;
        ok = res->get_int32("P", v, r.strict);
        number = v;
        break;
      }
      case 's': {
        int16_t v = 0;
        ok = res->get_int16("P", v);
        number = v;
        break;
      }
      default: ok = res->get_text("P", text, r.strict);
    }
    EXPECT_EQ(ok, r.ok);
    if (r.ok) {
      EXPECT_EQ(number, r.number);
      EXPECT_EQ(text, r.text);
    }
    EXPECT_EQ(res->hresult(), r.hr);
  }
}

TEST(WmiConnection, MissingPropertyAndQualifiers) {
  wbem_fake_state s;
  wbem_instance i;
  i.qualifiers["Dynamic"] = wbem_variant::of_bool(true);
  i.qualifiers["Abstract"] = wbem_variant::of_int(VT_I4, 0);
  i.qualifiers["Word"] = wbem_variant::of_text(u"maybe");
  s.instances = {i};
  wbem_fake_install fake(s);
  wmi_connection c;
  auto r = query(c);
  ASSERT_NE(r, nullptr);
  int64_t v;
  std::string t;
  EXPECT_FALSE(r->get_int64("Name", v, false));  // no current instance yet
  EXPECT_EQ(r->hresult(), static_cast<int32_t>(0x80041001));
  ASSERT_TRUE(r->next());
  EXPECT_FALSE(r->get_int64("Name", v, false));
  EXPECT_EQ(r->hresult(), WBEM_E_NOT_FOUND);
  ASSERT_TRUE(r->get_bool_text("Dynamic", t));
  EXPECT_EQ(t, "true");
  ASSERT_TRUE(r->get_bool_text("Abstract", t));
  EXPECT_EQ(t, "false");
  EXPECT_FALSE(r->get_bool_text("Word", t));
  EXPECT_EQ(r->hresult(), DISP_E_TYPEMISMATCH);
  EXPECT_FALSE(r->get_bool_text("Singleton", t));
  EXPECT_EQ(r->hresult(), WBEM_E_NOT_FOUND);
}

TEST(WmiConnection, ResultBudgetRunsFromTheConnection) {
  wbem_fake_state s;
  s.instances = {named(u"a")};
  wbem_fake_install fake(s);
  wmi_connection c;
  c.set_budget(150);
  ASSERT_TRUE(c.connect("Root\\CIMV2"));
  auto r = c.exec_query("SELECT Name FROM Win32_Processor");
  ASSERT_NE(r, nullptr);
  // The budget runs by the clock from the connection: only time passing spends it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t calls = s.timeouts.size();
  EXPECT_FALSE(r->next());
  EXPECT_EQ(r->hresult(), static_cast<int32_t>(0x80041069));
  EXPECT_EQ(s.timeouts.size(), calls);  // not asked at all
}
