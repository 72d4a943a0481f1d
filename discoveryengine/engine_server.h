// The engine process's side of the socket: the listener of CLSID_VHDiscoveryEngine, one engine
// object per connection, and the stubs that run each call on the engine and send its answer.
//
// Everything runs on the COM thread, in one loop over the thread's message queue, the listener and
// the connections, one call at a time. Nothing in the loop waits for one peer: sockets are
// non-blocking, frames are gathered as their bytes come and answers wait in the connection until the
// peer takes them. A connection that sends no activation within 10 s ends, and when every slot is
// taken the oldest such connection makes room for a new one. A peer of another account is answered
// E_ACCESSDENIED and dropped. Sinks a client passes become remote sinks whose notifications go
// one-way, in order, on the connection; a peer that leaves more than a frame's limit untaken loses
// the connection, and later sends fail as the sink's failure. A connection that ends releases its
// engine (which lives on while its discoveries run).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vhd {

class engine_server {
 public:
  engine_server();
  ~engine_server();

  // Takes the class's lock file and binds the socket: 0, ERROR_ALREADY_EXISTS (183) when another
  // process serves the class, or the error of the folder or socket.
  uint32_t open();
  // Serves until `quit` answers true (checked after every event) or `idle_ms` pass with no engine
  // object ever made (0: no limit).
  void run(const std::function<bool()>& quit, uint32_t idle_ms);
  // Closes the listener (clients then start a new process) and every connection.
  void close();
  size_t connections() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace vhd
