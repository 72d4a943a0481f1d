// Fuzz-style decoder tests: truncated, length-mutated and random replies (fixed seed, bounded sizes)
// through every decoder and reply parser. Each input is copied into a block of exactly its size, so
// AddressSanitizer sees any read past the bytes given.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "snmp_test_util.h"
#include "snmplib/request.h"
#include "snmplib/usm.h"

using namespace snmplib;

namespace {

using Bytes = std::vector<uint8_t>;
// Hex text, two digits for each byte, so this stands for 8 bytes. The sender and the receiver must
// use the same one.
constexpr const char* kEngine = "8000000001020304";

// Holds an input in a heap block with nothing after it. For an empty input p still points to a
// one-byte block while n is 0, so decoders have to go by n.
struct Exact {
  explicit Exact(const Bytes& b) : n(int32_t(b.size())), p(new uint8_t[b.size() ? b.size() : 1]) {
    std::copy(b.begin(), b.end(), p.get());
  }
  int32_t n;
  std::unique_ptr<uint8_t[]> p;
};

// Makes a session whose keys are already set, so no discovery or password step is needed. The 40
// hex digits of AuthKey are the 20 bytes of a SHA-1 key, and the 32 of PrivacyKey are 16 bytes,
// which suits both DES and AES-128. Sender and receiver both come from here and therefore share
// keys.
ref_ptr<CSession> session(uint8_t state, uint8_t priv) {
  auto s = ref_ptr<CSession>::adopt(new CSession);
  s->Username = "fuzz";
  s->AuthType = Auth_SHA1;
  s->PrivacyType = priv;
  s->AuthKey = std::string("00112233445566778899aabbccddeeff00112233");
  s->PrivacyKey = std::string("ffeeddccbbaa99887766554433221100");
  s->EngineID = kEngine;
  s->SessionState = state;
  return s;
}

// Builds the message to be mutated and also the request that parses it. The session may be null
// for community versions. RequestID has to stay 4242, the key that the community test looks for.
ref_ptr<CRequest> request(int version, const ref_ptr<CSession>& s) {
  auto r = ref_ptr<CRequest>::adopt(new CRequest);
  r->IPAddress = "127.0.0.1";
  r->Version.SetValue(std::to_string(version), OID_TYPE_INTEGER);
  r->SetCommunity("public");
  r->RequestID = 4242;
  r->Session = s;
  for (const char* oid : {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.4.1.2021.10.1.3.1"})
    r->Pdu.AddNullVarBind(oid);
  r->Pdu.GetVarBind(1)->SetValue("123456", OID_TYPE_COUNTER32);
  r->Pdu.GetVarBind(2)->SetValue("some text value", OID_TYPE_STRING);
  // Set directly, without snmp_request_state_step, which would choose a tag for a query instead.
  r->Pdu.tag = PDU_RESPONSE;  // built as an agent would answer
  return r;
}

// EXPECT_TRUE records a failure but goes on, so a missing message has to become an empty result
// here instead of a null dereference.
Bytes built(CRequest* r) {
  EXPECT_TRUE(r->RefreshMessage()) << r->ErrorNumber;
  return r->Message ? Bytes(r->Message->GetData(), r->Message->GetData() + r->Message->GetLength()) : Bytes();
}

// Re-signs a mutated SNMPv3 message so the digest check passes and the parser goes on to decryption.
void resign(Bytes* m, const CSession& s) {
  CBuffer b(m->data(), int32_t(m->size()));
  // Element 13 is the digest field: 04, length 12, then the 12 bytes, 14 in all. A mutation may
  // have moved or damaged it, and then the message is left as it is.
  auto p = FindMessageElement(b, 13);
  if (!p || *p + 14 > b.GetLength() || b.GetData()[*p] != 0x04 || b.GetData()[*p + 1] != 12) return;
  // The digest is computed over the whole message with its own 12 bytes zeroed, so they must be
  // cleared before ComputeDigest runs.
  std::fill(b.GetData() + *p + 2, b.GetData() + *p + 14, 0);
  InsertDigest(&b, ComputeDigest(b, s.AuthKey.str(), false));
  m->assign(b.GetData(), b.GetData() + b.GetLength());
}

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}
  // Returns a number from 0 to n - 1. For n of 0 the subtraction would wrap to the largest size_t,
  // so 0 is returned without drawing. The generator's sequence is fixed by the standard but the
  // distribution's mapping is not, so one seed can give other inputs under another standard
  // library.
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }

