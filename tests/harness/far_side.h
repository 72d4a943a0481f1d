// A veth pair from the calling thread's network namespace to a named namespace of its own whose end
// holds 240 addresses, so that a test's clients reach a server over a link as from other machines.
// The near end takes <prefix>.1, the far end <prefix>.10 to <prefix>.249 (a /24); the namespace is
// "<tag><pid>", so parallel test processes never meet, and it goes (with the pair) when the object
// does. Made with iproute2; ok() false, with why(), when it cannot be.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kx_test {

class far_side {
 public:
  // near_if stays in the caller's namespace, far_if goes to the new one.
  far_side(const std::string& tag, const std::string& prefix, const std::string& near_if, const std::string& far_if)
      : name_(tag + std::to_string(::getpid())), near_if_(near_if) {
    std::string batch;
    for (int i = 10; i < 250; ++i) batch += "addr add " + prefix + "." + std::to_string(i) + "/24 dev " + far_if + "\n";
    const std::string file = "/tmp/" + name_ + ".batch";
    std::ofstream(file) << batch << "link set " << far_if << " up\nlink set lo up\n";
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());  // left by a run that crashed
    for (const std::string& step : std::vector<std::string>{
             "ip netns add " + name_, "ip link add " + near_if + " type veth peer name " + far_if + " netns " + name_,
             "ip addr add " + prefix + ".1/24 dev " + near_if, "ip link set " + near_if + " up",
             "ip -n " + name_ + " -batch " + file}) {
      if (std::system((step + " >/dev/null 2>&1").c_str()) != 0) {
        why_ = "\"" + step + "\" failed";
        break;
      }
    }
    std::filesystem::remove(file);
    if (why_.empty()) {
      far_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      near_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      if (far_ < 0 || near_ < 0) why_ = "the namespaces cannot be opened";
    }
  }
  ~far_side() {
    if (far_ >= 0) ::close(far_);
    if (near_ >= 0) ::close(near_);
    // The pair goes at once with its near end; with the namespace only once the system has cleaned
    // it up, after the next test of the process may want the name again.
    if (!near_if_.empty()) std::system(("ip link del " + near_if_ + " 2>/dev/null").c_str());
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
  }
  far_side(const far_side&) = delete;
  far_side& operator=(const far_side&) = delete;
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }  // for "ip netns exec"
  int far() const { return far_; }    // the namespaces, for setns
  int near() const { return near_; }

 private:
  std::string name_, near_if_, why_;
  int far_ = -1, near_ = -1;
};

}  // namespace kx_test
