// Order of texts for a person: runs of digits compare as numbers ("Processor 2" before
// "Processor 10"), other characters without case; texts equal by that rule by their bytes.
// Stateless; any thread.
#pragma once

#include <string>

bool natural_text_less(const std::string& a, const std::string& b);
