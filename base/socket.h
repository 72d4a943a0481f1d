// Socket objects: a socket paired with two byte queues, waits under whole-second time limits.
//
// The caller appends what it wants sent to `send_queue` and calls Send; Receive appends what arrives
// to `recv_queue`, where the caller parses it. Results of Send and Receive: a byte count (0 or more),
// -1 when the socket is closed, was closed by the peer or failed, -2 when a time limit ran out or a
// wait failed. Once the socket is closed every call gives -1.
//
// wsTcp carries TCP connections (made by wsTcpClientFactory, accepted by wsTcpServerFactory); wsUdp
// carries request/answer exchanges over UDP with retransmission (made by wsUdpServerFactory); wsSSL
// (base/tls_socket.h) adds TLS on top of wsTcp. IPv4 only.
//
// Ownership: an object owns its socket and closes it on destruction; factories hand out objects as
// unique_ptr. Thread-safety: an object is used by one thread at a time; factories may be used from
// several threads as long as each call gets its own object.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/memq.h"
#include "platform/socket.h"

// Times are seconds since 1970 (time()); deadlines use this value for "none".
inline constexpr uint32_t ws_no_deadline = 0xFFFFFFFF;

// The interface every conversation talks through, whatever carries it.
class ioObj {
 public:
  ioObj() : recv_queue(4080), send_queue(4080) {}
  virtual ~ioObj() = default;
  ioObj(const ioObj&) = delete;
  ioObj& operator=(const ioObj&) = delete;

  // Sends up to count bytes from the front of send_queue (negative: all of it).
  virtual int Send(int count) = 0;
  // Waits for data and appends it to recv_queue (maximum: bytes wanted; negative: the class default).
  virtual int Receive(int maximum) = 0;
  // Whether the object can still carry data.
  virtual bool IsConnected() = 0;
  // Code 0 closes; other codes are per class. Never throws.
  virtual bool Reset(int code) = 0;
  virtual bool IsDatagram() = 0;

  MemQ recv_queue;  // declared first so that the send queue is freed first
  MemQ send_queue;
};

class wsObj : public ioObj {
 public:
  // Takes ownership of the socket (invalid_socket: none) and puts it in non-blocking mode.
  explicit wsObj(platform::socket_t s);
  ~wsObj() override;

  platform::socket_t socket() const { return sock_; }
  const sockaddr_in& peer() const { return peer_; }
  void set_peer(const sockaddr_in& a) { peer_ = a; }

  // Offset of the next line end in recv_queue ("\r\n" when crlf, else "\n"), that is the length of the
  // line before it, receiving (Receive(1048576)) until one is there. Answers the first negative result
  // of Receive, or -1 when the line would pass 64 KiB (a peer cannot fill memory with one line).
  int wait_for_line(bool crlf);

 protected:
  // Closes the socket (shutdown both ways first); answers whether shutdown succeeded.
  bool close_socket(const char* who);

  platform::socket_t sock_;
  sockaddr_in peer_{};
};

// Receives straight into the free space at the tail of q until `wanted` bytes came, the peer closed
// (closed set), a hard error (closed set) or nothing more is there now. Answers the bytes received.
uint32_t ws_recv_into(platform::socket_t s, MemQ& q, uint32_t wanted, bool& closed);

class wsTcp : public wsObj {
 public:
  // idle_limit in seconds; deadline absolute (ws_no_deadline: none); last activity is now.
  wsTcp(platform::socket_t s, uint32_t idle_limit, uint32_t deadline);
  ~wsTcp() override;

  int Send(int count) override;
  int Receive(int maximum) override;  // negative maximum: 1048575
  bool IsConnected() override;
  // 0 closes; 1 sets the last activity to now (keeps a slow conversation alive); others false.
  bool Reset(int code) override;
  bool IsDatagram() override { return false; }
  // Ends this side's sending (the peer reads the end after what was sent) and keeps the socket open
  // for what the peer still sends; never waits. Over TLS the close notification goes first.
  virtual void end_sending();

