// Repeating deliveries (alerts, scheduled reports) say their failures once per change of condition
// and their first success after failures, not at every try. A failure's condition is its text
// without the peer's own words in brackets at its end, which differ from try to try (timings,
// queue ids). Thread-safe; what it keeps lives as long as the process, so a detached thread may
// still report while the process exits.
#pragma once

#include <string>

// The outcome of one try of the delivery `key`: `failure` its text, empty when it went. True when
// it is to be said: a failure whose condition differs from the key's last, or a success after a
// failure.
bool outcome_changed(const std::string& key, const std::string& failure);
