// Expression texts of the condition lists that monitor edit pages store ("math" and "text"), as
// texts: the row-check builders of monitors/db_row_check.h, for callers that keep a std::string.
//
// A condition node holds groups (child elements whose names do not begin with '@'), each group
// conditions (likewise), each condition a "mode" and a "value". Groups are joined by ||, the
// conditions of a group by &&; the variable is written as "$" followed by the given name, so the
// caller's compiler resolves it. Literal values are quoted so that any text, double quotes and
// backslashes included, stays one string literal of the expression language; "seek" escapes the
// pattern characters of its value first, so it finds the value as plain text.
//
// Both builders append to out and answer false (out may hold a part) when the node or out is
// missing, a condition lacks "mode" or "value", or no group holds a condition. Stateless.
#pragma once

#include <string>

#include "base/xml.h"

bool math_condition_text(const xml_obj* node, const char* variable, std::string* out);
bool text_condition_text(const xml_obj* node, const char* variable, std::string* out);
