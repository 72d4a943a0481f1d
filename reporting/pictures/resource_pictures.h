// The resource pictures of report icon cells (pies for drives, bars for memory, batteries, gauges
// for loads, temperatures, humidity and traffic), drawn on the platform canvas and written as PNG
// files below a folder: pie/pie_{g_,r_}0..60.png, bar/bar_{g_,r_}0..50.png,
// bat/bat_{g_,r_}0..50.png, gauge/gauge_{pre,post,0..50}.png. "g_" pictures are within the
// monitor's threshold, "r_" beyond it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every picture's path below the folder, in writing order.
std::vector<std::string> resource_picture_files();
// The PNG bytes of one picture by its path below the folder; empty for an unknown name.
std::vector<uint8_t> draw_resource_picture(const std::string& file);
// Writes every picture (each through a temporary file renamed into place); false and `error` at
// the first one that cannot be written.
bool write_resource_pictures(const std::string& folder, std::string& error);
