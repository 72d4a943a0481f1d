#include "reporting/palette_registry.h"

#include "platform/file.h"
#include "platform/folder_watch.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

struct builtin_kind_group {
  const char* color;
  const char* border;
  std::vector<const char*> kinds;
};

const std::vector<builtin_kind_group>& builtin_groups() {
  static const std::vector<builtin_kind_group> g{
      {"#600000aa", "#60000080",
       {"rtt", "snmp_generic", "snmp_delta", "dbrows", "adocont", "driveused_p", "driveused", "drivesize",
        "memused_p", "memused", "thold_diskreads", "thold_diskwrites", "thold_pagereads", "thold_pagewrites",
        "thold_procq", "thold_conswitch", "thold_numprocess", "thold_sql_memory", "thold_sql_cachehit",
        "thold_sql_pagereads", "thold_sql_pagewrites", "thold_sql_lazywrites", "thold_sql_pagelife",
        "thold_sql_lockwaits", "thold_sql_locktime", "thold_sql_usercon", "thold_sql_logins", "thold_sndqmailbox",
        "thold_rcvqmailbox", "thold_sndqpublic", "thold_rcvqpublic", "thold_lclqsmtp", "thold_rmtqsmtp",
        "thold_catqsmtp", "thold_rpc", "thold_avgrpclatency", "thold_aggrdelivql", "thold_activeremdelivql",
        "thold_activembxdelivql", "thold_submissionql", "thold_activenonsmtpdelivql", "thold_retrymbxdelivql",
        "thold_retrynonsmtpdelivql", "thold_retryremdelivql", "thold_unreachableql", "thold_poisonql",
        "thold_messagesqfs", "thold_pubmessagesqfs", "thold_replrcvqsize"}},
      {"#6000aa00", "#60008000",
       {"avail", "uptime", "driveavail", "driveavail_p", "memavail", "memavail_p", "bat_p", "cpunoload"}},
      {"#60aa0000", "#60800000", {"downtime", "unavail"}},
      {"#60222222", "#60000000", {"cpuload", "filesize", "memsize"}},
      {"#d000aa00", "#60008000", {"bw_in", "bw_in_speed", "xfer_speed"}},
      {"#d0ff0000", "#60800000", {"bw_out", "bw_out_speed"}},
      {"#d00000aa", "#60000080", {"bw_ttl", "bw_ttl_speed"}},
  };
  return g;
}

bool ends_with_xml(const std::string& name) {
  return name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".xml") == 0;
}

// Reads exactly `n` bytes of the file; false when it cannot be opened or fewer arrive.
enum class read_result { opened_short, read, not_opened };
read_result read_exactly(const std::string& path, uint32_t n, std::string& out) {
  const int fd = platform::file_open(path, 1, 3, 0);
  if (fd < 0) return read_result::not_opened;
  out.assign(n, '\0');
  uint32_t got = 0;
  while (got < n) {
    const int64_t r = platform::file_read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
  }
  platform::file_close(fd);
  return got == n ? read_result::read : read_result::opened_short;
}

}  // namespace

xml_ptr builtin_palette_tree() {
  xml_ptr root(xml_new());
  for (const builtin_kind_group& g : builtin_groups()) {
    for (const char* kind : g.kinds) {
      xml_obj* child = xml_add_new_child(root.get(), kind);
      xml_add_value(child, "color", g.color);
      xml_add_value(child, "border-color", g.border);
    }
  }
  return root;
}

