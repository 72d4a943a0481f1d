// A set of statistic kind names ("avail", "rtt", "cpuload" ...), as the layout builders pass them
// around: the kinds a monitor supports, the kinds a report shows, the kinds a data table still has to
// place. Names compare exactly. Iteration follows one fixed order so that layouts come out the same
// every time: the known kinds in their table order (the four common kinds first, then the kinds of
// the monitor types), then any other names in the order they were added.
// A plain value type; one thread at a time.
#pragma once

#include <string>
#include <vector>

class report_kind_set {
 public:
  // True when the name was not there yet. A null name is ignored.
  bool add(const char* kind);
  bool add(const std::string& kind) { return add(kind.c_str()); }
  bool contains(const char* kind) const;
  bool remove(const char* kind);
  void clear() { kinds_.clear(); }
  bool empty() const { return kinds_.empty(); }
  size_t size() const { return kinds_.size(); }
  // The names in iteration order.
  std::vector<std::string> names() const;

 private:
  struct entry {
    int rank;        // place in the known order, or a large number for other names
    unsigned added;  // insertion counter, orders the other names
    std::string name;
  };
  std::vector<entry> kinds_;
  unsigned added_ = 0;
};
