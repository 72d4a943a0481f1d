// Decoders under mutated input: truncations, length-octet mutations and random bytes from captured
// snmpd answers and snmptrap datagrams (fixed seed, bounded sizes). Every decoder must answer an
// error code, never read past the datagram (each input lives in a heap block of exactly its size,
// so AddressSanitizer sees any over-read), and leave the OID table and string pool as they were
// when it fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clients/snmp_ber.h"
#include "clients/snmp_message.h"
#include "clients/snmp_trap_decode.h"

namespace {

// Captured from snmpd 5.9.3 (answers to snmpget and snmpgetnext) and snmptrap 5.9.3.
const std::string k_v1_get(
    "\x30\x81\x9e\x02\x01\x00\x04\x06\x70\x75\x62\x6c\x69\x63\xa2\x81\x90\x02\x04\x31\xd6\xf7\x7d\x02"
    "\x01\x00\x02\x01\x00\x30\x81\x81\x30\x19\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00\x04\x0d\x6b\x78"
    "\x20\x74\x65\x73\x74\x20\x61\x67\x65\x6e\x74\x30\x0d\x06\x08\x2b\x06\x01\x02\x01\x01\x03\x00\x43"
    "\x01\x75\x30\x16\x06\x08\x2b\x06\x01\x02\x01\x01\x02\x00\x06\x0a\x2b\x06\x01\x04\x01\xbf\x08\x03"
    "\x02\x0a\x30\x12\x06\x0a\x2b\x06\x01\x02\x01\x02\x02\x01\x0a\x01\x41\x04\x1d\x22\x26\x64\x30\x12"
    "\x06\x0a\x2b\x06\x01\x02\x01\x02\x02\x01\x05\x01\x42\x04\x00\x98\x96\x80\x30\x15\x06\x0d\x2b\x06"
    "\x01\x02\x01\x04\x14\x01\x01\x7f\x00\x00\x01\x40\x04\x7f\x00\x00\x01",
    161);
// The size is given because the octets include zeros, which would otherwise end the string early.
const std::string k_v2c_get(
    "\x30\x81\x90\x02\x01\x01\x04\x06\x70\x75\x62\x6c\x69\x63\xa2\x81\x82\x02\x04\x13\x8d\x20\xbb\x02"
    "\x01\x00\x02\x01\x00\x30\x74\x30\x19\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00\x04\x0d\x6b\x78\x20"
    "\x74\x65\x73\x74\x20\x61\x67\x65\x6e\x74\x30\x0d\x06\x08\x2b\x06\x01\x02\x01\x01\x03\x00\x43\x01"
    "\x79\x30\x0d\x06\x09\x2b\x06\x01\x02\x01\x01\x09\x09\x09\x80\x00\x30\x0c\x06\x08\x2b\x06\x01\x02"
    "\x01\x01\x01\x05\x81\x00\x30\x14\x06\x0a\x2b\x06\x01\x02\x01\x02\x02\x01\x06\x04\x04\x06\x02\xfc"
    "\x00\x00\x00\x01\x30\x15\x06\x0d\x2b\x06\x01\x02\x01\x04\x14\x01\x01\x7f\x00\x00\x01\x40\x04\x7f"
    "\x00\x00\x01",
    147);
// Serves both GetNext decoders, so each of them meets the same datagram and the same mutations.
const std::string k_v2c_next(
    "\x30\x61\x02\x01\x01\x04\x06\x70\x75\x62\x6c\x69\x63\xa2\x54\x02\x04\x5f\x2f\x9e\xe1\x02\x01\x00"
    "\x02\x01\x00\x30\x46\x30\x19\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00\x04\x0d\x6b\x78\x20\x74\x65"
    "\x73\x74\x20\x61\x67\x65\x6e\x74\x30\x10\x06\x0a\x2b\x06\x01\x02\x01\x02\x02\x01\x02\x01\x04\x02"
    "\x6c\x6f\x30\x17\x06\x0a\x2b\x06\x01\x02\x01\x01\x09\x01\x02\x01\x06\x09\x2b\x06\x01\x06\x03\x0a"
    "\x03\x01\x01",
    99);
// The decoder is expected to refuse this answer even unmutated, so the request made from it keeps
// its unanswered slots.
const std::string k_v1_nosuch(
    "\x30\x38\x02\x01\x00\x04\x06\x70\x75\x62\x6c\x69\x63\xa2\x2b\x02\x04\x71\xd9\xde\x08\x02\x01\x02"
    "\x02\x01\x02\x30\x1d\x30\x0c\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00\x05\x00\x30\x0d\x06\x09\x2b"
    "\x06\x01\x02\x01\x01\x09\x09\x09\x05\x00",
    58);
const std::string k_trap_v1(
    "\x30\x3b\x02\x01\x00\x04\x06\x70\x75\x62\x6c\x69\x63\xa4\x2e\x06\x06\x2b\x06\x01\x04\x01\x09\x40"
    "\x04\x0a\x00\x00\x07\x02\x01\x06\x02\x01\x11\x43\x03\x05\x7e\x40\x30\x13\x30\x11\x06\x08\x2b\x06"
    "\x01\x02\x01\x01\x05\x00\x04\x05\x68\x65\x6c\x6c\x6f",
    61);
const std::string k_trap_v2c_linkdown(
    "\x30\x6a\x02\x01\x01\x04\x06\x70\x75\x62\x6c\x69\x63\xa7\x5d\x02\x04\x40\xeb\x54\x60\x02\x01\x00"
    "\x02\x01\x00\x30\x4f\x30\x0e\x06\x08\x2b\x06\x01\x02\x01\x01\x03\x00\x43\x02\x30\x39\x30\x17\x06"
    "\x0a\x2b\x06\x01\x06\x03\x01\x01\x04\x01\x00\x06\x09\x2b\x06\x01\x06\x03\x01\x01\x05\x03\x30\x0f"
    "\x06\x0a\x2b\x06\x01\x02\x01\x02\x02\x01\x01\x01\x02\x01\x01\x30\x13\x06\x0a\x2b\x06\x01\x02\x01"
    "\x02\x02\x01\x0a\x01\x41\x05\x00\xee\x6b\x28\x00",
    108);
const std::string k_trap_v2c_enterprise(
    "\x30\x81\xad\x02\x01\x01\x04\x06\x70\x75\x62\x6c\x69\x63\xa7\x81\x9f\x02\x04\x54\x52\x33\x1d\x02"
    "\x01\x00\x02\x01\x00\x30\x81\x90\x30\x0d\x06\x08\x2b\x06\x01\x02\x01\x01\x03\x00\x43\x01\x63\x30"
    "\x19\x06\x0a\x2b\x06\x01\x06\x03\x01\x01\x04\x01\x00\x06\x0b\x2b\x06\x01\x04\x01\xbf\x08\x02\x03"
    "\x00\x05\x30\x10\x06\x09\x2b\x06\x01\x04\x01\xbf\x08\x09\x01\x04\x03\x01\x02\xff\x30\x11\x06\x09"
    "\x2b\x06\x01\x04\x01\xbf\x08\x09\x02\x40\x04\x0a\x01\x02\x03\x30\x13\x06\x09\x2b\x06\x01\x04\x01"
    "\xbf\x08\x09\x03\x06\x06\x2b\x06\x01\x04\x01\x01\x30\x16\x06\x09\x2b\x06\x01\x04\x01\xbf\x08\x09"
    "\x04\x46\x09\x00\xff\xff\xff\xff\xff\xff\xff\xff\x30\x12\x06\x09\x2b\x06\x01\x04\x01\xbf\x08\x09"
    "\x05\x42\x05\x00\xff\xff\xff\xff",
    176);

// What a failed decode must leave alone: the names, the slots and the fill of the string pool.
// Strings in the pool are compared by count and address, not by their text.
struct snapshot {
  struct entry {
    std::string name;
    // Compared as an address, so a slot that is pointed at another copy of the same text counts as
    // changed. It is null while the slot has no answer.
    const char* oid;
    uint8_t tag;
    uint32_t type, length;
    uint64_t payload;
  };
  std::vector<entry> entries;
  uint32_t pool = 0;
  bool operator==(const snapshot& o) const {
    // The sizes are compared first, so the loop can index both lists.
    if (pool != o.pool || entries.size() != o.entries.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const entry &a = entries[i], &b = o.entries[i];
      if (a.name != b.name || a.oid != b.oid || a.tag != b.tag || a.type != b.type || a.length != b.length ||
          a.payload != b.payload)
        return false;
    }
    return true;
  }
};

snapshot take(snmp_request* r) {
  snapshot s;
  s.pool = r->pool.count;
  for (int32_t i = 0; i < snmp_request_count(r); ++i) {
    const snmp_value_slot* v = snmp_request_slot(r, i);
    // Reads the value union as 64 raw bits, whatever its type. For a text this is the address of
    // the string, so a slot moved to another string is noticed.
    s.entries.push_back({snmp_request_oid(r, i), v->oid, v->tag, v->value.type, v->value.length, v->value.v.u64});
  }
  return s;
}

// Returns the id that a captured datagram carries. Only the outer sequence is checked, so this is
// for the whole, unmutated captures and not for mutated input.
int64_t request_id_of(const std::string& d) {
  // 30 L 02 01 V 04 L community PDU L 02 L id
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  const uint8_t *m, *x, *pdu;
  size_t mn, xn, pn;
  int64_t used, id = 0;
  if (ber_get_tlv(p, d.size(), 0x30, m, mn) < 0) return 0;
  used = ber_get_tlv(m, mn, 2, x, xn);
  // The reader returns header and content together, so this steps over the whole element.
  m += used, mn -= size_t(used);
  used = ber_get_tlv(m, mn, 4, x, xn);
  m += used, mn -= size_t(used);
  // The PDU's own first octet is passed as the wanted tag, so any kind of PDU is entered.
  ber_get_tlv(m, mn, m[0], pdu, pn);
  ber_get_tlv(pdu, pn, 2, x, xn);
  ber_get_integer(x, xn, id);
  return id;
}

using decoder = bool (*)(snmp_request*, const uint8_t*, size_t, int*);

struct answer_seed {
  const std::string* datagram;
  decoder decode;
  bool next;
  std::vector<const char*> oids;  // asked for
  bool taken = true;              // whether the unmutated answer is taken in
};

// A request as it is before the answer comes: the OIDs asked for, and for Get answers already
// filled from the unmutated answer once, so that a failed decode must also restore overwritten slots.
std::unique_ptr<snmp_request> prepared(const answer_seed& s) {
  auto r = snmp_request_new();
  // An answer with another id counts as stale, so the request takes over the id of the capture.
  // Otherwise the decoders would turn down the seed itself.
  r->request_id = int32_t(request_id_of(*s.datagram));
  for (const char* o : s.oids) snmp_request_add_oid(r.get(), o);
  // GetNext requests stay unanswered and begin with just the OIDs asked for.
  if (!s.next) {
    int code = -1;
    EXPECT_EQ(s.decode(r.get(), reinterpret_cast<const uint8_t*>(s.datagram->data()), s.datagram->size(), &code),
              s.taken);
  }
  return r;
}

// Every mutation of a seed, each in a heap block of exactly its size.
template <class F>
void for_each_mutation(const std::string& seed, uint32_t rounds, F&& f) {
  auto run = [&f](const std::string& d) {
    // An empty input still gets a valid pointer, to a block of one octet, but is passed with size
    // 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[d.size() ? d.size() : 1]);
    if (!d.empty()) std::memcpy(exact.get(), d.data(), d.size());
    f(exact.get(), d.size());
  };
  // Covers the lengths from empty to one octet short of the seed.
  for (size_t n = 0; n < seed.size(); ++n) run(seed.substr(0, n));
  // Octets at the edges of the length forms: 7F is the longest short form, 80 announces no length
  // octets, 81, 82, 84 and 88 announce one, two, four and eight, and 89 announces one more than 64
  // bits hold.
  static const uint8_t lengths[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82, 0x84, 0x88, 0x89, 0xFF};
  for (size_t i = 0; i < seed.size(); ++i)
    for (uint8_t b : lengths) {
      // The values go into all positions, since nothing here knows which octets are lengths. Where
      // the octet already has the value, the seed runs unchanged, so callers must be ready for a
      // decode that succeeds.
      std::string d = seed;
      d[i] = char(b);
      run(d);
    }
  // The fixed seed makes a failing round come back on the next run of the same build. Adding or
  // removing a draw shifts all the mutations after it.
  std::mt19937 rng(20261215);
  for (uint32_t k = 0; k < rounds; ++k) {
    std::string d = seed;
    switch (rng() % 4) {
      case 0:
        // Overwrites one to four octets. The seed must not be empty, since its size is the divisor
        // here and in the next two cases.
        for (uint32_t j = 1 + rng() % 4; j > 0; --j) d[rng() % d.size()] = char(rng());
        break;
      // Inserts a run of one to eight copies of a single octet, which leaves the lengths around it
      // too small.
      case 1: d.insert(rng() % d.size(), 1 + rng() % 8, char(rng())); break;
      // Erases up to eight octets, fewer near the end, so the lengths before the gap claim more
      // than is there.
      case 2: d.erase(rng() % d.size(), 1 + rng() % 8); break;
      default:
        // Changes about one octet in sixteen, some ten in a seed of 161 octets.
        for (char& c : d)
          if (rng() % 16 == 0) c = char(rng());
    }
    run(d);
  }
}

TEST(SnmpFuzz, answer_decoders_fail_cleanly) {
  const std::vector<answer_seed> seeds = {
      {&k_v1_get, snmp_decode_response_v1, false,
       {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.2.2.1.10.1",
        "1.3.6.1.2.1.2.2.1.5.1", "1.3.6.1.2.1.4.20.1.1.127.0.0.1"}},
      {&k_v2c_get, snmp_decode_response_v2c, false,
       {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.9.9.9", "1.3.6.1.2.1.1.1.5",
        "1.3.6.1.2.1.2.2.1.6.4", "1.3.6.1.2.1.4.20.1.1.127.0.0.1"}},
      {&k_v2c_next, snmp_decode_next_v2c, true, {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.1.9.1.2"}},
      {&k_v2c_next, snmp_decode_next_v1, true, {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.1.9.1.2"}},
      {&k_v1_nosuch, snmp_decode_response_v1, false, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.9.9.9"}, false},
      {&k_v1_get, snmp_decode_next_v1, true, {"1.3.6.1.2.1.1"}, false},  // more bindings than entries
  };
  for (const auto& s : seeds) {
    // The request lives on across failed decodes, so a small change left by one of them would also
    // be carried into the next.
    auto r = prepared(s);
    uint32_t failures = 0;
    // A seed of 161 octets gives 161 truncations, 161 * 10 single-octet changes and 1500 random
    // rounds, 3271 inputs in all.
    for_each_mutation(*s.datagram, 1500, [&](const uint8_t* d, size_t n) {
      snapshot before = take(r.get());
      // -1 is not among the accepted codes, so a decoder that fails without setting its code is
      // caught.
      int code = -1;
      if (s.decode(r.get(), d, n, &code)) {
        EXPECT_EQ(code, 0);
        r = prepared(s);  // start the next mutation from the same state
        // Leaves only this call of the lambda, and the next mutation follows.
        return;
      }
      ++failures;
      // 0 is not accepted here: a failed decode must not report success.
      EXPECT_TRUE(code == 1 || code == 2 || (code >= 5 && code <= 9)) << code;
      ASSERT_TRUE(take(r.get()) == before) << "table or pool changed by a failed decode, length " << n;
    });
    // Without a failure the checks above would not have run at all, and the test would pass for
    // nothing.
    EXPECT_GT(failures, 0u);
  }
}

TEST(SnmpFuzz, trap_decoders_fail_cleanly) {
  for (const std::string* seed : {&k_trap_v1, &k_trap_v2c_linkdown, &k_trap_v2c_enterprise}) {
    // One known entry stands for what the caller already had in its fields. A failed decode must
    // neither drop it nor add to it.
    snmp_trap_fields sentinel;
    sentinel.add("sentinel", "kept");
    // The unmutated trap decodes, and fills the table the later decodes overwrite.
    auto fresh = [seed] {
      auto r = snmp_request_new();
      snmp_trap_fields f;
      EXPECT_EQ(snmp_decode_trap_packet(r.get(), reinterpret_cast<const uint8_t*>(seed->data()), seed->size(), &f), 0);
      return r;
    };
    auto r = fresh();
    for_each_mutation(*seed, 1500, [&](const uint8_t* d, size_t n) {
      // Both versions' decoders get the mutations of all three seeds, so they also meet traps of
      // the version they are not for.
      for (int which = 0; which < 3; ++which) {
        snapshot before = take(r.get());
        // A new copy for each decoder, because a successful decode may fill the fields.
        snmp_trap_fields fields = sentinel;
        int code = -1;
        // The packet decoder answers 0 for success, while the other two answer a bool, so its
        // result is turned round to match.
        bool ok = which == 0   ? snmp_decode_trap_packet(r.get(), d, n, &fields) == 0
                  : which == 1 ? snmp_decode_trap_v1(r.get(), d, n, &code, &fields)
                               : snmp_decode_trap_v2(r.get(), d, n, &code, &fields);
        if (ok) {
          // A success has rewritten the table, so the next decoder starts again from the filled
          // request.
          r = fresh();
          continue;
        }
        ASSERT_TRUE(take(r.get()) == before) << "decoder " << which << ", length " << n;
        ASSERT_EQ(fields.items.size(), 1u);
        EXPECT_STREQ(fields.find("sentinel"), "kept");
      }
    });
  }
}

TEST(SnmpFuzz, primitives_stay_inside_their_buffers) {
  for (const std::string* seed : {&k_v1_get, &k_v2c_get, &k_trap_v2c_enterprise}) {
    for_each_mutation(*seed, 300, [](const uint8_t* d, size_t n) {
      // One request serves all suffixes of a mutation, since only ber_get_value needs it.
      auto r = snmp_request_new();
      // Every suffix through every buffer reader.
      for (size_t at = 0; at < n; ++at) {
        const uint8_t* p = d + at;
        size_t left = n - at;
        uint64_t length = 0;
        int64_t used = ber_get_length(p, left, length);
        // A length takes at least one octet, so success is never 0, and it never uses more than is
        // left.
        EXPECT_TRUE(used == -1 || (used >= 1 && size_t(used) <= left));
        const uint8_t* c = nullptr;
        size_t size = 0;
        // Passing the octet that is there as the wanted tag keeps the tag check from refusing, so
        // the length handling is reached from each offset.
        used = ber_get_tlv(p, left, p[0], c, size);
        if (used >= 0) {
          ASSERT_LE(size_t(used), left);
          // The content must end inside the datagram, or the readers below would start from a bad
          // range.
          ASSERT_LE(c + size, d + n);
          std::string oid;
          // The results of the content readers are ignored: arbitrary content may fail or decode,
          // and what counts is that no read leaves the block.
          ber_get_oid_text(c, size, oid);
          int64_t i = 0;
          ber_get_integer(c, size, i);
          uint64_t u = 0;
          ber_get_unsigned(c, size, u);
          typed_value v{};
          ber_get_value(r.get(), p[0], c, size, &v);
        }
        ber_get_octets(p, left, c, size);
      }
      // The BitQ readers over the whole buffer until they give up.
      BitQ q;
      q.append(d, n);
      for (int steps = 0; steps < 4096 && q.count() > 0; ++steps) {
        uint8_t cls;
        bool constructed;
        uint64_t number, length, value;
        if (!ber_read_identifier(q, cls, constructed, number)) break;
        if (!ber_read_length(q, length)) break;
        // The remainder keeps the count within the eight octets a uint64_t holds: a length of 300
        // reads 3. The next identifier is then often taken from the middle of a value, which gives
        // the readers more odd input.
        if (!ber_read_unsigned(q, value, length % 9)) break;
      }
    });
  }
}

}  // namespace
