// The standard reason phrase of an HTTP status code ("Not Found" for 404), as the telemetry agent
// client reports a refusal without a body; the empty text for a code outside the table.
#pragma once

#include <string>

std::string HttpReasonPhrase(int status);
