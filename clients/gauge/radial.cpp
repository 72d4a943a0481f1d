/*
 * Holds the gauge's state apart from painting: defaults, element slots, automatic sizing and
 * reset. The constructor fills every slot, the put methods swap elements through one shared
 * helper, and the getters lend out pointers the control still owns.
 */
#include "clients/gauge/radial.h"

#include "base/num_trunc.h"

gauge_font_ref gauge_default_font() {
  // Each call makes a separate object, so changing one element's font in place does not alter
  // another's.
  auto font = std::make_shared<gauge_font>();
  font->face = "Arial";
  font->size = 120000;
  font->weight = 400;
  font->italic = true;
  return font;
}

CRadial::CRadial() {
  for (auto& l : labels_) l = std::make_unique<CGaugeLabel>();
  for (auto& t : tick_sets_) t = std::make_unique<CTickSet>();
  for (auto& s : sections_) s = std::make_unique<CGaugeSection>();
}

// Uses the factor stored by the last Paint, so a new Zoom shows here only after painting again.
int32_t CRadial::PixelWidth() const noexcept { return trunc_clamp(static_cast<double>(Width) * zoom_factor_); }
int32_t CRadial::PixelHeight() const noexcept { return trunc_clamp(static_cast<double>(Height) * zoom_factor_); }

CGaugeLabel* CRadial::Label(unsigned index) const noexcept {
  return index < label_slots ? labels_[index].get() : nullptr;
}
CTickSet* CRadial::TickSet(unsigned index) const noexcept {
  return index < tick_set_slots ? tick_sets_[index].get() : nullptr;
}
CGaugeSection* CRadial::Section(unsigned index) const noexcept {
  return index < section_slots ? sections_[index].get() : nullptr;
}

namespace {
template <class T, size_t N>
std::unique_ptr<T> put_slot(std::array<std::unique_ptr<T>, N>& slots, unsigned index, std::unique_ptr<T> e) {
  // An element handed back stays the caller's. Within range the old element is freed, and passing
  // null empties the slot.
  if (index >= N) return e;
  slots[index] = std::move(e);
  return nullptr;
}
}  // namespace

std::unique_ptr<CGaugeLabel> CRadial::put_Label(unsigned index, std::unique_ptr<CGaugeLabel> label) {
  return put_slot(labels_, index, std::move(label));
}
std::unique_ptr<CTickSet> CRadial::put_TickSet(unsigned index, std::unique_ptr<CTickSet> set) {
  return put_slot(tick_sets_, index, std::move(set));
}
std::unique_ptr<CGaugeSection> CRadial::put_Section(unsigned index, std::unique_ptr<CGaugeSection> section) {
  return put_slot(sections_, index, std::move(section));
}

// Each step builds on the one before, so the order matters. Width 150 gives Radius 60,
// PointerLength 54, PointerTail 16, PointerWidth 4, ShadowOffset 1, an 8 point font, Rounded 2 and
// HubSize 3.
void CRadial::AutoSize() {
  if (Width == 0) Width = 140;
  if (Height == 0) Height = 140;
  Radius = float_clamp(Width * 0.4);
  PointerLength = trunc_clamp(Radius * 0.9);
  PointerTail = trunc_clamp(static_cast<float>(PointerLength * 0.3));
  PointerWidth = trunc_clamp<int16_t>(Radius * 0.075);
  ShadowOffset = trunc_clamp(PointerWidth * 0.25);
  canvas_.font->size = int64_t{trunc_clamp(Radius) / 7} * 10000;
  Rounded = static_cast<int16_t>(PointerWidth / 2);
  HubSize = trunc_clamp(PointerWidth * 0.8);
}

void CRadial::Reset() {
  // The elements are moved aside first, since the assignment below would otherwise free them. They
  // are reset in place and put back, so pointers obtained from the getters stay valid.
  std::array<std::unique_ptr<CGaugeLabel>, label_slots> labels = std::move(labels_);
  std::array<std::unique_ptr<CTickSet>, tick_set_slots> tick_sets = std::move(tick_sets_);
  std::array<std::unique_ptr<CGaugeSection>, section_slots> sections = std::move(sections_);
  *this = CRadial();
  for (unsigned i = 0; i < label_slots; ++i) {
    if (!labels[i]) {
      // The fresh control filled this slot; a slot that was empty before stays empty.
      labels_[i].reset();
      continue;
    }
    const int32_t alignment = labels[i]->alignment;
    *labels[i] = CGaugeLabel();
    labels[i]->alignment = alignment;
    labels_[i] = std::move(labels[i]);
  }
  for (unsigned i = 0; i < tick_set_slots; ++i) {
    if (tick_sets[i]) *tick_sets[i] = CTickSet();
    tick_sets_[i] = std::move(tick_sets[i]);
  }
  for (unsigned i = 0; i < section_slots; ++i) {
    if (sections[i]) *sections[i] = CGaugeSection();
    sections_[i] = std::move(sections[i]);
  }
}
