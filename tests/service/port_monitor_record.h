// The record of a TCP port monitor for the tests that watch probes settle on loopback ports.
#pragma once

#include <cstdint>
#include <string>

namespace kxtest {

// A TCP port monitor of 127.0.0.1 below `parent`, testing every second in every state; `notify`
// failures make one alert step, `maxalerts` steps before the monitor counts as lost.
inline std::string tcp_port_monitor(int64_t id, const std::string& name, uint16_t port, int notify, int maxalerts,
                                    int64_t parent, bool enabled = true) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><enabled>" + (enabled ? "true" : "false") +
         "</enabled><testing><up>1</up><warn>1</warn><down>1</down><lost>1</lost></testing><notifyfailures>" +
         std::to_string(notify) + "</notifyfailures><maxalerts>" + std::to_string(maxalerts) +
         "</maxalerts><maxtest>5</maxtest><nv><ui><name>" + name + "</name></ui><addr>127.0.0.1</addr><port>" +
         std::to_string(port) + "</port></nv><parentid>" + std::to_string(parent) + "</parentid></monitor>";
}

}  // namespace kxtest
