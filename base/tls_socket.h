// wsSSL: the server side of TLS over an accepted TCP connection, through the ioObj interface.
//
// The web server wraps each accepted HTTPS socket in a wsSSL and talks to it exactly as to a wsTcp:
// plain text in send_queue / recv_queue. The handshake runs on the first Send or Receive. TLS is done
// by OpenSSL over memory BIOs, so every byte on the wire passes through the cipher-text queues and
// the wsTcp time limits (idle limit 300 s, no deadline unless set) apply to it. TLS 1.2 at least,
// security level 2 at least, whatever the context allows.
//
// Results as ioObj: counts, -1 on a TLS or socket failure, -2 on a time limit; nothing is logged or
// thrown; last_status() keeps the last OpenSSL error. One thread per object. The SSL_CTX (the
// process-wide server credentials) is shared: the object holds its own reference.
#pragma once

#include "base/socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class wsSSL : public wsTcp {
 public:
  // credentials: the server context (certificate and key) or null, in which case every Send and
  // Receive gives -1 at once.
  wsSSL(platform::socket_t s, SSL_CTX* credentials);
  ~wsSSL() override;  // frees the TLS state without a close notification, then closes the socket

  // Encrypts up to count plain bytes (negative: all) and writes them; answers the cipher-text bytes
  // written. A failure empties the send queue and drops the TLS state.
  int Send(int count) override;
  // Decrypts every complete record available into recv_queue and answers the plain bytes added.
  // After the peer's close notification: what was decrypted before it (0 when nothing), then -1.
  int Receive(int maximum) override;
  // Code 0 after a handshake sends the close notification before the socket is closed.
  bool Reset(int code) override;
  void end_sending() override;

  bool handshake_done() const { return handshake_done_; }
  // The handshake failed because the client spoke plain HTTP (the socket stays open for a reply).
  bool plain_http_seen() const;
  unsigned long last_status() const { return status_; }

 protected:
  // Plain text not yet sealed and cipher text not yet written (a handshake flight too).
  uint32_t queued_output() const override { return send_queue.count() + cipher_out_.count(); }
  int write_queued() override;

 private:
  int handshake();      // 0 done, -1 failed (no TLS state left), 1 waiting for the peer (no-wait mode)
  void drain_bio();     // cipher text OpenSSL produced -> cipher_out_
  void feed_bio();      // cipher_in_ -> OpenSSL
  int flush();          // writes cipher_out_; bytes written, -1, -2
  void drop_tls();

  MemQ cipher_in_;
  MemQ cipher_out_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;  // owned by ssl_
  BIO* wbio_ = nullptr;  // owned by ssl_
  bool handshake_done_ = false;
  bool peer_closed_ = false;   // the peer's close notification came
  bool socket_eof_ = false;    // the peer closed the connection; what is buffered is still decrypted
  unsigned long status_ = 0;
};