  Bytes mutate(const Bytes& in) {
    Bytes m = in;
    switch (below(5)) {
      case 0:  // truncated
        m.resize(below(m.size() + 1));
        break;
      case 1:  // a length-looking byte replaced
        for (int i = 0, k = int(1 + below(3)); i < k && !m.empty(); ++i) {
          // Edge values of a BER length byte: 0x7F is the longest short form, 0x80 the indefinite
          // form, and 0x81 to 0x84 announce one to four further length bytes.
          static const uint8_t lengths[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0xFF};
          m[below(m.size())] = lengths[below(sizeof(lengths))];
        }
        break;
      case 2:  // bytes flipped
        // The mask runs from 1 to 255, so each XOR does change the byte it hits.
        for (int i = 0, k = int(1 + below(8)); i < k && !m.empty(); ++i) m[below(m.size())] ^= uint8_t(1 + below(255));
        break;
      case 3:  // bytes inserted or removed
        // An empty input goes to the insert branch, since there is nothing that erase could point
        // at.
        if (!m.empty() && below(2)) {
          m.erase(m.begin() + long(below(m.size())));
        } else {
          m.insert(m.begin() + long(below(m.size() + 1)), uint8_t(below(256)));
        }
        break;
      default: {  // random bytes behind a plausible start
        m.assign(below(200), 0);
        for (auto& b : m) b = uint8_t(below(256));
        // 0x30 is the SEQUENCE tag that opens a message, so the noise gets past the first check.
        if (m.size() > 2) m[0] = 0x30;
      }
    }
    return m;
  }

 private:
  std::mt19937 rng_;
};

// The error numbers that ParseReplyV3 may leave behind. A parser change that reports a new number
// must add it here, or the fuzz test stops on it.
const std::set<int32_t> kV3Codes = {0,
                                    SNMP_ERR_UNRECOGNIZED_PDU,
                                    SNMP_ERR_NOT_AUTHORIZED,
                                    SNMP_ERR_SALT_TOO_SHORT,
                                    SNMP_ERR_DECRYPTION,
                                    31214,
                                    31215,
                                    31216,
                                    31217,
                                    31218,
                                    31219};

TEST(Fuzz, ElementDecodersStayWithinTheirBytes) {
  auto r = request(1, ref_ptr<CSession>());
  const Bytes seed = built(r.get());
  ASSERT_FALSE(seed.empty());
  Mutator mut(20261215);
  for (int i = 0; i < 4000; ++i) {
    Exact in(mut.mutate(seed));
    // Starting inside the message hands the decoders bytes that are not the beginning of an
    // element. An offset equal to n is kept on purpose, as it tests a remaining length of 0.
    for (int32_t off : {0, 1, 2, 7, 13}) {
      if (off > in.n) continue;
      CTLV e;
      int32_t used = e.Decode(in.p.get() + off, in.n - off);
      ASSERT_GE(used, 0);
      ASSERT_LE(used, in.n - off);
      CPDU pdu;
      used = pdu.Decode(in.p.get() + off, in.n - off);
      ASSERT_GE(used, 0);
      ASSERT_LE(used, in.n - off);
    }
    // The key itself is of no interest here; the call is made for the reads it performs on a
    // damaged message.
    PeekRequestKey(in.p.get(), in.n);
    CBuffer b;
    if (in.n) b.Set(in.p.get(), in.n);
    for (int steps = 0; steps <= 20; ++steps) {
      auto p = FindMessageElement(b, steps);
      if (p) {
        ASSERT_LT(*p, in.n);
      }
    }
  }
}

