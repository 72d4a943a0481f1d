// The XML provider: expressions under a prefix (".xml." by default) that read an XML property tree
// (base/xml.h) - test paths, read values, count items, build field paths - and iterate over the
// elements or values of a node, rendering a named template part for each.
//
// A store holds the tree and a stack of iteration frames; the bottom frame sits on the root and
// always exists. The tree belongs to the caller unless `owns_tree` is set. One store per tree and
// prefix; one rendering thread; no lock (a record's tree is read under the configuration read lock
// the page holds).
#pragma once

#include <cstdint>
#include <vector>

#include "web/server/tpl_context.h"

struct xml_obj;
struct xml_item;
struct xml_value;
class MemQ;

struct tpl_xml_frame {
  xml_obj* container = nullptr;  // the node whose items this level iterates
  xml_item* cursor = nullptr;
  const char* item_name = nullptr;
  xml_obj* element = nullptr;    // the current item's node (the root for the bottom frame)
  xml_value* value = nullptr;    // the current item when it is a value
  uint32_t position = 0;         // items rendered so far
  uint32_t count = 0;            // items this level visits
  xml_obj* start = nullptr;      // the node the level was made on
};

class tpl_xml_store {
 public:
  // `prefix` null means ".xml.". The prefix text must outlive the store.
  explicit tpl_xml_store(xml_obj* tree, const char* prefix = nullptr);
  ~tpl_xml_store();
  tpl_xml_store(const tpl_xml_store&) = delete;
  tpl_xml_store& operator=(const tpl_xml_store&) = delete;

  void push_frame(xml_obj* node);
  // Removes the top frame; the bottom frame is replaced by a new one on the root.
  void pop_frame();
  tpl_xml_frame& top() { return frames_.back(); }
  size_t depth() const { return frames_.size(); }
  // The element of the frame below the top one; null at the bottom.
  xml_obj* below_element() const { return frames_.size() > 1 ? frames_[frames_.size() - 2].element : nullptr; }

  xml_obj* tree() const { return tree_; }
  const char* prefix() const { return prefix_; }
  bool owns_tree = false;

 private:
  void push_bottom();
  std::vector<tpl_xml_frame> frames_;
  xml_obj* tree_;
  const char* prefix_;
};

// User data: a tpl_xml_store.
bool tpl_xml_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);
