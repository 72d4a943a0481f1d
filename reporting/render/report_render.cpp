/*
 * Stamps the render's time and destroys its cells where kx8_rpt_cell is complete.
 */
#include "reporting/render/report_render.h"

#include <ctime>

#include "reporting/render/report_cell.h"

report_render::report_render() : now(static_cast<uint32_t>(std::time(nullptr))) {}
report_render::~report_render() = default;