  uint32_t idle_limit() const { return idle_limit_; }
  uint32_t deadline() const { return deadline_; }
  void set_idle_limit(uint32_t s) { idle_limit_ = s; }
  void set_deadline(uint32_t t) { deadline_ = t; }
  uint32_t last_activity() const { return last_activity_; }
  // In no-wait mode Receive takes only what the socket holds now and answers 0 when that is nothing,
  // and Send stops when the socket takes no more (a poll loop that serves many connections on one
  // thread must never wait for one of them).
  void set_no_wait(bool on) { no_wait_ = on; }
  bool no_wait() const { return no_wait_; }
  // In buffered mode Send never waits either: it writes what the socket takes now and leaves the rest
  // queued as pending output, answering the bytes written (0 or more); the owner waits for the
  // socket to take more and calls flush_output (a server that must not be held by a slow reader).
  void set_send_buffered(bool on) { send_buffered_ = on; }
  bool send_buffered() const { return send_buffered_; }
  // Bytes accepted by Send and not yet on the wire, a queued file's unread part included.
  uint64_t pending_output() const { return queued_output() + file_left_; }
  // Writes pending output without waiting; the bytes still pending, or -1 when the socket failed
  // (or a queued file could not be read to its announced end: the connection is then closed, so the
  // client sees the body cut short rather than waiting for bytes that never come). Of a queued file
  // it reads at most file_flush_budget bytes a call, so one fast download does not keep a thread that
  // serves many connections from the others.
  int64_t flush_output();
  // A reply's body left in its file until the socket takes it, behind what is queued now (buffered
  // mode): flush_output reads its next piece only while less than file_low_water bytes are queued
  // in memory, up to file_window, so a connection holds that much of a file however large it is and
  // however slowly its client reads. Takes ownership of fd (closed once its bytes are queued, or on
  // Reset(0) or destruction); length bytes from offset. The call itself sends nothing.
  void queue_file(int fd, uint64_t offset, uint64_t length);
  static constexpr uint32_t file_low_water = 64 * 1024;
  static constexpr uint32_t file_window = 128 * 1024;
  static constexpr uint32_t file_flush_budget = 1024 * 1024;
  // Seconds a send may go without writing a byte (0: only the idle limit bounds it).
  void set_send_limit(uint32_t s) { send_limit_ = s; }
  // When output last left (or, while output is pending, began to wait): a sender that reads nothing
  // for send_limit seconds after it is due to be closed.
  uint32_t last_write() const { return last_write_; }
  uint32_t send_limit() const { return send_limit_; }

 protected:
  // The plain stream steps, also used by wsSSL for its cipher text (same time limits).
  // send_from: writes up to count bytes (negative: all) of q; count sent, -1, -2.
  int send_from(MemQ& q, int count);
  // receive_into: waits and reads into q; count (closed set when the peer closed or the read failed),
  // -1 without a socket, -2 on a time limit or failed wait. Does not reset on close.
  int receive_into(MemQ& q, int maximum, bool& closed);
  // Output held in memory: the send queue (over TLS also the sealed records not yet written).
  virtual uint32_t queued_output() const { return send_queue.count(); }
  // Writes queued output without waiting (buffered): bytes written, or -1 when the socket failed.
  virtual int write_queued();
  void drop_file();

 private:
  // Appends the queued file's next bytes until file_window is queued, the file is done or budget
  // (lowered by what was read) is spent; false when the file ends or fails before its length.
  bool fill_from_file(uint32_t& budget);

  // Milliseconds to the nearer of idle end and deadline; -1 when either has passed.
  int64_t wait_left(uint32_t now) const;

  uint32_t idle_limit_;
  uint32_t last_activity_;
  uint32_t deadline_;
  uint32_t last_write_ = 0;
  uint32_t send_limit_ = 0;
  bool no_wait_ = false;
  bool send_buffered_ = false;
  bool write_blocked_ = false;  // the last write left bytes the socket did not take
  int file_ = -1;               // queue_file's descriptor, -1: none
  uint64_t file_offset_ = 0;
  uint64_t file_left_ = 0;
};

