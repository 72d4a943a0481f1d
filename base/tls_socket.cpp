/*
 * Runs server-side TLS between the plain-text queues and the socket, with OpenSSL working purely
 * in memory. Incoming bytes go from the socket to cipher_in_, through the read BIO and out of
 * SSL_read into recv_queue; outgoing ones go from send_queue through SSL_write and the write BIO
 * to cipher_out_ and the socket. Each OpenSSL step that may produce output is therefore followed
 * by drain_bio and flush. Send and Receive both begin with the handshake, which returns at once
 * when it is already done.
 */
#include "base/tls_socket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

#include "platform/errors.h"

wsSSL::wsSSL(platform::socket_t s, SSL_CTX* credentials)
    : wsTcp(s, 300, ws_no_deadline), cipher_in_(4080), cipher_out_(4080), ctx_(credentials) {
  // Balanced by SSL_CTX_free in the destructor, so the context outlives this object's use of it.
  if (ctx_) SSL_CTX_up_ref(ctx_);
}

wsSSL::~wsSSL() {
  drop_tls();
  if (ctx_) SSL_CTX_free(ctx_);
}

void wsSSL::drop_tls() {
  // This frees both BIOs too, so their pointers are only cleared. The cipher-text queues are not
  // touched; callers discard what must not be sent.
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  rbio_ = wbio_ = nullptr;
  handshake_done_ = false;
}

void wsSSL::feed_bio() {
  while (cipher_in_.count() > 0) {
    auto win = cipher_in_.read_window();
    int w = BIO_write(rbio_, win.data(), int(win.size()));
    if (w <= 0) break;
    // Only what the BIO accepted leaves the queue.
    cipher_in_.discard(uint32_t(w));
  }
}

void wsSSL::drain_bio() {
  while (BIO_ctrl_pending(wbio_) > 0) {
    auto win = cipher_out_.write_window();
    int r = BIO_read(wbio_, win.data(), int(win.size()));
    cipher_out_.commit(r > 0 ? uint32_t(r) : 0);
    if (r <= 0) break;
  }
}

int wsSSL::flush() { return cipher_out_.count() == 0 ? 0 : send_from(cipher_out_, -1); }

int wsSSL::handshake() {
  if (handshake_done_ && ssl_) return 0;
  if (!ctx_ || sock_ == platform::invalid_socket) return -1;
  if (!ssl_) {
    ERR_clear_error();
    ssl_ = SSL_new(ctx_);
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !rbio_ || !wbio_) {
      status_ = ERR_get_error();
      if (!ssl_) {
        BIO_free(rbio_);
        BIO_free(wbio_);
      }
      rbio_ = wbio_ = nullptr;
      if (ssl_) SSL_free(ssl_);
      ssl_ = nullptr;
      return -1;
    }
    // An empty memory BIO answers "retry" rather than end of file.
    BIO_set_mem_eof_return(rbio_, -1);
    // From here ssl_ owns both BIOs, and they must not be freed separately.
    SSL_set_bio(ssl_, rbio_, wbio_);
    // The limits are only ever raised, so a stricter context keeps its own.
    if (SSL_get_min_proto_version(ssl_) < TLS1_2_VERSION) SSL_set_min_proto_version(ssl_, TLS1_2_VERSION);
    if (SSL_get_security_level(ssl_) < 2) SSL_set_security_level(ssl_, 2);
    SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
    SSL_set_accept_state(ssl_);
  }
  for (;;) {
    feed_bio();
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    // Kept before the TLS state goes, because plain_http_seen examines it afterwards.
    if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ) status_ = ERR_peek_last_error();
    drain_bio();  // our flight, or the alert that tells the client why it failed
    if (flush() < 0) {
      drop_tls();
      return -1;
    }
    if (r == 1) {
      handshake_done_ = true;
      return 0;
    }
    // Wanting more input is the one state worth continuing, and only while the peer can still
    // send.
    if (err != SSL_ERROR_WANT_READ || socket_eof_) {
      cipher_out_.discard(cipher_out_.count());
      drop_tls();
      return -1;
    }
    int n = receive_into(cipher_in_, -1, socket_eof_);
    if (n < 0 || (n == 0 && socket_eof_)) {
      drop_tls();
      return -1;
    }
    if (n == 0 && no_wait()) return 1;  // the rest of the client's flight is not there yet
  }
}

