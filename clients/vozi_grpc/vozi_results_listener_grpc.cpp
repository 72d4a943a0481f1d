/*
 * Receives posted metrics over gRPC and passes them on as lists grouped by task. Start builds a
 * server with this object registered as its service; from then on the library calls PostResults,
 * which works on local data and touches only the manager reference. Shutdown ends the server and
 * waits for it. The factory at the end creates listeners that still have to be started.
 */
#include "clients/vozi_grpc/vozi_results_listener_grpc.h"

#include <fmt/format.h>

#include <grpc/support/log.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "base/logger.h"
#include "clients/vozi_grpc/vozi_listener_factory.h"

namespace kx_vozi {

namespace {

constexpr const char* kStart = "kx_vozi::VoziResultsListenerGRPC::Start";
constexpr const char* kShutdown = "kx_vozi::VoziResultsListenerGRPC::Shutdown";
constexpr const char* kPost = "kx_vozi::VoziResultsListenerGRPC::PostResults";

}  // namespace

void vozi_metric_from_wire(VoziMetric& out, const KestrixVozi::VoziMetric& wire) {
  out.namespace_ = metric_path(std::string_view(wire.namespace_()));
  out.data = wire.data();
  out.unit = wire.unit();
  // Narrowing through unsigned types keeps the low 32 bits: 4294967297 becomes 1, and 4294967295
  // becomes -1.
  out.version = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wire.version())));
  // A metric without a timestamp gets 0, which reads the same as one stamped at the epoch itself.
  out.timestamp = wire.has_timestamp() ? wire.timestamp().seconds() : 0;
  // Built aside and then moved in, so tags the record held before are replaced, not merged.
  std::map<std::string, std::string> tags;
  for (const auto& [key, value] : wire.tags()) tags[key] = value;
  out.tags = std::move(tags);
}

// gRPC's own lines (a failed bind is a many-line dump) would go raw to the console beside the
// warning that already says what failed: they go to the log as detail instead.
extern "C" void grpc_line_to_log(gpr_log_func_args* args) {
  // fmt refuses a null C string, so a null file or message is written as empty text.
  service_logger()->debug("gRPC {}:{}: {}", args->file ? args->file : "", args->line,
                          args->message ? args->message : "");
}

// Only composes the address; nothing is bound before Start. The manager is held by reference and
// must outlive the listener.
VoziResultsListenerGRPC::VoziResultsListenerGRPC(IVoziResultsManager& manager, int32_t port, const std::string& host)
    : address_(fmt::format("{}:{}", host, port)), manager_(manager) {}

VoziResultsListenerGRPC::~VoziResultsListenerGRPC() = default;

void VoziResultsListenerGRPC::Start() {
  try {
    service_logger()->info("{} - starting gRPC server on {}", kStart, address_);
    // The gRPC log function is set for the whole process, so once is enough even with several
    // listeners. It must be in place before BuildAndStart, whose bind failure produces the lines
    // to redirect.
    static std::once_flag grpc_log;
    std::call_once(grpc_log, [] { gpr_set_log_function(grpc_line_to_log); });
    grpc::ServerBuilder builder;
    // No sharing of the port (gRPC's default on Linux): another process bound to it would receive a
    // share of the posted results.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort(address_, grpc::InsecureServerCredentials());
    // The builder takes a plain pointer and no ownership. server_ belongs to the derived class, so
    // it is destroyed before the Service base the server refers to.
    builder.RegisterService(this);
    // The bind happens here, and a taken address gives a null server, not an exception.
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    server_ = std::move(server);
    if (server_)
      service_logger()->info("{} - gRPC server successfully started on {}", kStart, address_);
    else
      service_logger()->warn("{} - no gRPC server on {}: the address could not be taken (another program may "
                             "listen on the port); the telemetry agent's results are not received",
                             kStart, address_);
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error starting gRPC server - {}", kStart, e.what());
    throw;
  }
}

void VoziResultsListenerGRPC::Shutdown() {
  // Nothing to stop when Start was not called or got no server.
  if (!server_) return;
  try {
    service_logger()->info("{} - Sending shut-down to gRPC server", kShutdown);
    server_->Shutdown();
    service_logger()->info("{} - waiting for gRPC server to shut down", kShutdown);
    // Wait blocks until a shutdown has been requested and the server has ended, so it has to
    // follow Shutdown.
    server_->Wait();
    service_logger()->info("{} - gRPC server successfully shut down", kShutdown);
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error shutting down gRPC server - {}", kShutdown, e.what());
  }
}

grpc::Status VoziResultsListenerGRPC::PostResults(grpc::ServerContext*, const KestrixVozi::ResultsMessage* request,
                                                  google::protobuf::Empty*) {
  try {
    // Thrown inside the try, so an empty message takes the same path to the INTERNAL answer as
    // other failures.
    if (request->metrics_size() == 0) throw std::runtime_error(fmt::format("{} received message with no metrics", kPost));
    service_logger()->info("{} - received message with {} metrics", kPost, request->metrics_size());
    std::map<std::string, VoziMetricList> by_task;
    for (const KestrixVozi::VoziMetric& wire : request->metrics()) {
      VoziMetric metric;
      vozi_metric_from_wire(metric, wire);
      auto tag = metric.tags.find("taskid");
      // The tag text is copied before the metric is moved, because the move takes the tags with
      // it. Metrics tagged a, b, a end as two lists: two metrics for a, one for b.
      const std::string task_id = tag == metric.tags.end() ? std::string() : tag->second;
      by_task[task_id].push_back(std::move(metric));
    }
    // Runs after the whole message is converted, so a conversion that throws hands over nothing.
    for (auto& [task_id, metrics] : by_task) manager_.PostResults(task_id, std::move(metrics));
    return grpc::Status::OK;
  } catch (const std::exception& e) {
    service_logger()->error("{} - Error - {}", kPost, e.what());
    return grpc::Status(grpc::StatusCode::INTERNAL, e.what());
  }
}

std::shared_ptr<IVoziResultsListener> VoziResultsListenerFactoryGRPC::CreateListener(IVoziResultsManager& manager) {
  return std::make_shared<VoziResultsListenerGRPC>(manager, port_, host_);
}

}  // namespace kx_vozi
