// The designed path of a watched file or started program: directory, '\' and file name, with every
// '/' turned into '\' and, from the second character on, every run of backslashes cut to one (a
// leading pair, a network path, survives and is refused later by the platform layer).
#pragma once

#include <string>
#include <string_view>

std::string mon_file_path(std::string_view dir, std::string_view file);

// The same rule applied to one text already joined.
std::string mon_normalise_path(std::string_view path);
