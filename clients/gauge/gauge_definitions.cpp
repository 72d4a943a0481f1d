/*
 * Turns an XML file of gauge styles into painted gauges. Loading parses the file into a private
 * tree, strips what is no usable radial gauge, and publishes the rest through one atomic pointer
 * that request threads then read. Applying a definition finds the gauge by name, creates a fresh
 * control, sizes it automatically, and walks attributes and child elements in document order
 * before painting. The small text converters turn attribute strings into numbers, colours and
 * flags, and the apply functions map names to properties, ignoring unknown names.
 */
#include "clients/gauge/gauge_definitions.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/digest.h"
#include "base/file_obj.h"
#include "base/memq.h"
#include "base/num_trunc.h"
#include "platform/ascii.h"
#include "platform/canvas.h"

namespace {

using platform::ascii_iequals;

// Decimal with optional sign, read up to the first non-digit; no digits give 0. Clamped to 32 bits.
int32_t text_int(const char* t) {
  while (*t == ' ' || *t == '\t') ++t;
  bool negative = false;
  if (*t == '+' || *t == '-') negative = *t++ == '-';
  int64_t v = 0;
  for (; *t >= '0' && *t <= '9'; ++t) {
    v = v * 10 + (*t - '0');
    // The cap is one above INT32_MAX so that -2147483648 can still be reached; the return line
    // brings a positive 2147483648 down to 2147483647. Capping in each round also keeps a very
    // long digit string from overflowing 64 bits.
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  v = negative ? -v : v;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

float text_real(const char* t) { return float_clamp(std::strtod(t, nullptr)); }
bool text_bool(const char* t) { return ascii_iequals(t, "TRUE"); }
// Colours are decimal text: 255 is pure red (0x0000FF), while 0xFF reads as 0 because parsing
// stops at the x.
uint32_t text_colour(const char* t) { return static_cast<uint32_t>(text_int(t)); }
// Font sizes are ten-thousandths of a point, so 12 becomes 120000. Widening before the
// multiplication keeps large sizes from overflowing 32 bits.
int64_t text_points(const char* t) { return int64_t{text_int(t)} * 10000; }

// A slot index: a whole signed decimal number, used as 16 bits; missing, empty, not all digits or -1
// answer false.
bool text_index(const char* t, int16_t& index) {
  if (!t || !*t) return false;
  const char* p = t;
  if (*p == '+' || *p == '-') ++p;
  if (!*p) return false;
  for (const char* q = p; *q; ++q)
    if (*q < '0' || *q > '9') return false;
  const int32_t v = text_int(t);
  // Other negative numbers pass: -2 answers true here, and apply_element then leaves the slots
  // alone without failing the definition.
  if (v == -1) return false;
  index = static_cast<int16_t>(v);
  return true;
}

// The attribute name without its at sign, or empty for an item that is no attribute.
std::string_view attribute(const xml_item* it) {
  if (it->is_element() || it->name[0] != '@') return {};
  return it->name + 1;
}

// The text of an attribute, its name compared ignoring case; null when there is none.
const char* attribute_text(const xml_obj* node, std::string_view name) {
  // Elements yield an empty name from attribute(), so they cannot match a non-empty name. With
  // duplicates the first one counts.
  for (const xml_item* it = node->first; it; it = it->next)
    if (ascii_iequals(attribute(it), name)) return it->text;
  return nullptr;
}

void apply_font(gauge_font& font, std::string_view name, const char* value) {
  // Any text other than TRUE, such as 1 or yes, sets the normal weight.
  if (ascii_iequals(name, "Bold")) font.weight = text_bool(value) ? 700 : 400;
  else if (ascii_iequals(name, "Italic")) font.italic = text_bool(value);
  else if (ascii_iequals(name, "Size")) font.size = text_points(value);
  else if (ascii_iequals(name, "Font")) font.face = value;
}

void apply_gauge_attribute(CRadial& g, std::string_view n, const char* v) {
  if (ascii_iequals(n, "Min")) g.Min = text_real(v);
  else if (ascii_iequals(n, "Max")) g.Max = text_real(v);
  else if (ascii_iequals(n, "Value")) g.Value = text_real(v);
  else if (ascii_iequals(n, "Picture")) g.Picture = std::string("internal/gauges/") + v;
  else if (ascii_iequals(n, "StartAngle")) g.StartAngle = text_real(v);
  else if (ascii_iequals(n, "EndAngle")) g.EndAngle = text_real(v);
  else if (ascii_iequals(n, "Radius")) g.Radius = text_real(v);
  else if (ascii_iequals(n, "OffsetX")) g.OffsetX = text_int(v);
  else if (ascii_iequals(n, "OffsetY")) g.put_OffsetY(text_int(v));
  else if (ascii_iequals(n, "BackColor")) g.BackColor = text_colour(v);
  else if (ascii_iequals(n, "Width")) g.Width = text_int(v);
  else if (ascii_iequals(n, "Height")) g.Height = text_int(v);
  else if (ascii_iequals(n, "ShowTicks")) g.ShowTicks = text_bool(v);
  else if (ascii_iequals(n, "ShowSections")) g.ShowSections = text_bool(v);
  else if (ascii_iequals(n, "ShowLegends")) g.ShowLegends = text_bool(v);
}

void apply_pointer(CRadial& g, std::string_view n, const char* v) {
  if (ascii_iequals(n, "Color")) g.PointerColor = text_colour(v);
  else if (ascii_iequals(n, "ShadowColor")) g.ShadowColor = text_colour(v);
  else if (ascii_iequals(n, "ShadowOffset")) g.ShadowOffset = text_int(v);
  else if (ascii_iequals(n, "Length")) g.PointerLength = text_int(v);
  else if (ascii_iequals(n, "PointerTail")) g.PointerTail = text_int(v);
  else if (ascii_iequals(n, "Rounded")) g.Rounded = static_cast<int16_t>(text_int(v));
  else if (ascii_iequals(n, "Width")) g.PointerWidth = static_cast<int16_t>(text_int(v));
  else if (ascii_iequals(n, "Shadow")) g.Shadow = text_bool(v);
}

void apply_hub(CRadial& g, std::string_view n, const char* v) {
  if (ascii_iequals(n, "Color")) g.HubColor = text_colour(v);
  else if (ascii_iequals(n, "Size")) g.HubSize = text_int(v);
}

// Names that are not legend properties fall through to apply_font, so one element carries both
// position and typeface settings.
void apply_legend(CRadial& g, gauge_font& font, std::string_view n, const char* v) {
  if (ascii_iequals(n, "Color")) g.LegendColor = text_colour(v);
  else if (ascii_iequals(n, "Count")) g.LegendCount = static_cast<int16_t>(text_int(v));
  else if (ascii_iequals(n, "Visible")) g.ShowLegends = text_bool(v);
  else if (ascii_iequals(n, "Offset")) g.LegendOffset = text_int(v);
  else if (ascii_iequals(n, "OffsetX")) g.LegendOffsetX = text_int(v);
  else if (ascii_iequals(n, "OffsetY")) g.put_LegendOffsetY(text_int(v));
  else apply_font(font, n, v);
}

void apply_ticks(CTickSet& t, std::string_view n, const char* v) {
  if (ascii_iequals(n, "Color")) t.Color = text_colour(v);
  else if (ascii_iequals(n, "Length")) t.Length = text_int(v);
  else if (ascii_iequals(n, "Width")) t.Width = text_int(v);
  else if (ascii_iequals(n, "OffsetX")) t.OffsetX = text_int(v);
  else if (ascii_iequals(n, "OffsetY")) t.put_OffsetY(text_int(v));
  else if (ascii_iequals(n, "Count")) t.Count = text_int(v);
  else if (ascii_iequals(n, "Inner")) t.Inner = text_bool(v);
  else if (ascii_iequals(n, "Radius")) t.Radius = text_real(v);
}

void apply_label(CGaugeLabel& l, gauge_font& font, std::string_view n, const char* v) {
  if (ascii_iequals(n, "Caption")) l.Caption = v;
  else if (ascii_iequals(n, "Color")) l.Color = text_colour(v);
  else if (ascii_iequals(n, "Alignment")) {
    // An unknown word matches no branch and leaves the alignment as it was, which is centred for a
    // new label.
    if (ascii_iequals(v, "Center")) l.alignment = 0;
    else if (ascii_iequals(v, "Left")) l.alignment = 1;
    else if (ascii_iequals(v, "Right")) l.alignment = 2;
  } else if (ascii_iequals(n, "OffsetX")) l.OffsetX = text_int(v);
  else if (ascii_iequals(n, "OffsetY")) l.OffsetY = text_int(v);
  else apply_font(font, n, v);
}

// Calls f(name, text) for every attribute of an element that has a value.
template <class F>
void each_attribute(const xml_obj* node, F&& f) {
  for (const xml_item* it = node->first; it; it = it->next) {
    const std::string_view n = attribute(it);
    // An attribute with empty text is skipped, so the property keeps its default instead of
    // turning into 0 or false.
    if (!n.empty() && it->text[0]) f(n, it->text);
  }
}

// Answers false just for a Ticks or Label without a usable index; an element with an unknown name
// is ignored and counts as success.
bool apply_element(CRadial& g, std::string_view name, const xml_obj* node) {
  if (ascii_iequals(name, "Pointer")) {
    each_attribute(node, [&](std::string_view n, const char* v) { apply_pointer(g, n, v); });
  } else if (ascii_iequals(name, "Hub")) {
    each_attribute(node, [&](std::string_view n, const char* v) { apply_hub(g, n, v); });
  } else if (ascii_iequals(name, "Legend")) {
    // This shares the control's own font object, so changes made through it show up when the
    // legends are drawn.
    const gauge_font_ref font = g.LegendFont();
    each_attribute(node, [&](std::string_view n, const char* v) { apply_legend(g, *font, n, v); });
  } else if (ascii_iequals(name, "Ticks")) {
    int16_t index = 0;
    if (!text_index(attribute_text(node, "Index"), index)) return false;
    // A new set is filled and then replaces the slot's old one. Attributes left out therefore take
    // the CTickSet defaults, and of two Ticks with the same index the later one wins entirely.
    auto set = std::make_unique<CTickSet>();
    each_attribute(node, [&](std::string_view n, const char* v) { apply_ticks(*set, n, v); });
    // A new CTickSet starts invisible, so naming it in the file is what switches it on. It still
    // appears only while the gauge's ShowTicks is set.
    set->Visible = true;
    // An index past the last slot, such as 7, gets the set handed back; the ignored return value
    // frees it and the definition carries on.
    if (index >= 0) g.put_TickSet(static_cast<unsigned>(index), std::move(set));
  } else if (ascii_iequals(name, "Label")) {
    int16_t index = 0;
    if (!text_index(attribute_text(node, "Index"), index)) return false;
    auto label = std::make_unique<CGaugeLabel>();
    // The label and this reference share one font, so edits made here stay with the label after it
    // moves into its slot.
    const gauge_font_ref font = label->font;
    each_attribute(node, [&](std::string_view n, const char* v) { apply_label(*label, *font, n, v); });
    label->Visible = true;
    if (index >= 0) g.put_Label(static_cast<unsigned>(index), std::move(label));
  }
  return true;
}

// The first Gauge whose Id, or else whose Style, equals name.
const xml_obj* find_gauge(const xml_obj* tree, const char* name) {
  for (const xml_item* it = tree ? tree->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* id = attribute_text(it->child, "Id");
    const char* style = attribute_text(it->child, "Style");
    // Both names are tested on each gauge in turn, so an earlier gauge that matches by Style wins
    // over a later one that matches by Id.
    if ((id && ascii_iequals(id, name)) || (style && ascii_iequals(style, name))) return it->child;
  }
  return nullptr;
}

}  // namespace

// The pointer is swapped out before the tree is freed, so loaded() is already false by then and a
// second clear cannot free the same tree again.
void gauge_definitions::clear() { xml_free(tree_.exchange(nullptr)); }

// Works on a tree nobody else can see until the exchange at the end, so a failure on the way
// leaves the published state untouched and the local owner frees the partial work.
bool gauge_definitions::load(const std::string& path) {
  if (loaded()) return false;
  file_obj file;
  if (!file.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) return false;
  const uint64_t size = file.size();
  // Files of 2 GiB or more are refused, which also keeps the cast to 32 bits below exact.
  if (size >= (uint64_t{1} << 31)) return false;
  MemQ data;
  if (size && !data.fill_from(&file, static_cast<uint32_t>(size))) return false;
  // A short read counts as failure, so a truncated text is never parsed.
  if (data.count() != size) return false;
  file.close();
  const std::string text = data.read_string();
  xml_ptr tree(xml_parse(text.c_str()));
  if (!tree) return false;
  for (xml_item* it = tree->first; it;) {
    // Taken before the item is touched, because either removal below can take it out of the list.
    xml_item* next = it->next;
    const char* type = it->is_element() ? attribute_text(it->child, "Type") : nullptr;
    const bool keep = it->is_element() && ascii_iequals(it->name, "Gauge") && type && ascii_iequals(type, "Radial") &&
                      attribute_text(it->child, "Style");
    if (!keep) {
      if (it->is_element())
        xml_free(it->child);
      else
        xml_remove_value(tree.get(), it);
    } else if (!attribute_text(it->child, "Id")) {
      const std::string_view style = attribute_text(it->child, "Style");
      // The checksum covers the style's bytes as written, and the register is stored as decimal
      // text, which is the form a request must use as the name.
      const uint32_t crc = crc32_compute(style.data(), style.size(), 0xFFFFFFFF);
      xml_add_value(it->child, "@Id", std::to_string(crc).c_str());
    }
    it = next;
  }
  xml_obj* expected = nullptr;
  // Two loads can both get past the loaded() test at the top. The exchange lets one publish; the
  // other answers false and its tree is freed on return. Release ordering makes the finished nodes
  // visible to readers that acquire the pointer.
  if (!tree_.compare_exchange_strong(expected, tree.get(), std::memory_order_acq_rel)) return false;
  // From here tree_ owns the nodes; without this the local owner would free the tree just
  // published.
  tree.release();
  return true;
}

gauge_definitions& gauge_process_definitions() {
  static gauge_definitions definitions;
  return definitions;
}

bool gauges_load_definitions() {
  if (gauge_process_definitions().loaded()) return false;
  make_dirs(".\\internal\\gauges\\");
  return gauge_process_definitions().load(".\\internal\\gauges\\gauges.xml");
}

void gauges_free_definitions() {
  gauge_process_definitions().clear();
  platform::canvas_library_shutdown();
}

// An unknown name returns before the job is touched, so a control from an earlier call stays in
// place. A failing child element returns later, with a new, partly configured and unpainted
// control in the job.
bool gauge_apply_definition(gauge_render_job& job, const char* name, const gauge_definitions& from) {
  if (!name) {
    job.result = 0;
    return false;
  }
  const xml_obj* def = find_gauge(from.tree(), name);
  if (!def) return false;
  const char* type = attribute_text(def, "Type");
  if (!type || !ascii_iequals(type, "Radial")) return false;
  job.result = 0;
  job.gauge = std::make_unique<CRadial>();
  CRadial& g = *job.gauge;
  // Runs before any attribute, so the derived sizes come from the default width of 150. A Width in
  // the file does not change them; Radius, pointer Length and the like have to be given as well.
  g.AutoSize();
  for (const xml_item* it = def->first; it; it = it->next) {
    if (it->is_element()) {
      if (!it->child->first) continue;  // an element with no value at all
      if (!apply_element(g, it->name, it->child)) return false;
    } else {
      const std::string_view n = attribute(it);
      if (!n.empty() && it->text[0]) apply_gauge_attribute(g, n, it->text);
    }
  }
  // Painting comes last because it reads the properties set above.
  g.Paint();
  return true;
}

bool gauge_apply_definition(gauge_render_job& job, const char* name) {
  return gauge_apply_definition(job, name, gauge_process_definitions());
}
