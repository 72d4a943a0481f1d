// Saving an edited record: the record in memory and its file tell the same.
#pragma once

#include <functional>

#include "base/xml.h"

class config_obj;

enum class config_save_result { saved, refused, not_written };

// Gives `tree` (adopted) to `record` and writes the record's file (copy_for_save, under its id).
// The record keeps its previous tree when it refuses the new one, and gets it back when its file
// was not written; the write's error stays in last_error for the caller's reason. `derived`, when
// given, runs once the record has taken the new tree, before the write, so that state the caller
// derives from the tree is in the file; when the file is not written, putting that state back is
// the caller's. A record that had no tree keeps the new one when its file was not written. Callers
// hold the store's write lock.
config_save_result config_save_tree(config_obj& record, xml_ptr tree, const std::function<void()>& derived = {});