int wsSSL::Send(int count) {
  // An unfinished handshake in no-wait mode answers 0 and leaves the plain text queued.
  if (const int h = handshake(); h != 0) return h < 0 ? -1 : 0;
  uint32_t want = count < 0 ? send_queue.count() : std::min<uint32_t>(uint32_t(count), send_queue.count());
  // Records of up to 16 KiB rather than one per 4 KiB queue block: a reply of a few blocks is sealed
  // here, and opened at the client, once instead of once per block.
  thread_local char joined[16384];
  while (want > 0) {
    auto win = send_queue.read_window();
    const uint32_t chunk = std::min<uint32_t>(want, sizeof joined);
    const char* data = win.data();
    // With 20000 bytes queued the chunks are 16384 and 3616; one that spans queue blocks is copied
    // together first.
    if (win.size() < chunk) {
      send_queue.peek(joined, chunk, 0);
      data = joined;
    }
    ERR_clear_error();
    int w = SSL_write(ssl_, data, int(chunk));
    // The memory BIO grows as needed, so sealing never waits for the socket and a result of 0 or
    // less is final.
    if (w <= 0) {
      status_ = ERR_peek_last_error();
      cipher_out_.discard(cipher_out_.count());
      drop_tls();
      return -1;
    }
    send_queue.discard(uint32_t(w));
    want -= uint32_t(w);
    drain_bio();
  }
  int w = flush();
  // Part of a record may already be on the wire, so the session cannot be continued and everything
  // queued is dropped.
  if (w < 0) {
    status_ = platform::last_error();
    cipher_out_.discard(cipher_out_.count());
    send_queue.discard(send_queue.count());
    drop_tls();
  }
  return w;
}

int wsSSL::write_queued() {
  if (sock_ == platform::invalid_socket) return -1;
  const bool buffered = send_buffered(), waits = !no_wait();
  set_send_buffered(true);
  set_no_wait(true);  // a handshake not yet done waits for nothing either
  // Without plain text there may still be cipher text from an earlier partial write.
  const int r = send_queue.empty() ? flush() : Send(-1);
  set_send_buffered(buffered);
  set_no_wait(!waits);
  return r;
}

int wsSSL::Receive(int maximum) {
  if (sock_ == platform::invalid_socket) return -1;
  // The earlier call already delivered the data that came before the close notification; this one
  // closes.
  if (peer_closed_) {
    Reset(0);
    return -1;
  }
  if (const int h = handshake(); h != 0) return h < 0 ? -1 : 0;
  uint32_t got = 0;
  for (;;) {
    feed_bio();
    // Every complete record that is there, not just the first.
    for (;;) {
      auto win = recv_queue.write_window();
      ERR_clear_error();
      int r = SSL_read(ssl_, win.data(), int(win.size()));
      recv_queue.commit(r > 0 ? uint32_t(r) : 0);
      if (r > 0) {
        got += uint32_t(r);
        continue;
      }
      int err = SSL_get_error(ssl_, r);
      // No complete record is left, so the socket has to supply more.
      if (err == SSL_ERROR_WANT_READ) break;
      drain_bio();  // a key update answer or an alert
      flush();
      if (err == SSL_ERROR_ZERO_RETURN) {
        peer_closed_ = true;
        return int(got);
      }
      status_ = ERR_peek_last_error();
      Reset(0);
      return got > 0 ? int(got) : -1;
    }
    drain_bio();
    if (flush() < 0) {
      Reset(0);
      return got > 0 ? int(got) : -1;
    }
    // Decrypted data is delivered before an end of connection is acted on; the next call deals
    // with that.
    if (got > 0) return int(got);
    if (socket_eof_) {
      Reset(0);
      return -1;
    }
    int n = receive_into(cipher_in_, maximum, socket_eof_);
    if (n < 0) return n;
    if (n == 0 && !socket_eof_ && no_wait()) return 0;
  }
}

bool wsSSL::plain_http_seen() const {
  // An OpenSSL error number packs library and reason, and both must match.
  return !handshake_done_ && ERR_GET_LIB(status_) == ERR_LIB_SSL && ERR_GET_REASON(status_) == SSL_R_HTTP_REQUEST;
}

void wsSSL::end_sending() {
  if (handshake_done_ && ssl_ && sock_ != platform::invalid_socket) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    drain_bio();
    const bool waits = !no_wait();
    // Closing must not wait for a peer that has stopped reading; the previous mode is restored
    // afterwards.
    set_no_wait(true);
    if (flush() < 0) status_ = platform::last_error();
    set_no_wait(!waits);
  }
  wsTcp::end_sending();
}

bool wsSSL::Reset(int code) {
  if (code == 0 && handshake_done_ && ssl_ && sock_ != platform::invalid_socket) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    drain_bio();
    if (!socket_eof_ && flush() < 0) status_ = platform::last_error();
    cipher_out_.discard(cipher_out_.count());
  }
  // With any other code the TLS state is kept.
  if (code == 0) drop_tls();
  return wsTcp::Reset(code);
}