class wsUdp : public wsObj {
 public:
  // intervals: up to 10 waits in milliseconds, zero-terminated (null: none).
  wsUdp(platform::socket_t s, uint32_t deadline, const uint32_t* intervals);
  ~wsUdp() override;

  // Keeps the datagram (first count bytes of send_queue, negative: all) for retransmission and sends it
  // to the peer address; answers sendto's result.
  int Send(int count) override;
  // Waits for one datagram, resending the kept one after each interval without an answer; appends it to
  // recv_queue as {uint32 16, uint32 n, sockaddr_in sender, n bytes} (host byte order) and answers n.
  // -2 when the intervals are used up or the deadline passed, -1 on a socket error.
  int Receive(int maximum) override;
  bool IsConnected() override;
  // 0 closes; 1 restarts the intervals; 2 moves to the next interval (or marks them exhausted).
  bool Reset(int code) override;
  bool IsDatagram() override { return true; }

  static constexpr uint32_t max_datagram = 65535;
  static constexpr uint32_t record_header = 24;

 private:
  uint32_t retry_ = 0;
  uint32_t intervals_[11] = {};
  uint32_t deadline_;
  MemQ retransmit_;
  std::unique_ptr<char[]> buffer_;
};

// Connects to a host text (name or dotted IPv4 address, optionally ":port").
struct wsTcpClientFactory {
  std::string host;
  uint16_t port = 0;

  // Resolves the host (resolved = whether it gave an address) and connects to each address in turn;
  // null when none accepts. The connect waits at most until the deadline.
  std::unique_ptr<wsTcp> Create(uint32_t idle_limit, uint32_t deadline, bool* resolved = nullptr) const;
};

// Owns a listening socket.
class wsTcpServerFactory {
 public:
  wsTcpServerFactory() = default;
  ~wsTcpServerFactory() { close(); }
  wsTcpServerFactory(const wsTcpServerFactory&) = delete;
  wsTcpServerFactory& operator=(const wsTcpServerFactory&) = delete;

  // Binds a listening socket to address:port (address in network order; port 0: any free one).
  bool open(uint32_t address_be, uint16_t port);
  uint16_t local_port() const;
  void close();
  bool is_open() const { return listen_ != platform::invalid_socket; }

  // Waits up to wait_ms for a connection; the accepted socket (the caller owns it) or invalid_socket.
  platform::socket_t AcceptSocket(int wait_ms);
  // The same as a wsTcp with idle limit 300 s and the given deadline; null when none came.
  std::unique_ptr<wsTcp> Accept(uint32_t deadline, int wait_ms);

 private:
  platform::socket_t listen_ = platform::invalid_socket;
};

// Makes wsUdp objects aimed at one host.
struct wsUdpServerFactory {
  // intervals: zero-terminated, at most 10 are taken.
  wsUdpServerFactory(uint16_t port, const char* host, const uint32_t* intervals);

  std::unique_ptr<wsUdp> Create(uint32_t deadline, bool* resolved = nullptr) const;

  std::string host;
  uint16_t port;
  uint32_t intervals[11] = {};
};

// Appends the IPv4 addresses of a host text to addrs, 4 bytes each in network order, and answers how
// many. "host:port" sets port; the host part ends at the first ':' or '/'. A dotted address is parsed
// strictly (300.1.1.1 gives none) and never looked up; a malformed port gives none.
int resolve_host(const char* host, MemQ& addrs, uint16_t& port);

// Whether a dotted IPv4 text is 127.0.0.1 or one of this machine's own addresses.
bool is_local_address(const char* dotted);

// Reads "\r\n" lines until one begins with three digits and a blank (or ends there): the final line of
// an SMTP, POP3 or FTP reply; lines with a hyphen after the digits are passed over. Every line is
// consumed and appended to transcript (emptied first) with its "\r\n". Answers the final line's length
// with code set to its number, or a negative result with code 1000; -1 past 1 MiB of lines.
int ws_read_reply_code(wsObj& s, int& code, MemQ* transcript = nullptr);
