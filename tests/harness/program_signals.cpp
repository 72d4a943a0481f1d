// Every test binary runs the product's code under the signal dispositions its programs set first
// thing in main: a client library's write to a connection its peer has reset fails with EPIPE
// there, so it must not end the test process either.
#include "platform/broken_pipes.h"

namespace {

const bool pipes_ignored = (platform::ignore_broken_pipes(), true);

}  // namespace
