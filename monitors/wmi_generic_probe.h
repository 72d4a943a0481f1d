// The generic WMI monitor (type 216): one property of one instance of any WMI class, checked
// against the conditions of "nv/math" and reported as metric 85 divided by "nv/divisor".
//
// The probe body runs in the service through the WMI runner fallback (host key "wmi") and, in the
// runner, on its own. Without WMI the connection fails with 105 and 0x80040154 as entry 9. The
// query text and the condition expression are built by the pure helpers below. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/memq.h"
#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_METRIC_GWMI_VALUE = 85;

// "SELECT p FROM c WHERE k='v'" (without WHERE part when the instance value is empty), every
// backslash then doubled; the value is a WQL string literal with its apostrophes doubled. False
// when a name is not a plain identifier or the text passes 511 bytes.
bool gwmi_query_text(std::string_view property, std::string_view class_name, std::string_view key,
                     std::string_view instance, std::string& out);

// The condition expression of one value ("( ( 42 > 10 ) && ( 42 < 100 ) ) || ( ( 42 == 0 ) )");
// a condition without "mode" or "value" ends the building with what was written.
void gwmi_build_expression(const xml_obj* math, const char* value, MemQ& out);

// The expression's verdict: 1 holds, 0 does not hold, -1 cannot be parsed, compiled or run.
int gwmi_evaluate(const std::string& text);

xml_ptr mon_gwmi_probe_body(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_gwmi_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The runner's form of the body.
void mon_gwmi_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
