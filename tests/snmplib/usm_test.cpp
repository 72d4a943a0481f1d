// SNMPv3 user-based security without an agent: RFC 3414 keys, message flags per session state, privacy
// padding, and replies assembled here to reach each check of the reply parser.
#include "snmplib/usm.h"

#include <gtest/gtest.h>

#include <sstream>

#include "snmp_test_util.h"
#include "snmplib/request.h"

using namespace snmplib;
using snmp_test::bytes;
using snmp_test::hex;

namespace {

using Bytes = std::vector<uint8_t>;
// Ten bytes as hex digits. scoped() and the default Reply both decode this text, and v3_request
// gives it to the session, so the replies name the engine the request expects.
constexpr const char* kEngine = "80000000010203040506";
// assemble() signs with this same text, so a signed reply verifies only on a session that still
// holds this key. Its 32 hex digits stand for 16 bytes.
const std::string kAuthKey = "0123456789abcdef0123456789abcdef";
const std::string kPrivKey = "fedcba9876543210fedcba9876543210";

// One BER element, written independently of the library's encoder.
Bytes tlv(uint8_t tag, const Bytes& content) {
  // Braces make a one-element vector holding the tag; parentheses would make tag-many zero bytes.
  // The length takes its shortest BER form: 127 is 7F, 200 is 81 C8, 300 is 82 01 2C. Two length
  // bytes are the most written here, so content must stay below 65536 bytes.
  Bytes out{tag};
  size_t n = content.size();
  if (n < 128) {
    out.push_back(uint8_t(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The content is a single byte, so v must stay below 128: BER integers are signed, and 0x80 would
// read as -128.
Bytes integer(uint8_t v) { return tlv(0x02, {v}); }

// A scoped PDU: context engine id, empty context name, PDU with the given tag and OIDs (values 0).
Bytes scoped(uint8_t tag, const std::vector<std::string>& oids, uint8_t id = 9) {
  // Grows by one SEQUENCE per OID, so an empty list gives an empty but present binding list, as
  // the probe reply without an engine id uses.
  Bytes binds;
  for (const auto& o : oids) {
    CTLV name;
    name.SetValue(o, OID_TYPE_OID);
    name.Measure();
    auto e = name.Encode();
    // The library encodes only the name; the value is a Counter32 written by hand with the four
    // content bytes 00 00 00 01.
    binds = cat({binds, tlv(0x30, cat({Bytes(e->GetData(), e->GetData() + e->GetLength()), tlv(0x41, {0, 0, 0, 1})}))});
  }
  auto engine = HexToBytes(kEngine);
  Bytes eid(engine->GetData(), engine->GetData() + engine->GetLength());
  // The three integers are request id, error status and error index. The default id of 9 equals
  // the RequestID that v3_request sets.
  return tlv(0x30, cat({tlv(0x04, eid), tlv(0x04, {}),
                        tlv(tag, cat({integer(id), integer(0), integer(0), tlv(0x30, binds)}))}));
}

// The tests fill this by position in braces, so the order of the members is part of their meaning:
// a new member belongs at the end, or the tables must change with it.
struct Reply {
  // Bit 0x01 says authenticated, 0x02 encrypted, 0x04 that a report may be sent back. The bits are
  // sent as given and need not match the rest, which is how contradictory replies are made.
  uint8_t flags = 0x04;
  std::string engine = kEngine;
  uint8_t boots = 3;
  uint8_t time = 100;
  Bytes auth_params;
  Bytes priv_params;
  // Goes into the message as it stands: a plain SEQUENCE from scoped(), or an OCTET STRING already
  // wrapped by the caller when the reply claims to be encrypted.
  Bytes scoped_pdu;
  bool sign = false;  // fill the digest with the session's key
};

// Builds the message from the inside out, because each BER length depends on the finished content.
// The user is fixed to the name v3_request sets.
Bytes assemble(const Reply& r) {
  auto engine = HexToBytes(r.engine);
  Bytes usm =
      tlv(0x30, cat({tlv(0x04, Bytes(engine->GetData(), engine->GetData() + engine->GetLength())), integer(r.boots),
                     integer(r.time), tlv(0x04, str("user")), tlv(0x04, r.auth_params), tlv(0x04, r.priv_params)}));
  // Message id 9, maximum size 0x3E80 = 16000, the flags, and security model 3, the user-based
  // one.
  Bytes global = tlv(0x30, cat({integer(9), tlv(0x02, {0x3E, 0x80}), tlv(0x04, {r.flags}), integer(3)}));
  Bytes msg = tlv(0x30, cat({integer(3), global, tlv(0x04, usm), r.scoped_pdu}));
  // The digest covers the whole message with its own field zeroed, so signed cases pass Bytes(12)
  // as auth_params: the zeros are hashed first and then overwritten in place. Any later change to
  // the message would spoil the digest.
  if (r.sign) {
    CBuffer b(msg.data(), int32_t(msg.size()));
    CBuffer digest = ComputeDigest(b, kAuthKey, true);
    EXPECT_TRUE(InsertDigest(&b, digest));
    msg.assign(b.GetData(), b.GetData() + b.GetLength());
  }
  return msg;
}

// Builds a request whose session is already in the given state, so a test can start in the middle
// of discovery. The session is shared, not copied: what a test changes through r->Session is what
// the next build or parse sees.
ref_ptr<CRequest> v3_request(uint8_t state, uint8_t auth = Auth_MD5, uint8_t priv = Priv_DES) {
  auto s = ref_ptr<CSession>::adopt(new CSession);
  s->Username = "user";
  s->AuthType = auth;
  s->PrivacyType = priv;
  s->AuthKey = kAuthKey;
  s->PrivacyKey = kPrivKey;
  s->EngineID = kEngine;
  s->SessionState = state;
  auto r = ref_ptr<CRequest>::adopt(new CRequest);
  r->IPAddress = "127.0.0.1";
  r->Version.SetValue("3", OID_TYPE_INTEGER);
  r->RequestID = 9;
  r->Session = s;
  r->Pdu.AddNullVarBind("1.3.6.1.2.1.1.5.0");
  snmp_request_state_step(r.get());
  return r;
}

// Parses a reply on a request of the given session (built first, as the control object does).
bool parse(CRequest* r, const Bytes& reply) {
  // Skipped when the request already has its v3 fields, so fields a test has prepared are kept.
  if (!r->V3Fields) r->RefreshMessage();
  // ParseReplyV3 takes no argument and reads Message, so the reply takes the place of the request
  // that was built there.
  r->Message = std::make_unique<CBuffer>(reply.data(), int32_t(reply.size()));
  return r->ParseReplyV3();
}

std::string flags_of(const CBuffer& m) {
  // Elements count from 0 in the order they appear, containers included: outer sequence 0, version
  // 1, header 2, message id 3, maximum size 4, flags 5. The three bytes shown are tag, length and
  // the flags themselves.
  auto p = FindMessageElement(m, 5);
  return p ? hex(m.GetData() + *p, 3) : "?";
}

// Puts plain bytes in place of a built message's scoped PDU (outer length rewritten); their position.
int32_t replace_scoped(CBuffer* m, const Bytes& plain) {
  // Element 15 follows the security parameters: model 6, their octet string 7, its sequence 8,
  // then engine id, boots, time, user, digest and salt as 9 to 14.
  auto p = FindMessageElement(*m, 15);
  if (!p) return -1;
  m->Truncate(*p);
  m->Append(plain.data(), int32_t(plain.size()));
  int32_t count = 0;
  // Only the number of length bytes matters here; the content starts after them and the tag byte.
  // The old length itself no longer fits the changed content.
  BerDecodeLength(m->GetData() + 1, m->GetLength() - 1, &count);
  Bytes rewrapped = tlv(0x30, Bytes(m->GetData() + 1 + count, m->GetData() + m->GetLength()));
  m->Set(rewrapped.data(), int32_t(rewrapped.size()));
  // Searched again because the outer length may now take fewer or more bytes: content shrinking
  // from 130 to 120 bytes turns 81 82 into 78 and moves everything behind it one place forward.
  p = FindMessageElement(*m, 15);
  return p ? *p : -1;
}

TEST(UsmKeys, Rfc3414AppendixA3) {
  struct Case {
    bool md5;
    const char* ku;
    const char* kul;
  } cases[] = {
      {true, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
      {false, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
  };
  for (const auto& c : cases) {
    std::string key;
    ASSERT_TRUE(PasswordToKey(c.md5, &key, "maplesyrup"));
    EXPECT_EQ(key, c.ku);
    // Works in place: key goes in as the password's key and comes out bound to the engine id, so
    // the first value has to be compared before this call.
    LocalizeKey(c.md5, "000000000000000000000002", &key);
    EXPECT_EQ(key, c.kul);
  }
  // An empty password has nothing to repeat. It must be refused without touching the caller's
  // string.
  std::string untouched = "keep";
  EXPECT_FALSE(PasswordToKey(true, &untouched, ""));
  EXPECT_EQ(untouched, "keep");
}

TEST(UsmKeys, HashlibAgrees) {
  if (!snmp_test::have_python_module("hashlib")) GTEST_SKIP();
  // Recomputes both steps: hash 1048576 bytes of the repeated password, then hash that result, the
  // engine id and the result again. Two hashes times three passwords give the six rows expected
  // below.
  const char* script = R"PY(
import hashlib
for name in ('md5', 'sha1'):
    for pw, eid in ((b'maplesyrup', '000000000000000000000002'), (b'x', '8000000001020304'), (b'a longer pass phrase', '800007e580aabbcc')):
        data = (pw * (1048576 // len(pw) + 1))[:1048576]
        ku = hashlib.new(name, data).digest()
        kul = hashlib.new(name, ku + bytes.fromhex(eid) + ku).hexdigest()
        print(name, pw.decode(), eid, kul)
)PY";
  auto rows = snmp_test::lines(snmp_test::python(script));
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) {
    std::stringstream ss(row);
    std::string name, eid, want, word, pw;
    ss >> name;
    std::vector<std::string> rest;
    while (ss >> word) rest.push_back(word);
    // A password may hold blanks, so the row is taken apart from its end: the last word is the
    // key, the one before it the engine id, and whatever is left is joined again with single
    // blanks into the password.
    want = rest.back();
    eid = rest[rest.size() - 2];
    for (size_t i = 0; i + 2 < rest.size(); ++i) pw += (i ? " " : "") + rest[i];
    std::string key;
    ASSERT_TRUE(PasswordToKey(name == "md5", &key, pw));
    LocalizeKey(name == "md5", eid, &key);
    EXPECT_EQ(key, want) << row;
  }
}

// The flags sent grow with discovery: the probe carries neither protection, the second step only
// authentication, and privacy joins once discovery is complete. Without authentication the privacy
// setting has no effect, since the protocol has no level with privacy alone.
TEST(UsmBuild, FlagsFollowTheSessionState) {
  struct Case {
    uint8_t state;
    uint8_t auth;
    uint8_t priv;
    const char* flags;
  } cases[] = {
      {StateInit, Auth_MD5, Priv_DES, "04 01 04"},
      {StateInit2, Auth_MD5, Priv_DES, "04 01 05"},
      {StateDiscoveryComplete, Auth_MD5, Priv_DES, "04 01 07"},
      {StateDiscoveryComplete, Auth_SHA1, Priv_AES, "04 01 07"},
      {StateDiscoveryComplete, Auth_SHA1, Priv_None, "04 01 05"},
      {StateInit, Auth_None, Priv_DES, "04 01 04"},
      {StateDiscoveryComplete, Auth_None, Priv_DES, "04 01 04"},
  };
  for (const auto& c : cases) {
    auto r = v3_request(c.state, c.auth, c.priv);
    r->Session->SecurityFlag = authPriv;  // replaced on every build
    ASSERT_TRUE(r->RefreshMessage()) << r->ErrorNumber;
    EXPECT_EQ(flags_of(*r->Message), c.flags) << int(c.state) << int(c.auth);
    // Unlike the flags in the message, this follows the configured protocols and not the state: in
    // StateInit with MD5 and DES the message says 04 while the session already says authPriv.
    EXPECT_EQ(r->Session->SecurityFlag, c.auth == Auth_None   ? noAuthNoPriv
                                        : c.priv == Priv_None ? authNoPriv
                                                              : authPriv);
    // A key of 32 hex digits is used as it is, whatever password is set.
    EXPECT_EQ(r->Session->AuthKey.str(), kAuthKey);
  }
}

// A key is demanded only in the state that uses it, so a missing privacy key passes in StateInit2
// and fails once discovery is complete. A key of the wrong length counts as none when there is no
// password to derive it from.
TEST(UsmBuild, MissingOrUnusableKeysRefuseTheBuild) {
  struct Case {
    uint8_t state;
    uint8_t priv;
    std::string auth_key, auth_password, priv_key, priv_password;
    int32_t error;
  } cases[] = {
      {StateInit2, Priv_DES, "", "", kPrivKey, "", SNMP_ERR_NO_AUTH_KEY},
      {StateInit2, Priv_DES, "0123", "", kPrivKey, "", SNMP_ERR_NO_AUTH_KEY},
      {StateDiscoveryComplete, Priv_DES, kAuthKey, "", "", "", SNMP_ERR_NO_PRIV_KEY},
      {StateDiscoveryComplete, Priv_AES, kAuthKey, "", "0123456789abcdef0123", "", SNMP_ERR_NO_PRIV_KEY},  // 10 bytes
      {StateDiscoveryComplete, 7, kAuthKey, "", kPrivKey, "", SNMP_ERR_NO_PRIV_KEY},  // no such cipher
      {StateInit2, Priv_DES, "", "authpass", "", "", 0},                              // privacy not needed yet
      {StateDiscoveryComplete, Priv_DES, "", "authpass", "", "privpass", 0},
  };
  for (const auto& c : cases) {
    auto r = v3_request(c.state, Auth_MD5, c.priv);
    // Replaced after v3_request has run with good keys, so RefreshMessage has to build from the
    // session's present values and not from anything kept from before.
    r->Session->AuthKey = c.auth_key;
    r->Session->AuthPassword = c.auth_password;
    r->Session->PrivacyKey = c.priv_key;
    r->Session->PrivacyPassword = c.priv_password;
    EXPECT_EQ(r->RefreshMessage(), c.error == 0) << c.error;
    EXPECT_EQ(r->ErrorNumber, c.error);
    if (c.error == 0) {
      // An MD5 key is 16 bytes, hence 32 hex digits.
      EXPECT_EQ(r->Session->AuthKey.size(), 32u);  // derived and written back
    }
  }
}

TEST(UsmPrivacy, DesPadsToWholeBlocksAndReadsBack) {
  // The lengths lie on and around block borders. Padding is added even to whole blocks: 16 gives
  // 24, 17 and 23 give 24, 8 gives 16 and 1 gives 8.
  for (int32_t f : {16, 17, 1, 8, 23}) {
    auto r = v3_request(StateInit2);  // builds signed, unencrypted
    ASSERT_TRUE(r->RefreshMessage());
    CBuffer& m = *r->Message;
    Bytes plain(static_cast<size_t>(f), 0);
    for (int32_t i = 0; i < f; ++i) plain[size_t(i)] = uint8_t(0x30 + i);
    const int32_t p = replace_scoped(&m, plain);
    ASSERT_GT(p, 0);
    uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The salt goes into the request's fields only; the bytes of the message already built do not
    // change with it.
    r->V3Fields->securityParameters.msgPrivacyParameters.ResetValue(std::string(reinterpret_cast<char*>(salt), 8),
                                                                    OID_TYPE_STRING);
    r->V3Fields->securityParameters.msgPrivacyParameters.Measure();
    ASSERT_TRUE(r->EncryptScopedPDU(&m));
    CTLV cipher;
    // The old position is used again, which holds only while the outer length keeps its number of
    // bytes. A longer plain text that crossed 127 or 255 bytes of content through encryption would
    // move the element.
    ASSERT_GT(cipher.Decode(m.GetData() + p, m.GetLength() - p), 0);
    EXPECT_EQ(cipher.GetValueLength(), f - f % 8 + 8) << f;
    EXPECT_EQ(BerElementSize(m.GetData(), m.GetLength()), m.GetLength());  // outer length rewritten
    ASSERT_TRUE(r->DecryptScopedPDU(&m));
    // Compares the first f bytes only, so nothing is claimed about the padding behind them.
    EXPECT_EQ(hex(m.GetData() + p, f), hex(plain)) << f;
  }
}

// pycryptodome (a dependency of python3-pysnmp4) computes the RFC 3414 DES-CBC and RFC 3826 AES-CFB
// ciphertexts independently from the same key, salt, boots and time.
TEST(UsmPrivacy, CiphertextsMatchAnIndependentImplementation) {
  if (!snmp_test::have_python_module("Cryptodome.Cipher.DES")) GTEST_SKIP() << "python3-pycryptodome missing";
  const char* script = R"PY(
import sys
from Cryptodome.Cipher import AES, DES
for case in sys.argv[1:]:
    kind, key, salt, boots, time, plain = case.split(',')
    key, salt, plain = bytes.fromhex(key), bytes.fromhex(salt), bytes.fromhex(plain)
    if kind == 'des':
        iv = bytes(a ^ b for a, b in zip(key[8:16], salt))
        padded = plain + bytes(8 - len(plain) % 8)
        print(DES.new(key[:8], DES.MODE_CBC, iv).encrypt(padded).hex())
    else:
        iv = int(boots).to_bytes(4, 'big') + int(time).to_bytes(4, 'big') + salt
        print(AES.new(key[:16], AES.MODE_CFB, iv, segment_size=128).encrypt(plain).hex())
)PY";
  // The first three entries are the interpreter, its option and the script, so case i sits at
  // argv[3 + i], which the last check uses to name a failing case.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script}, ours;
  for (uint8_t priv : {Priv_DES, Priv_AES}) {
    // None of the lengths but 40 is a whole number of DES blocks, and none is a whole number of
    // 16-byte AES blocks. DES pads 17 to 24 bytes, while AES in CFB mode keeps 17.
    for (int32_t f : {17, 40, 133}) {
      auto r = v3_request(StateInit2, Auth_MD5, priv);
      ASSERT_TRUE(r->RefreshMessage());
      CBuffer& m = *r->Message;
      Bytes plain(static_cast<size_t>(f), 0);
      for (int32_t i = 0; i < f; ++i) plain[size_t(i)] = uint8_t(7 * i + 1);
      const int32_t p = replace_scoped(&m, plain);
      ASSERT_GT(p, 0);
      const uint8_t salt[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0x05, 0x16, 0x27, 0x38};
      CSecurityParameters& sp = r->V3Fields->securityParameters;
      sp.msgPrivacyParameters.ResetValue(std::string(reinterpret_cast<const char*>(salt), 8), OID_TYPE_STRING);
      sp.msgPrivacyParameters.Measure();
      // Boots and time enter the AES start value as four big-endian bytes each, before the salt:
      // 300 is 00 00 01 2C and 8388608 is 00 80 00 00. Values above one byte show up a wrong byte
      // order or a dropped high byte.
      sp.msgAuthoritativeEngineBoots.SetValue("300", OID_TYPE_INTEGER);
      sp.msgAuthoritativeEngineBoots.Measure();
      sp.msgAuthoritativeEngineTime.SetValue("8388608", OID_TYPE_INTEGER);
      sp.msgAuthoritativeEngineTime.Measure();
      ASSERT_TRUE(r->EncryptScopedPDU(&m));
      CTLV cipher;
      ASSERT_GT(cipher.Decode(m.GetData() + p, m.GetLength() - p), 0);
      argv.push_back(std::string(priv == Priv_DES ? "des," : "aes,") + kPrivKey + "," + BytesToHex(salt, 8) +
                     ",300,8388608," + BytesToHex(plain.data(), f));
      // Only the content of the octet string, without tag and length, since the script prints bare
      // ciphertext. Both lists grow in the same pass, so equal indexes mean the same case.
      ours.push_back(BytesToHex(cipher.GetValueBytes()));
    }
  }
  auto want = snmp_test::lines(kx_test::run_capture(argv));
  ASSERT_EQ(want.size(), ours.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ours[i], want[i]) << argv[3 + i];
}

TEST(UsmReply, DiscoveryStepsAndReports) {
  // The standard counter for messages outside the time window. The same report completes discovery
  // in StateInit2 but ends it as failed once discovery was complete.
  const std::string not_in_time = "1.3.6.1.6.3.15.1.1.2.0";
  struct Case {
    const char* what;
    uint8_t state;
    // The replies meant to fail on salt, block length or decrypted content carry a valid digest,
    // otherwise the digest check would refuse them first with 31211.
    Reply reply;
    // Tells whether the reply was accepted as a message, not whether the request succeeded: an
    // error report parses with true and still leaves an error number. In the rows with false the
    // session state stays as it was.
    bool ok;
    int32_t error;
    uint8_t state_after;
  } cases[] = {
      {"probe answered",
       StateInit,
       {0x00, kEngine, 0, 0, {}, {}, scoped(PDU_REPORT, {"1.3.6.1.6.3.15.1.1.4.0"})},
       true,
       0,
       StateInit2},
      {"probe without engine id",
       StateInit,
       {0x00, "", 0, 0, {}, {}, scoped(PDU_REPORT, {})},
       true,
       0,
       StateDiscoveryFailed},
      {"time report in state 1",
       StateInit2,
       {0x01, kEngine, 3, 100, Bytes(12), {}, scoped(PDU_REPORT, {not_in_time}), true},
       true,
       0,
       StateDiscoveryComplete},
      {"time report in state 2",
       StateDiscoveryComplete,
       {0x01, kEngine, 3, 100, Bytes(12), {}, scoped(PDU_REPORT, {not_in_time}), true},
       true,
       31215,
       StateDiscoveryFailed},
      {"wrong digest report",
       StateInit2,
       {0x00, kEngine, 3, 100, {}, {}, scoped(PDU_REPORT, {"1.3.6.1.6.3.15.1.1.5.0"})},
       true,
       31218,
       StateDiscoveryFailed},
      {"unknown user report",
       StateDiscoveryComplete,
       {0x00, kEngine, 3, 100, {}, {}, scoped(PDU_REPORT, {"1.3.6.1.6.3.15.1.1.3.0"})},
       true,
       31216,
       StateDiscoveryFailed},
      {"authenticated, empty digest",
       StateDiscoveryComplete,
       {0x01, kEngine, 3, 100, {}, {}, scoped(PDU_RESPONSE, {"1.3.6.1.2.1.1.5.0"})},
       false,
       31211,
       StateDiscoveryComplete},
      {"authenticated, digest wrong",
       StateDiscoveryComplete,
       {0x01, kEngine, 3, 100, Bytes(12, 0xAA), {}, scoped(PDU_RESPONSE, {"1.3.6.1.2.1.1.5.0"})},
       false,
       31211,
       StateDiscoveryComplete},
      // An answer to an authenticated request that is not itself authenticated is refused.
      {"plain response",
       StateDiscoveryComplete,
       {0x00, kEngine, 3, 100, {}, {}, scoped(PDU_RESPONSE, {"1.3.6.1.2.1.1.5.0"})},
       false,
       31211,
       StateDiscoveryComplete},
      {"signed response",
       StateDiscoveryComplete,
       {0x01, kEngine, 3, 100, Bytes(12), {}, scoped(PDU_RESPONSE, {"1.3.6.1.2.1.1.5.0"}), true},
       true,
       0,
       StateDiscoveryComplete},
      {"salt of 7 bytes",
       StateDiscoveryComplete,
       {0x03, kEngine, 3, 100, Bytes(12), Bytes(7, 1), tlv(0x04, Bytes(16, 0x55)), true},
       false,
       31212,
       StateDiscoveryComplete},
      {"DES ciphertext not whole blocks",
       StateDiscoveryComplete,
       {0x03, kEngine, 3, 100, Bytes(12), Bytes(8, 1), tlv(0x04, Bytes(15, 0x55)), true},
       false,
       31213,
       StateDiscoveryComplete},
      {"decrypts to garbage",
       StateDiscoveryComplete,
       {0x03, kEngine, 3, 100, Bytes(12), Bytes(8, 1), tlv(0x04, Bytes(16, 0x55)), true},
       false,
       31219,
       StateDiscoveryComplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The signed response has flags 0x01, authentication without privacy, so its session is set up
    // without privacy too. Building a std::string compares the text; two char pointers would be
    // compared by address.
    auto r = v3_request(c.state, Auth_MD5, c.what == std::string("signed response") ? Priv_None : Priv_DES);
    EXPECT_EQ(parse(r.get(), assemble(c.reply)), c.ok);
    EXPECT_EQ(r->ErrorNumber, c.error) << r->GetErrorDescription();
    EXPECT_EQ(r->Session->SessionState, c.state_after);
  }
}

TEST(UsmReply, StateOneSetsTheClockAndClearsTheBindings) {
  auto r = v3_request(StateInit2, Auth_MD5, Priv_None);
  Reply reply{0x01, kEngine, 7, 100, Bytes(12), {}, scoped(PDU_REPORT, {"1.3.6.1.6.3.15.1.1.2.0"}), true};
  ASSERT_TRUE(parse(r.get(), assemble(reply)));
  EXPECT_EQ(r->Session->SessionState, StateDiscoveryComplete);
  // v3_request added one binding, so zero shows that parsing the report emptied the list.
  EXPECT_EQ(r->Pdu.GetVarBindCount(), 0);
  int32_t time = 0, boots = 0;
  // Time comes first and boots second, both as int32_t pointers, so swapping them would still
  // compile. The different values 100 and 7 make a swap visible.
  r->Session->GetEngineClock(&time, &boots);
  EXPECT_EQ(boots, 7);
  EXPECT_GE(time, 100);
  EXPECT_LE(time, 160);  // the seconds since, however slowly the test ran
  // The test gave the address to the request alone; the session has taken it over from there.
  EXPECT_EQ(r->Session->IPAddress, "127.0.0.1");
}

TEST(UsmReply, MalformedRepliesAre31020) {
  // A well-formed reply to cut from: without its last byte the outer length promises one byte more
  // than is there, the only case with status 7. The others are complete elements with the wrong
  // outer tag, nothing after the version, or an empty header.
  const Bytes good = assemble({0x00, kEngine, 3, 100, {}, {}, scoped(PDU_REPORT, {"1.3.6.1.6.3.15.1.1.4.0"})});
  struct Case {
    Bytes reply;
    int32_t status;
  } cases[] = {
      {Bytes(good.begin(), good.end() - 1), 7},
      {Bytes{0x31, 0x00}, 6},
      {Bytes{0x30, 0x03, 0x02, 0x01, 0x03}, 6},
      {tlv(0x30, cat({integer(3), tlv(0x30, {})})), 6},
  };
  for (const auto& c : cases) {
    auto r = v3_request(StateInit);
    EXPECT_FALSE(parse(r.get(), c.reply)) << hex(c.reply);
    EXPECT_EQ(r->ParseStatus, c.status) << hex(c.reply);
    EXPECT_EQ(r->ErrorNumber, SNMP_ERR_UNRECOGNIZED_PDU);
  }
}

TEST(UsmSession, CopiesCarryKeysAndTheEngineClock) {
  auto s = ref_ptr<CSession>::adopt(new CSession);
  s->AuthKey = kAuthKey;
  s->PrivacyPassword = std::string("secret");
  // The first argument is the local tick at which the engine's time was 500; later readings add
  // the seconds passed since then, which is why the copy is checked against a range.
  s->SetEngineClock(session_tick_seconds(), 500, 4);
  s->SessionState = StateDiscoveryComplete;
  auto c = ref_ptr<CSession>::adopt(new CSession(*s));
  // The copy is an object of its own and must start with a single reference, the one adopt takes
  // over.
  EXPECT_EQ(c->RefCount(), 1);
  EXPECT_EQ(c->AuthKey.str(), kAuthKey);
  EXPECT_EQ(c->PrivacyPassword.str(), "secret");
  EXPECT_EQ(c->SessionState, StateDiscoveryComplete);
  int32_t time = 0, boots = 0;
  c->GetEngineClock(&time, &boots);
  EXPECT_EQ(boots, 4);
  EXPECT_GE(time, 500);
  EXPECT_LE(time, 560);  // the seconds since, however slowly the test ran
}

TEST(UsmSession, SecretTextsAssignAndCompare) {
  // Long enough to need heap storage, so the assignments below go from short to long text and
  // cannot pass merely because the bytes lie inside the object.
  const std::string longer = "a much longer text than the first one, past any small-string buffer";
  secret_text a = std::string("one");
  secret_text b = a;
  a = longer;
  EXPECT_EQ(b.str(), "one");
  // Assigning to itself must keep the text: an assignment that cleared the target before copying
  // would lose it here.
  a = a;
  EXPECT_EQ(a.str(), longer);
  b = a;
  EXPECT_TRUE(a == b);
}

}  // namespace
