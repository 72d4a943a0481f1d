// The vendor tables' conversions shared by the hardware monitors. No agent can send a double (the
// SNMP decoder never makes one), so the rounding of doubles is tested here on typed values.
#include <gtest/gtest.h>

#include <string>

#include "monitors/sensor_snmp.h"

namespace {

TEST(SensorValues, NumbersOfEveryKind) {
  struct row {
    typed_value value;
    uint32_t want;
  };
  const row rows[] = {
      // Doubles: the fraction must exceed 0.45555 to raise the number.
      {tv_from_double(2.5), 3},       {tv_from_double(2.4), 2},       {tv_from_double(49.46), 50},
      {tv_from_double(49.45), 49},    {tv_from_double(454.5), 455},   {tv_from_double(454.4), 454},
      {tv_from_double(0.45556), 1},   {tv_from_double(0.45555), 0},
      // Integers: the wide ones by their low 32 bits, the narrow ones zero-extended.
      {tv_from_i64((int64_t(1) << 32) + 3), 3}, {tv_from_u32(4000000000u), 4000000000u}, {tv_from_i32(-2), 4294967294u},
      {tv_from_i16(-1), 65535},       {tv_from_u16(7), 7},            {tv_from_i8(-1), 255},
      {tv_from_u8(200), 200},         {tv_from_bytes("3", 1), 0},     {tv_make_null(), 0},
  };
  for (const row& c : rows) EXPECT_EQ(sensor_value_to_uint(c.value), c.want) << &c - rows;
  EXPECT_EQ(sensor_value_to_int(tv_from_i32(-2)), -2);
}

TEST(SensorValues, TextsAndDecimals) {
  std::string_view out;
  EXPECT_TRUE(sensor_text(tv_from_bytes("OK", 2), out));
  EXPECT_EQ(out, "OK");
  EXPECT_FALSE(sensor_text(tv_from_bytes("", 0), out));
  EXPECT_FALSE(sensor_text(tv_from_i32(1), out));
  struct row {
    const char* text;
    double want;
  };
  for (const row& c : {row{"21.5", 21.5}, row{"-998.9", -998.9}, row{"45%", 45.0}, row{" 7", 7.0}, row{"x1", 0.0},
                       row{"", 0.0}})
    EXPECT_EQ(sensor_decimal(c.text), c.want) << c.text;
}

TEST(SensorValues, HpLocationNames) {
  EXPECT_EQ(sensor_hp_location(0), nullptr);
  EXPECT_STREQ(sensor_hp_location(1), "other");
  EXPECT_STREQ(sensor_hp_location(11), "ambient");
  EXPECT_STREQ(sensor_hp_location(13), "bridge card");
  EXPECT_EQ(sensor_hp_location(14), nullptr);
}

TEST(SensorValues, KeysBelowAColumn) {
  EXPECT_STREQ(sensor_key("1.3.6.1.4.1.9.9.13.1.4.1.2.7", "1.3.6.1.4.1.9.9.13.1.4.1.2"), ".7");
  EXPECT_EQ(sensor_key("1.3.6.1.4.1.9.9.13.1.4.1.20.7", "1.3.6.1.4.1.9.9.13.1.4.1.2"), nullptr);
  EXPECT_EQ(sensor_key("1.3.6.1.4.1.9.9.13.1.4.1.2", "1.3.6.1.4.1.9.9.13.1.4.1.2"), nullptr);
  EXPECT_EQ(sensor_key(nullptr, "1.3"), nullptr);
}

}  // namespace
