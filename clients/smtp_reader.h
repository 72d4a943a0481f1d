// Message pieces and the reader that hands them to libcurl's upload (the mail's DATA).
//
// A piece points at bytes it does not own (they outlive the send); a flagged piece goes out inside
// angle brackets. The reader hands out one piece per call while it fits the caller's buffer, and a
// larger one in parts over several calls (the brackets stay with its first and last part). Empty
// pieces are passed over: a read that gives nothing ends the upload. Dot-stuffing is libcurl's, so
// the bytes go out as they are. Every part is logged at debug level ("<prefix>DATA: <bytes>").
// One reader per message; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/memq.h"

struct mail_piece {
  const char* data = nullptr;
  uint32_t length = 0;
  bool bracket = false;
};

// One piece per filled block of q (see memq_block_list); a null queue gives one empty piece.
std::vector<mail_piece> mail_pieces_of(const MemQ* q);

class smtp_reader {
 public:
  smtp_reader(std::vector<mail_piece> pieces, std::string log_prefix)
      : pieces_(std::move(pieces)), prefix_(std::move(log_prefix)) {}

  // Back to the first byte of the first piece (before every attempt).
  void rewind() { index_ = 0, position_ = 0; }
  // Writes up to n bytes into buffer; 0 once every piece went out.
  size_t read(char* buffer, size_t n);
  // The whole message as it goes out (tests, logging).
  std::string text() const;

  // libcurl's read function (user data: the reader).
  static size_t curl_read(char* buffer, size_t size, size_t count, void* reader);

 private:
  std::vector<mail_piece> pieces_;
  std::string prefix_;
  size_t index_ = 0;
  size_t position_ = 0;  // inside the current piece, counting its brackets
};
