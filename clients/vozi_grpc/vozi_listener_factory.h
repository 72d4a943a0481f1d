// Makes the gRPC results listener for a results manager, without gRPC headers for its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "clients/vozi_results_manager.h"

namespace kx_vozi {

inline constexpr int32_t vozi_listener_port = 21410;
// No login guards the listener, so it listens on loopback only.
inline constexpr const char* vozi_listener_host = "127.0.0.1";

class VoziResultsListenerFactoryGRPC final : public IVoziResultsListenerFactory {
 public:
  explicit VoziResultsListenerFactoryGRPC(int32_t port = vozi_listener_port, std::string host = vozi_listener_host)
      : port_(port), host_(std::move(host)) {}
  std::shared_ptr<IVoziResultsListener> CreateListener(IVoziResultsManager& manager) override;

 private:
  int32_t port_;
  std::string host_;
};

}  // namespace kx_vozi