std::string palette_name_of(const std::string& file_name) {
  std::string name = file_name.substr(0, file_name.find('.'));
  const size_t b = name.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  name = name.substr(b, name.find_last_not_of(" \t") - b + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

palette_registry::~palette_registry() {
  for (entry& e : entries_) e.palette->release();
}

bool palette_registry::load() {
  std::vector<platform::dir_entry> files;
  if (platform::list_directory(folder_, files) != 0) files.clear();  // a missing folder holds nothing
  std::vector<report_palette*> retired;
  bool changed = false;
  bool made_builtin = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (entries_.empty()) {
      xml_ptr tree = builtin_palette_tree();
      auto* p = new report_palette();
      p->compile(tree.get(), "");
      entries_.push_back({"", 0, 0, p});
      made_builtin = true;
    }
    std::vector<bool> seen(entries_.size(), false);
    auto find = [this](const std::string& name) -> int {
      for (size_t i = 1; i < entries_.size(); ++i)
        if (::strcasecmp(entries_[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
      return -1;
    };
    for (const platform::dir_entry& f : files) {
      if (!ends_with_xml(f.name) || (f.attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (f.name.find('\\') != std::string::npos) continue;  // would read as a path here
      const std::string name = palette_name_of(f.name);
      if (name.empty() || f.size > palette_file_limit) continue;
      int idx = find(name);
      if (idx >= 0 && entries_[idx].write_time == f.last_write_time && entries_[idx].size == f.size) {
        seen[idx] = true;
        continue;
      }
      // The file named by the palette name, matched without case as the designed file system does
      // (so "a.b.xml" reads "a.xml"); the exact spelling first.
      const std::string wanted = name + ".xml";
      const platform::dir_entry* target = nullptr;
      for (const platform::dir_entry& g : files) {
        if (g.name == wanted) {
          target = &g;
          break;
        }
        if (!target && ::strcasecmp(g.name.c_str(), wanted.c_str()) == 0) target = &g;
      }
      std::string text;
      const read_result r = target && !(target->attributes & platform::FILE_ATTRIBUTE_DIRECTORY)
                                ? read_exactly(folder_ + "\\" + target->name, static_cast<uint32_t>(f.size), text)
                                : read_result::not_opened;
      if (r == read_result::read) {
        xml_ptr tree(xml_parse(text.c_str()));
        if (tree) {
          auto* p = new report_palette();
          p->compile(tree.get(), name.c_str());
          if (idx < 0) {
            entries_.push_back({name, 0, 0, nullptr});
            seen.push_back(false);
            idx = static_cast<int>(entries_.size()) - 1;
          } else {
            retired.push_back(entries_[idx].palette);
          }
          entries_[idx].write_time = f.last_write_time;
          entries_[idx].size = static_cast<uint32_t>(f.size);
          entries_[idx].palette = p;
          changed = true;
        }
      }
      if (idx >= 0) seen[idx] = true;
    }
    // Also after a pass that found nothing: deleting the last palette file forgets its palette.
    for (size_t i = entries_.size(); i-- > 1;) {
      if (!seen[i]) {
        retired.push_back(entries_[i].palette);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
    }
  }
  for (report_palette* p : retired) p->release();
  return changed && !made_builtin;
}

report_palette* palette_registry::borrow(const char* name) {
  std::lock_guard<std::mutex> hold(lock_);
  if (entries_.empty()) return nullptr;
  report_palette* p = entries_[0].palette;
  if (name && *name) {
    for (size_t i = 1; i < entries_.size(); ++i) {
      if (::strcasecmp(entries_[i].name.c_str(), name) == 0) {
        p = entries_[i].palette;
        break;
      }
    }
  }
  p->add_ref();
  return p;
}

void palette_registry::visit(const std::function<void(const report_palette&)>& fn) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const entry& e : entries_) fn(*e.palette);
}

size_t palette_registry::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

palette_registry& palette_registry_global() {
  static palette_registry* r = new palette_registry();  // task threads may outlive main
  return *r;
}

void palette_folder_watch(const std::string& folder, platform::waitable* stop, const std::function<void()>& changed) {
  std::unique_ptr<platform::folder_watch> watch = platform::folder_watch::open(folder, true);
  if (!watch) return;
  for (;;) {
    std::vector<platform::waitable*> objects{watch.get()};
    if (stop) objects.push_back(stop);
    const uint32_t r = platform::wait_for_multiple(objects, false, platform::INFINITE);
    if (r != platform::WAIT_OBJECT_0) return;  // the stop, or a failed wait
    watch->rearm();
    if (changed) changed();
  }
}
