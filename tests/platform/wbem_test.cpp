/*
 * Checks the conversion of variants, the creation of a locator and the fetching of objects in
 * batches. Conversion runs from a table of inputs, target types and expected results. The locator
 * test swaps the factory behind wbem_create_locator and puts the default back before it ends, as
 * the setting outlasts a single call. The enumerator test scripts next() alone and so exercises
 * the next_batch that the base class builds on it.
 */
#include "platform/wbem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

using namespace platform;

TEST(WbemVariant, ChangeType) {
  // The last three members are the contents expected in the output. They are compared only where
  // hr is 0, so the failing rows leave them at zero or empty.
  struct row {
    wbem_variant in;
    uint16_t to;
    int32_t hr;
    int64_t i;
    uint64_t u;
    std::u16string s;
  };
  // Limits are tested on both sides: the text of INT64_MIN converts to VT_I8, one lower overflows.
  // Spaces around a number are ignored, and "-0" fits an unsigned type. A true VT_BOOL is -1. A
  // default variant converts to 0, while a null one and an empty text are type mismatches.
  const row rows[] = {
      {wbem_variant::of_int(VT_I4, -1), VT_UI4, DISP_E_OVERFLOW, 0, 0, u""},
      {wbem_variant::of_int(VT_I8, INT64_MIN), VT_I8, 0, INT64_MIN, 0, u""},
      {wbem_variant::of_int(VT_I8, INT64_MIN), VT_BSTR, 0, 0, 0, u"-9223372036854775808"},
      {wbem_variant::of_text(u"-9223372036854775808"), VT_I8, 0, INT64_MIN, 0, u""},
      {wbem_variant::of_text(u"-9223372036854775809"), VT_I8, DISP_E_OVERFLOW, 0, 0, u""},
      {wbem_variant::of_text(u"99999999999999999999999"), VT_UI8, DISP_E_OVERFLOW, 0, 0, u""},
      {wbem_variant::of_text(u" 32767 "), VT_I2, 0, 32767, 0, u""},
      {wbem_variant::of_text(u"-32769"), VT_I2, DISP_E_OVERFLOW, 0, 0, u""},
      {wbem_variant::of_text(u"-0"), VT_UI2, 0, 0, 0, u""},
      {wbem_variant::of_text(u""), VT_I4, DISP_E_TYPEMISMATCH, 0, 0, u""},
      {wbem_variant::of_text(u"TRUE"), VT_BOOL, 0, -1, 0, u""},
      {wbem_variant::of_text(u"0"), VT_BOOL, 0, 0, 0, u""},
      {wbem_variant::of_uint(VT_UI8, UINT64_MAX), VT_I8, DISP_E_OVERFLOW, 0, 0, u""},
      {wbem_variant::of_uint(VT_UI8, UINT64_MAX), VT_BSTR, 0, 0, 0, u"18446744073709551615"},
      {wbem_variant::of_bool(true), VT_BSTR, 0, 0, 0, u"True"},
      {wbem_variant{}, VT_I4, 0, 0, 0, u""},
      {wbem_variant::null(), VT_BSTR, DISP_E_TYPEMISMATCH, 0, 0, u""},
      {wbem_variant::of_int(VT_I4, 1), 0x4000, DISP_E_BADVARTYPE, 0, 0, u""},
  };
  for (size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    const row& r = rows[k];
    wbem_variant out;
    EXPECT_EQ(variant_change_type(r.in, r.to, out), r.hr);
    if (r.hr == 0) {
      EXPECT_EQ(out.vt, r.to);
      // All three value members are checked whatever the type, so a conversion to VT_BSTR, say,
      // must leave both i and u at 0.
      EXPECT_EQ(out.i, r.i);
      EXPECT_EQ(out.u, r.u);
      EXPECT_EQ(out.s, r.s);
    }
  }
}

TEST(WbemLocator, DefaultBackEndIsClassNotRegistered) {
  std::unique_ptr<wbem_locator> l;
  // The cast is needed because the literal is unsigned, while the result is a signed 32-bit code
  // that is negative on failure.
  EXPECT_EQ(wbem_create_locator(l), static_cast<int32_t>(0x80040154));
  EXPECT_EQ(l, nullptr);
  int calls = 0;
  set_wbem_locator_factory([&](std::unique_ptr<wbem_locator>&) {
    ++calls;
    return static_cast<int32_t>(0x80070005);
  });
  EXPECT_EQ(wbem_create_locator(l), static_cast<int32_t>(0x80070005));
  // A null factory brings the default back. The lambda holds a reference to the local calls, so it
  // must not stay installed once the test returns.
  set_wbem_locator_factory(nullptr);
  EXPECT_EQ(wbem_create_locator(l), static_cast<int32_t>(0x80040154));
  // Still 1 after three creations: neither the first nor the last went through the lambda.
  EXPECT_EQ(calls, 1);
}

namespace {

// An enumerator that answers next() from a script: objects, then its last answer for ever.
class scripted_enumerator : public wbem_enumerator {
 public:
  scripted_enumerator(int objects, int32_t last) : left_(objects), last_(last) {}
  int32_t next(uint32_t, std::unique_ptr<wbem_object>& out) override {
    ++calls;
    // Once the script has run out, out is left untouched and the same answer comes on every
    // further call.
    if (left_ == 0) return last_;
    --left_;
    out = std::make_unique<object>();
    return WBEM_S_NO_ERROR;
  }
  int32_t reset() override { return 0; }
  int calls = 0;

 private:
  struct object : wbem_object {
    int32_t get(std::string_view, wbem_variant&, int32_t&) override { return WBEM_E_NOT_FOUND; }
    int32_t get_qualifier(std::string_view, wbem_variant&) override { return WBEM_E_NOT_FOUND; }
    int32_t property_names(bool, std::vector<std::string>&) override { return 0; }
  };
  int left_;
  int32_t last_;
};

}  // namespace

TEST(WbemEnumerator, ABatchHandsOverWhatCameWhateverTheAnswer) {
  struct row {
    int objects;
    int32_t last;
    uint32_t count;
    int32_t want;
    size_t got;
  };
  // With 5 objects and a count of 3 the batch fills up before the script ends, so its last answer
  // never shows. With 2 objects that answer becomes the batch's own, and the 2 already fetched are
  // still handed over, even when the answer is an error.
  const row rows[] = {
      {5, WBEM_S_FALSE, 3, WBEM_S_NO_ERROR, 3},  // all that was asked for
      {2, WBEM_S_FALSE, 3, WBEM_S_FALSE, 2},     // the end came first
      {1, WBEM_S_TIMEDOUT, 3, WBEM_S_TIMEDOUT, 1},
      {1, WBEM_E_FAILED, 3, WBEM_E_FAILED, 1},
  };
  for (const row& c : rows) {
    scripted_enumerator e(c.objects, c.last);
    std::vector<std::unique_ptr<wbem_object>> out;
    EXPECT_EQ(e.next_batch(1000, c.count, out), c.want) << c.objects;
    EXPECT_EQ(out.size(), c.got) << c.objects;
  }
}