TEST(Fuzz, CommunityReplies) {
  for (int version : {0, 1}) {
    auto r = request(version, ref_ptr<CSession>());
    const Bytes seed = built(r.get());
    Mutator mut(uint32_t(7 + version));
    for (int i = 0; i < 3000; ++i) {
      // The first rounds cut the seed at every length from 0 to one byte short of complete; the
      // rounds after that use random mutations.
      Bytes m = i < int(seed.size()) ? Bytes(seed.begin(), seed.begin() + i) : mut.mutate(seed);
      // A fresh request for each round keeps bindings or status of an earlier parse from hiding a
      // failure.
      auto q = request(version, ref_ptr<CSession>());
      q->Message = std::make_unique<CBuffer>();
      if (!m.empty()) q->Message->Set(m.data(), int32_t(m.size()));
      if (!q->ParseReply()) {
        // A refused reply must say why, with 6 or 7. Only an empty message may fail with another
        // status.
        ASSERT_TRUE(q->ParseStatus == 6 || q->ParseStatus == 7 || m.empty()) << q->ParseStatus;
      }
      EXPECT_EQ(PeekRequestKey(seed.data(), int32_t(seed.size())), 4242u);
    }
  }
}

TEST(Fuzz, V3RepliesInEveryDiscoveryState) {
  for (uint8_t state : {StateInit, StateInit2, StateDiscoveryComplete}) {
    for (uint8_t priv : {Priv_DES, Priv_AES}) {
      auto agent = session(state, priv);
      auto a = request(3, agent);
      const Bytes seed = built(a.get());
      ASSERT_FALSE(seed.empty());
      // Mixing state and cipher into the seed gives the combinations different mutations.
      Mutator mut(uint32_t(100 * state + priv));
      int parsed = 0;
      std::map<int32_t, int> codes;
      for (int i = 0; i < 1500; ++i) {
        auto s = session(state, priv);
        Bytes m = i == 0 ? seed : mut.mutate(seed);
        // Odd rounds are signed again so that they reach the code behind the digest check, while
        // even rounds keep the old digest and exercise its rejection. Round 0 is even, so the seed
        // is parsed exactly as it was built.
        if (state != StateInit && i % 2) resign(&m, *s);
        auto q = request(3, s);
        q->RefreshMessage();  // as sent: creates the SNMPv3 fields
        q->Message = std::make_unique<CBuffer>();
        if (!m.empty()) q->Message->Set(m.data(), int32_t(m.size()));
        bool ok = q->ParseReplyV3();
        parsed += ok;
        ++codes[q->ErrorNumber];
        ASSERT_TRUE(kV3Codes.count(q->ErrorNumber)) << q->ErrorNumber;
        if (!ok) {
          ASSERT_NE(q->ErrorNumber, 0);
        }
        if (i == 0) {
          // The unmutated message parses: signed and, in state 2, encrypted.
          ASSERT_TRUE(ok) << int(state) << " " << q->ErrorNumber;
          EXPECT_EQ(q->Pdu.GetVarBindCount(), state == StateInit2 ? 0 : 3);  // state 1 completes discovery
        }
      }
      // Round 0 accounts for one success, so more than 1 means that some mutated inputs were
      // accepted too.
      EXPECT_GT(parsed, 1);
      // Re-signed inputs get past the digest: in state 2 decryption runs on mutated ciphertexts.
      if (state == StateDiscoveryComplete) {
        EXPECT_GT(codes[SNMP_ERR_DECRYPTION_REPORT] + codes[SNMP_ERR_DECRYPTION], 0);
      }
    }
  }
}

}  // namespace
