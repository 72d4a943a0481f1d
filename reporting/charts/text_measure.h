// Text measuring for the chart captions and shortened table texts: a font chosen by the cells'
// names, measured with cairo at 96 pixels per inch (there is no display device here), in whole
// pixels per character as a screen font measures.
//
// A cell keeps one on its stack while it sizes a text; `release` (also run by the destructor) frees
// the font and the measuring surface. Without them, `wrap` and `ellipsize` answer the text unchanged.
// Texts are UTF-8; cuts fall between characters, never inside one. One thread per object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/canvas.h"

namespace kxchart {

class text_measure {
 public:
  text_measure() = default;
  ~text_measure() { release(); }
  text_measure(const text_measure&) = delete;
  text_measure& operator=(const text_measure&) = delete;

  // "bold", "italic", "boldItalic" (any case), a face name, or empty / null for the regular face;
  // `points` at 96 pixels per inch. False when nothing could be made.
  bool select_font(const char* name, double points);
  // Words (runs without space or tab) joined into lines no wider than `limit`; a word wider than
  // the limit stands alone. `width` is the widest line that fitted, `height` the lines' heights plus
  // 2 per line break. Without a font the text comes back as it is and the outs are left alone.
  std::string wrap(int limit, std::string_view text, int& width, int& height);
  // The text, or when wider than 284 pixels its longest head that fits with "..." after it.
  std::string ellipsize(std::string_view text);
  void release();

  // The pixel height of the selected font (0 without one).
  int font_pixels() const noexcept { return pixels_; }

 private:
  bool extent(std::string_view text, int& width, int& height);

  std::unique_ptr<platform::canvas> dc_;
  std::optional<platform::canvas_font> font_;
  int pixels_ = 0;
};

}  // namespace kxchart
