// The telemetry agent's REST port: the behaviour modifier "monitoring.vozi.agent.port" when set (its
// low 32 bits), else 21420. Read on every call, from any thread.
#pragma once

#include <cstdint>

#include "config/quirks.h"

namespace kx_vozi {

inline constexpr int32_t default_agent_port = 21420;

inline int32_t vozi_agent_port() {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(quirk(QUIRK_VOZI_AGENT_PORT).get_or(default_agent_port))));
}

}  // namespace kx_vozi
