#include "clients/smtp_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/logger.h"

std::vector<mail_piece> mail_pieces_of(const MemQ* q) {
  std::vector<mail_piece> out;
  for (const memq_piece& p : memq_block_list(q)) out.push_back({p.data, p.len, false});
  return out;
}

size_t smtp_reader::read(char* buffer, size_t n) {
  if (!buffer || n == 0) return 0;
  while (index_ < pieces_.size()) {
    const mail_piece& p = pieces_[index_];
    const size_t extra = p.bracket ? 1 : 0;
    const size_t whole = p.length + 2 * extra;  // the piece as it goes out
    if (whole == 0) {
      ++index_;
      continue;
    }
    size_t take = std::min(n, whole - position_);
    // The piece's outgoing form from position_ on: "<", the data, ">".
    size_t i = 0, at = position_;
    const size_t data_end = extra + p.length;
    if (extra && at == 0 && i < take) buffer[i++] = '<', ++at;
    if (at < data_end && i < take) {
      size_t k = std::min(take - i, data_end - at);
      std::memcpy(buffer + i, p.data + (at - extra), k);
      i += k, at += k;
    }
    if (extra && at == data_end && i < take) buffer[i++] = '>';
    position_ += take;
    if (position_ == whole) {
      ++index_;
      position_ = 0;
    }
    service_logger()->debug("{}DATA: {}", prefix_, std::string_view(buffer, take));
    return take;
  }
  return 0;
}

std::string smtp_reader::text() const {
  std::string s;
  for (const mail_piece& p : pieces_) {
    if (p.bracket) s += '<';
    if (p.length) s.append(p.data, p.length);
    if (p.bracket) s += '>';
  }
  return s;
}

size_t smtp_reader::curl_read(char* buffer, size_t size, size_t count, void* reader) {
  return static_cast<smtp_reader*>(reader)->read(buffer, size * count);
}
