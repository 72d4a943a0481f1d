/*
 * Wraps the platform surface with gauge colours and turns its pixels into a 24-bit BMP. Create
 * comes before drawing or capturing, since it replaces the surface. SaveBitmap has Bitmap build
 * the whole image in memory first, then hands it to the file replacement in one piece.
 */
#include "clients/gauge/gauge_canvas.h"

#include "base/file_replace.h"
#include "base/memq.h"
#include "platform/file.h"

namespace {

// Least significant byte first, as BMP headers need whatever the machine's byte order: 54 in 4
// bytes gives 36 00 00 00.
void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool CCanvas::Create(int32_t w, int32_t h, uint32_t colorref) {
  surface.release();
  if (w == 0) w = 200;
  if (h == 0) h = 200;
  width = w;
  height = h;
  return surface.create(w, h, gauge_argb(colorref));
}

void CCanvas::SetPen(double w, uint32_t colorref, platform::canvas_cap cap) {
  surface.set_pen(w, gauge_argb(colorref), cap);
}

void CCanvas::DrawText(const gauge_font_ref& with, std::string_view text, int32_t x, int32_t y, uint32_t colorref) {
  if (!with || text.empty()) return;
  surface.draw_text(*with, text, x, y, gauge_argb(colorref));
}

bool CCanvas::Bitmap(std::vector<uint8_t>& out) const {
  out.clear();
  std::vector<uint8_t> rows;
  if (!surface.capture_bgr24(rows)) return false;
  const uint32_t image = static_cast<uint32_t>(rows.size());
  // 54 is the 14-byte file header plus the 40-byte info header, so the pixel rows start at offset
  // 54.
  out.reserve(54 + rows.size());
  out.push_back('B');
  out.push_back('M');
  put_le(out, image + 54, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, static_cast<uint32_t>(surface.width()), 4);
  put_le(out, static_cast<uint32_t>(surface.height()), 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, image, 4);
  for (int i = 0; i < 4; ++i) put_le(out, 0, 4);  // resolution and palette: none
  out.insert(out.end(), rows.begin(), rows.end());
  return true;
}

bool CCanvas::SaveBitmap(const std::string& path) const {
  std::vector<uint8_t> bmp;
  if (!Bitmap(bmp)) return false;
  // The file must be new; it is written beside and renamed into place, so no half picture remains.
  if (platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES) return false;
  MemQ none;
  return file_replace(path, none, false, bmp);
}
