// The judged states of containers (kx6_group_obj::judged_order, the one state every view shows)
// kept between requests while the store, the monitors' states and the SmartGroups' members are the
// same (status_rows_stamp_now), so a page that shows the states of a few large containers does not
// walk every monitor below them at each request.
//
// A kept_judgments lives within one read hold of the configuration lock on one thread: it puts a
// group_status_memo in charge there (or uses the one already in charge), `use` gives that memo what
// is kept of a container at the hold's stamp, and when it goes it keeps what the memo then holds of
// the containers it was given, unless the status version moved meanwhile. What is kept reads
// nothing of a user or a session, and answers exactly what judging afresh at that stamp answers.
// Off (nothing given or kept) while status_rows_memo_enable(false).
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_obj.h"
#include "config/group_obj.h"
#include "web/pages/status/status_rows_memo.h"

class kept_judgments {
 public:
  kept_judgments();
  ~kept_judgments();
  kept_judgments(const kept_judgments&) = delete;
  kept_judgments& operator=(const kept_judgments&) = delete;

  // The container's kept judgment into the memo, and the container among those kept at the end.
  // Give every container before any is judged.
  void use(config_obj* container);

 private:
  group_status_memo memo_;
  bool on_ = false;
  status_rows_stamp stamp_;
  std::vector<config_ref> used_;
};
