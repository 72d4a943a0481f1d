// The gRPC server of the results service "KestrixVozi.VoziResultsService": each posted message's
// metrics become VoziMetric records, grouped by their "taskid" tag (missing: the empty text) and handed
// to the results manager, one hand-over per task in ascending order, each list in message order.
// An empty message is refused with INTERNAL; a message the library cannot decode (a required field
// missing) never reaches PostResults.
//
// Listens without TLS at "<host>:<port>" (the service: 127.0.0.1:21410). Start and Shutdown run on the
// service's start and stop paths, never at the same time; PostResults runs on the library's threads.
// The manager owns the listener; the listener only refers to the manager. Includes gRPC: keep this
// header to the files that need it (others use clients/vozi_grpc/vozi_listener_factory.h).
#pragma once

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "clients/vozi_results_manager.h"
#include "kxVozi.grpc.pb.h"

namespace kx_vozi {

// Fills a record from a wire metric: the version's low 32 bits, the timestamp's whole seconds.
void vozi_metric_from_wire(VoziMetric& out, const KestrixVozi::VoziMetric& wire);

class VoziResultsListenerGRPC final : public KestrixVozi::VoziResultsService::Service, public IVoziResultsListener {
 public:
  VoziResultsListenerGRPC(IVoziResultsManager& manager, int32_t port, const std::string& host);
  ~VoziResultsListenerGRPC() override;

  // Exceptions are logged and passed on; a server the library could not build leaves none (no
  // success line).
  void Start() override;
  // Lets running calls finish; never throws.
  void Shutdown() override;
  grpc::Status PostResults(grpc::ServerContext* context, const KestrixVozi::ResultsMessage* request,
                           google::protobuf::Empty* response) override;

  const std::string& address() const { return address_; }
  bool running() const { return server_ != nullptr; }

 private:
  std::string address_;
  IVoziResultsManager& manager_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace kx_vozi
