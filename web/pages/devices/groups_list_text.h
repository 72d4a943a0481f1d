// The groups list fragment (groups/sublist, template "v8_grp.list.sub"): every container by name,
// each row its id and name and, with "moveto", a choice of it as the target. At 50,000 monitors it
// lists 5,000 devices (about 350 KB), and rendering a row through the templates costs some
// microseconds, so the text is kept between requests: under the records version (names and
// membership; a monitor's state shows nowhere in it), the templates' generation and a key of what
// else the rendering is given (the user's id and the page variables "moveto", "selected",
// "nodevices"). A few keys are kept, the least recently used going first; an entry of an older
// version or generation is never answered. Off (rendered at every request) while
// status_rows_memo_enable(false). Takes its own read hold; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "web/server/cgi_dispatch.h"

std::string groups_list_text(kx6_viewstate_obj* session, kx6_user_obj* user,
                             const std::vector<std::pair<std::string, std::string>>& vars);
