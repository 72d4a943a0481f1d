// The SNMPv3 side of the request engine: filling the header and security parameters, privacy,
// digests, report codes and the parsing of SNMPv3 replies with the session's discovery states.
#include "snmplib/usm.h"

#include <string.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "snmplib/request.h"
#include "snmplib/usm_crypto.h"

namespace snmplib {

namespace {

// Moves from the outer SEQUENCE to the scoped PDU in the order ParseReplyV3 reads the elements,
// stepping into containers. With the SEQUENCE as element 1, msgPrivacyParameters is element 15 and
// the scoped PDU element 16, so 15 moves. A changed header layout changes both step counts.
constexpr int kScopedPduSteps = 15;
constexpr int kAuthParamsSteps = 13;
// Length of the digest field on the wire: the first 12 bytes of the longer HMAC result.
constexpr int32_t kDigestBytes = 12;

// The explicit length keeps zero bytes inside the value, which a salt or an engine ID may contain.
std::string bytes_text(const CBuffer& b) {
  return b.GetLength() > 0 ? std::string(reinterpret_cast<const char*>(b.GetData()), size_t(b.GetLength()))
                           : std::string();
}

// An OCTET STRING element set to the bytes a hex text spells.
void set_hex_octets(CTLV* e, const std::string& hex) {
  auto bytes = HexToBytes(hex);
  e->ResetValue(bytes_text(*bytes), OID_TYPE_STRING);
}

// 16 characters hold the longest case, -2147483648, which needs 11 plus the terminating zero.
std::string decimal(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", v);
  return buf;
}

// The value bytes of an INTEGER element right-aligned in 4 bytes (a longer value gives its first 4).
void right_aligned4(const CTLV& e, uint8_t out[4]) {
  // Short values get zeros in front: 300 is encoded as 01 2c and comes out as 00 00 01 2c, the
  // fixed-width form the AES IV needs.
  std::memset(out, 0, 4);
  const CBuffer& v = e.GetValueBytes();
  int32_t n = v.GetLength();
  if (n >= 4)
    std::memcpy(out, v.GetData(), 4);
  else if (n > 0)
    std::memcpy(out + (4 - n), v.GetData(), size_t(n));
}

// Runs over all n bytes without an early exit, so the time taken does not show how many leading
// bytes of a digest matched.
bool equal_in_time(const uint8_t* a, const uint8_t* b, int32_t n) {
  uint8_t diff = 0;
  for (int32_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

// Rewrites the outer SEQUENCE length for the current content of the message.
void rewrite_outer_length(CBuffer* message) {
  uint8_t* m = message->GetData();
  int32_t count = 0;
  // The old length value is stale by now. The call is made for count, the width of the old length
  // field, which separates header from content.
  BerDecodeLength(m + 1, message->GetLength() - 1, &count);
  int32_t content = message->GetLength() - 1 - count;
  int32_t new_count = 0;
  auto octets = BerEncodeLength(content, &new_count);
  // A field of equal width is overwritten in place. Otherwise the header is rebuilt: content
  // growing from 120 to 130 bytes turns the single octet 78 into the two octets 81 82.
  if (new_count == count) {
    std::memcpy(m + 1, octets->GetData(), size_t(count));
    return;
  }
  // Both prepends put bytes at the front, so the length octets go in first and the tag last.
  message->ConsumeFront(1 + count);
  message->PrependBuffer(*octets);
  const uint8_t seq = 0x30;
  message->Prepend(&seq, 1);
}

// Key bytes from a key text, wiped when the holder goes (CBuffer wipes its storage).
std::unique_ptr<CBuffer> key_bytes(const secret_text& key) { return HexToBytes(key.str()); }

}  // namespace

// Leaves in *key the hex text of the password digest, not yet bound to an engine; LocalizeKey must
// follow before the key is used. An empty password returns false and leaves *key untouched.
bool PasswordToKey(bool md5, std::string* key, const std::string& password) {
  if (password.empty() || !key) return false;
  CBuffer digest = usm_password_hash(md5, reinterpret_cast<const uint8_t*>(password.data()), int32_t(password.size()));
  std::string hex = BytesToHex(digest);
  // The old key text is wiped before the swap hands its storage to hex, which is wiped again
  // below.
  explicit_bzero(key->data(), key->size());
  key->swap(hex);
  explicit_bzero(hex.data(), hex.size());
  return true;
}

// Hashes key, engine ID and key again, the RFC 3414 localization, and replaces *key with the hex
// result. The three hex texts are joined before decoding, so each needs an even number of digits,
// or the byte pairs after it shift by one digit. A 32-digit key and a 10-digit engine ID give 74
// digits, hashed as 37 bytes.
void LocalizeKey(bool md5, const std::string& engine_id, std::string* key) {
  std::string text;
  text.reserve(2 * key->size() + engine_id.size());  // one block, wiped below
  text += *key;
  text += engine_id;
  text += *key;
  auto bytes = HexToBytes(text);
  explicit_bzero(text.data(), text.size());
  CBuffer digest = usm_hash(md5, bytes->GetData(), bytes->GetLength());
  std::string hex = BytesToHex(digest);
  explicit_bzero(key->data(), key->size());
  key->swap(hex);
  explicit_bzero(hex.data(), hex.size());
}

// HMAC over the whole message, which must hold zeros in its authentication field at this point. An
// empty result means no digest could be made: empty message, or a key that decodes to fewer than
// 16 bytes. Otherwise the result has 20 bytes, and a shorter mac such as the 16 bytes of HMAC-MD5
// keeps zeros at the end.
CBuffer ComputeDigest(const CBuffer& message, const std::string& key_text, bool md5) {
  if (message.GetLength() == 0 || key_text.empty()) return CBuffer();
  auto key = HexToBytes(key_text);
  if (key->GetLength() < 16) return CBuffer();
  CBuffer mac = usm_hmac(md5, key->GetData(), key->GetLength(), message.GetData(), message.GetLength());
  CBuffer out(20);
  uint8_t zero[20] = {};
  out.Set(zero, 20);
  std::memcpy(out.GetData(), mac.GetData(), size_t(mac.GetLength() < 20 ? mac.GetLength() : 20));
  return out;
}

bool InsertDigest(CBuffer* message, const CBuffer& digest) {
  if (!message || message->GetLength() == 0 || digest.GetLength() < kDigestBytes) return false;
  auto p = FindMessageElement(*message, kAuthParamsSteps);
  if (!p) return false;
  uint8_t* m = message->GetData();
  // Copies only over an OCTET STRING of exactly 12 bytes that lies wholly inside the message, so
  // no length field has to change.
  if (*p + 2 + kDigestBytes <= message->GetLength() && m[*p] == 0x04 && m[*p + 1] == kDigestBytes)
    std::memcpy(m + *p + 2, digest.GetData(), kDigestBytes);
  return true;
}

// Copies the session into the header and security elements according to the discovery state,
// deriving missing keys on the way. It must run before BuildV3Message measures anything. On false,
// ErrorNumber names the missing or unusable key.
bool CRequest::PrepareV3Fields() {
  if (!Session) Session = ref_ptr<CSession>::adopt(new CSession);
  if (!V3Fields) V3Fields = std::make_unique<CVersion3Fields>();
  CSession& s = *Session;
  CSecurityParameters& sp = V3Fields->securityParameters;
  const bool md5 = s.AuthType == Auth_MD5;

  // Privacy without authentication does not exist in SNMPv3, so a privacy type set beside
  // Auth_None is ignored.
  s.SecurityFlag = s.AuthType == Auth_None ? noAuthNoPriv : (s.PrivacyType == Priv_None ? authNoPriv : authPriv);
  if (!s.ContextEngineID.empty()) set_hex_octets(&V3Fields->contextEngineID, s.ContextEngineID);
  if (!s.EngineID.empty()) set_hex_octets(&sp.msgAuthoritativeEngineID, s.EngineID);
  V3Fields->contextName.ResetValue(s.ContextName, OID_TYPE_STRING);
  // The elements may still hold the digest and salt of an earlier message or of a parsed reply, so
  // both start empty here.
  sp.msgAuthenticationParameters.ResetValue("", OID_TYPE_STRING);
  sp.msgPrivacyParameters.ResetValue("", OID_TYPE_STRING);

  // Flag bits: 0x04 reportable, 0x01 authenticated, 0x02 encrypted. In StateInit the request stays
  // at 0x04 even when authentication is configured, because no engine ID is known yet to localize
  // a key with. StateInit2 sends 0x05, and encryption waits for StateDiscoveryComplete, giving
  // 0x07.
  uint8_t flags = 0x04;
  if (s.SecurityFlag & 0x01) {
    if (s.SessionState != StateInit) {
      // A derived key is kept in the session, so later requests skip the password hashing.
      if (s.AuthKey.size() < 16) {
        if (s.AuthPassword.empty()) {
          ErrorNumber = SNMP_ERR_NO_AUTH_KEY;
          return false;
        }
        std::string key;
        PasswordToKey(md5, &key, s.AuthPassword.str());
        LocalizeKey(md5, s.EngineID, &key);
        s.AuthKey = key;
        explicit_bzero(key.data(), key.size());
      }
      flags = 0x05;
    }
    if ((s.SecurityFlag & 0x02) && s.SessionState == StateDiscoveryComplete) {
      if (s.PrivacyKey.size() < 16) {
        if (s.PrivacyPassword.empty()) {
          ErrorNumber = SNMP_ERR_NO_PRIV_KEY;
          return false;
        }
        std::string key;
        // The privacy key is derived with the hash of the authentication protocol, hence md5 here
        // too.
        PasswordToKey(md5, &key, s.PrivacyPassword.str());
        LocalizeKey(md5, s.EngineID, &key);
        s.PrivacyKey = key;
        explicit_bzero(key.data(), key.size());
      }
      // A cipher we do not have, or a key too short for it, must not go out as a broken message.
      if ((s.PrivacyType != Priv_DES && s.PrivacyType != Priv_AES) || key_bytes(s.PrivacyKey)->GetLength() < 16) {
        // The size test further up counts hex digits, this one decoded bytes: a 20-digit key text
        // passes the first but yields 10 bytes and is refused here.
        ErrorNumber = SNMP_ERR_NO_PRIV_KEY;
        return false;
      }
      // A new salt for each encrypted message keeps the IV from repeating under the same key. It
      // travels in msgPrivacyParameters so the receiver can rebuild the IV.
      uint8_t salt[8];
      usm_random(salt, 8);
      sp.msgPrivacyParameters.ResetValue(std::string(reinterpret_cast<char*>(salt), 8), OID_TYPE_STRING);
      flags = 0x07;
    }
    // Twelve zero bytes reserve the field: the digest is computed over them, then InsertDigest
    // overwrites them without changing the message length.
    if (s.SessionState != StateInit)
      sp.msgAuthenticationParameters.ResetValue(std::string(kDigestBytes, '\0'), OID_TYPE_STRING);
    int32_t time = 0, boots = 0;
    s.GetEngineClock(&time, &boots);
    sp.msgAuthoritativeEngineBoots.SetValue(decimal(boots), OID_TYPE_INTEGER);
    sp.msgAuthoritativeEngineTime.SetValue(decimal(time), OID_TYPE_INTEGER);
  }
  char hex[3];
  std::snprintf(hex, sizeof(hex), "%02x", flags);
  V3Fields->msgFlags.ResetValue("", OID_TYPE_STRING);
  // Has to follow ResetValue, which forgets the hex text.
  V3Fields->msgFlags.SetHexText(hex);
  sp.msgUserName.ResetValue(s.Username, OID_TYPE_STRING);
  return true;
}

// Builds the message in a fixed order: fill the fields, measure from the inside out, write,
// encrypt, then sign. Returns null when a key is missing, an OID cannot be encoded or encryption
// fails.
std::unique_ptr<CBuffer> CRequest::BuildV3Message() {
  if (!PrepareV3Fields()) return nullptr;
  CVersion3Fields& f = *V3Fields;
  f.msgID.SetValue(decimal(RequestID), OID_TYPE_INTEGER);
  f.msgMaxSize.SetValue("16000", OID_TYPE_INTEGER);  // a parsed reply left the agent's size here
  f.msgSecurityModel.SetValue("3", OID_TYPE_INTEGER);

  // Inner sizes come first because each enclosing header needs the length of its content.
  // Measuring also produces the value bytes of the salt, boots and time that EncryptScopedPDU
  // reads later.
  PduLength = Pdu.Measure();
  if (Pdu.MeasureFailed()) {
    ErrorNumber = SNMP_ERR_INVALID_OBJECT;
    ExtraInfo = "OID cannot be encoded";
    return nullptr;
  }
  int32_t scoped = PduLength + f.contextEngineID.Measure() + f.contextName.Measure();
  int32_t security = f.securityParameters.Measure();
  int32_t global = f.msgID.Measure() + f.msgMaxSize.Measure() + f.msgFlags.Measure() + f.msgSecurityModel.Measure();
  // The global and scoped parts are bare content sizes, so tag and length octets are added here:
  // 40 scoped bytes count as 1+1+40=42, and 200 as 1+2+200=203. The security size is already that
  // of a whole element.
  int32_t content =
      Version.Measure() + 1 + BerLengthSize(global) + global + security + 1 + BerLengthSize(scoped) + scoped;
  auto out = std::make_unique<CBuffer>(1 + BerLengthSize(content) + content);
  const uint8_t seq = 0x30;
  out->Append(&seq, 1);
  AppendBerLength(out.get(), content);
  Version.EncodeTo(out.get());
  out->Append(&seq, 1);
  AppendBerLength(out.get(), global);
  f.msgID.EncodeTo(out.get());
  f.msgMaxSize.EncodeTo(out.get());
  f.msgFlags.EncodeTo(out.get());
  f.msgSecurityModel.EncodeTo(out.get());
  f.securityParameters.EncodeTo(out.get());
  out->Append(&seq, 1);
  AppendBerLength(out.get(), scoped);
  f.contextEngineID.EncodeTo(out.get());
  f.contextName.EncodeTo(out.get());
  Pdu.EncodeTo(out.get());

  CSession& s = *Session;
  if ((s.SecurityFlag & 0x01) && s.SessionState != StateInit) {
    // Encryption comes before the digest because the digest must cover the ciphertext as sent;
    // encrypting afterwards would invalidate it.
    if ((s.SecurityFlag & 0x02) && s.SessionState == StateDiscoveryComplete && !EncryptScopedPDU(out.get()))
      return nullptr;
    CBuffer digest = ComputeDigest(*out, s.AuthKey.str(), s.AuthType == Auth_MD5);
    if (digest.GetLength() >= kDigestBytes) InsertDigest(out.get(), digest);
  }
  return out;
}

// Replaces the plain scoped PDU at the end of the message by an OCTET STRING with its ciphertext,
// then corrects the outer length. The security elements must be measured already, since salt,
// boots and time are taken from their value bytes.
bool CRequest::EncryptScopedPDU(CBuffer* message) {
  if (!message || !Session || !V3Fields) return false;
  auto p = FindMessageElement(*message, kScopedPduSteps);
  if (!p) return false;
  const CSession& s = *Session;
  const CSecurityParameters& sp = V3Fields->securityParameters;
  auto key = key_bytes(s.PrivacyKey);
  const CBuffer& salt = sp.msgPrivacyParameters.GetValueBytes();
  if (key->GetLength() < 16 || salt.GetLength() < 8) return false;
  // The scoped PDU is the last element, so it runs to the end of the message.
  const int32_t f = message->GetLength() - *p;
  CBuffer cipher;
  if (s.PrivacyType == Priv_DES) {
    // Rounds up to the next multiple of 8, adding a whole block when f already is one: 45 becomes
    // 48, and 48 becomes 56. The receiver drops the padding through the scoped PDU's own BER
    // length.
    int32_t padded = f - f % 8 + 8;
    CBuffer plain(padded);
    std::vector<uint8_t> zeros(size_t(padded), 0);
    plain.Set(zeros.data(), padded);
    std::memcpy(plain.GetData(), message->GetData() + *p, size_t(f));
    uint8_t iv[8];
    // The 16-byte localized key is split: the first 8 bytes are the DES key, the last 8 are XORed
    // with the salt to form the IV.
    for (int i = 0; i < 8; ++i) iv[i] = uint8_t(key->GetData()[8 + i] ^ salt.GetData()[i]);
    cipher = usm_des_cbc(true, key->GetData(), iv, plain.GetData(), padded);
  } else if (s.PrivacyType == Priv_AES) {
    // IV layout: 4 bytes boots, 4 bytes time, 8 bytes salt. CFB needs no padding, so f bytes go in
    // unpadded.
    uint8_t iv[16];
    right_aligned4(sp.msgAuthoritativeEngineBoots, iv);
    right_aligned4(sp.msgAuthoritativeEngineTime, iv + 4);
    std::memcpy(iv + 8, salt.GetData(), 8);
    cipher = usm_aes_cfb(true, key->GetData(), iv, message->GetData() + *p, f);
  } else {
    return false;
  }
  if (cipher.GetLength() == 0) return false;
  message->Truncate(*p);
  CTLV octets;
  octets.SetOctets(cipher.GetData(), cipher.GetLength());
  octets.EncodeTo(message);
  rewrite_outer_length(message);
  return true;
}

// Writes the plaintext over the encrypted element within the message, keeping the message length.
// Salt, boots and time must be those decoded from this same reply, as ParseReplyV3 does before
// calling.
bool CRequest::DecryptScopedPDU(CBuffer* message) {
  if (!message || !Session || !V3Fields) return false;
  auto p = FindMessageElement(*message, kScopedPduSteps);
  if (!p) return false;
  const CSession& s = *Session;
  const CSecurityParameters& sp = V3Fields->securityParameters;
  const CBuffer& salt = sp.msgPrivacyParameters.GetValueBytes();
  auto key = key_bytes(s.PrivacyKey);
  // A missing or short privacy key is reported under the same code as a short salt.
  if (s.PrivacyKey.empty() || salt.GetLength() < 8 || key->GetLength() < 16) {
    ErrorNumber = SNMP_ERR_SALT_TOO_SHORT;
    return false;
  }
  CTLV octets;
  if (octets.Decode(message->GetData() + *p, message->GetLength() - *p) == 0 || octets.GetType() != OID_TYPE_STRING)
    return false;
  const CBuffer& c = octets.GetValueBytes();
  const int32_t n = c.GetLength();
  if (n == 0) return false;
  CBuffer plain;
  if (s.PrivacyType == Priv_DES) {
    // CBC ciphertext consists of whole 8-byte blocks, so another length cannot be decrypted.
    if (n % 8 != 0) {
      ErrorNumber = SNMP_ERR_DECRYPTION;
      return false;
    }
    uint8_t iv[8];
    for (int i = 0; i < 8; ++i) iv[i] = uint8_t(key->GetData()[8 + i] ^ salt.GetData()[i]);
    plain = usm_des_cbc(false, key->GetData(), iv, c.GetData(), n);
  } else if (s.PrivacyType == Priv_AES) {
    uint8_t iv[16];
    right_aligned4(sp.msgAuthoritativeEngineBoots, iv);
    right_aligned4(sp.msgAuthoritativeEngineTime, iv + 4);
    std::memcpy(iv + 8, salt.GetData(), 8);
    plain = usm_aes_cfb(false, key->GetData(), iv, c.GetData(), n);
  } else {
    return false;
  }
  if (plain.GetLength() != n) return false;
  // The plaintext starts where the element's tag was, not its value. For 04 81 90 followed by 144
  // bytes, it fills the first 144 of 147 bytes and the last 3 stay ciphertext.
  std::memcpy(message->GetData() + *p, plain.GetData(), size_t(n));
  return true;
}

// Recomputes the digest as the sender did, over the message with a zeroed authentication field. It
// works on a copy, so the received bytes stay intact for the rest of the parse.
bool CRequest::VerifyIncomingDigest(const CBuffer& message) {
  CBuffer copy(message);
  auto p = FindMessageElement(copy, kAuthParamsSteps);
  if (!p) {
    ParseStatus = 6;
    ErrorNumber = SNMP_ERR_UNRECOGNIZED_PDU;
    return false;
  }
  CTLV received;
  int32_t used = received.Decode(copy.GetData() + *p, copy.GetLength() - *p);
  const int32_t n = received.GetValueLength();
  // used - n is the size of the element's header. For a 12-byte digest used is 14, so zeroing
  // begins 2 bytes after the tag.
  if (used > 0 && n > 0) std::memset(copy.GetData() + *p + (used - n), 0, size_t(n));
  // Without a session or a usable key the digest is empty, and the length test below then rejects
  // the message.
  CBuffer digest = Session ? ComputeDigest(copy, Session->AuthKey.str(), Session->AuthType == Auth_MD5) : CBuffer();
  if (used > 0 && n == kDigestBytes && digest.GetLength() >= kDigestBytes &&
      equal_in_time(received.GetValueBytes().GetData(), digest.GetData(), kDigestBytes))
    return true;
  ErrorNumber = SNMP_ERR_NOT_AUTHORIZED;
  return false;
}

// Looks for the usmStats counters an agent sends in a Report and turns the first match into
// ErrorNumber. Without a match it returns ErrorNumber as it stands, so an error recorded earlier
// also makes the result nonzero.
int32_t CRequest::CheckReportOIDs() {
  static const struct {
    const char* oid;
    int32_t code;
  } counters[] = {
      {"1.3.6.1.6.3.15.1.1.1.0", SNMP_ERR_UNSUPPORTED_SEC_LEVEL},
      {"1.3.6.1.6.3.15.1.1.2.0", SNMP_ERR_NOT_IN_TIME_WINDOW},
      {"1.3.6.1.6.3.15.1.1.3.0", SNMP_ERR_UNKNOWN_USER},
      {"1.3.6.1.6.3.15.1.1.4.0", SNMP_ERR_UNKNOWN_ENGINE_ID},
      {"1.3.6.1.6.3.15.1.1.5.0", SNMP_ERR_WRONG_DIGEST},
      {"1.3.6.1.6.3.15.1.1.6.0", SNMP_ERR_DECRYPTION_REPORT},
  };
  const bool complete = Session && Session->SessionState == StateDiscoveryComplete;
  for (int32_t i = 0; i < Pdu.GetVarBindCount(); ++i) {
    CVarBind* b = Pdu.GetVarBind(i);
    if (!b) continue;
    for (const auto& c : counters) {
      if (b->name.GetText() != c.oid) continue;
      // During discovery this counter is the expected answer to a request sent with a zero clock,
      // so it is no error. The break leaves the table loop and the next binding is still checked.
      if (c.code == SNMP_ERR_NOT_IN_TIME_WINDOW && !complete) break;
      ErrorNumber = c.code;
      return ErrorNumber;
    }
  }
  return ErrorNumber;
}

// Parses one reply, checks digest and encryption, and advances the discovery state. True means the
// reply was readable, not that the request succeeded: the session may have become
// StateDiscoveryFailed and ErrorNumber may hold a report code.
bool CRequest::ParseReplyV3() {
  auto malformed = [this](int32_t status) {
    ParseStatus = status;
    ErrorNumber = SNMP_ERR_UNRECOGNIZED_PDU;
    return false;
  };
  if (!Message || Message->GetLength() == 0 || !V3Fields || !Session || Message->GetData()[0] != 0x30)
    return malformed(6);
  try {
    const int32_t n = Message->GetLength();
    int32_t count = 0;
    int32_t length = BerDecodeLength(Message->GetData() + 1, n - 1, &count);
    // The sum is taken in 64 bits so it cannot overflow. Status 7 stands for an unreadable outer
    // length or one that reaches past the received bytes.
    if (length < 0 || int64_t(1) + count + length > n) return malformed(7);
    const int32_t end = 1 + count + length;
    const uint8_t* m = Message->GetData();
    int32_t pos = 1 + count;
    auto decode = [&](CTLV* e) {
      // A failed decode uses 0 bytes and leaves pos where it was.
      int32_t used = pos < end ? e->Decode(m + pos, end - pos) : 0;
      pos += used;
      return used > 0;
    };
    // Passes the header of a container only, so the next decode reads its first inner element.
    auto step_into = [&](uint8_t tag) {
      if (pos >= end || m[pos] != tag) return false;
      int32_t h = BerHeaderSize(m + pos, end - pos);
      pos += h;
      return h > 0;
    };
    CVersion3Fields& f = *V3Fields;
    CSecurityParameters& sp = f.securityParameters;
    if (!decode(&Version) || !step_into(0x30) || !decode(&f.msgID) || !decode(&f.msgMaxSize) || !decode(&f.msgFlags) ||
        !decode(&f.msgSecurityModel))
      return malformed(6);
    // Start and size of the whole security block are kept so that parsing can resume right behind
    // it, whatever its inner elements add up to.
    const int32_t security_at = pos;
    const int32_t security_size = BerElementSize(m + pos, end - pos);
    if (security_size == 0 || security_at + security_size > end || !step_into(0x04) || !step_into(0x30) ||
        !decode(&sp.msgAuthoritativeEngineID) || !decode(&sp.msgAuthoritativeEngineBoots) ||
        !decode(&sp.msgAuthoritativeEngineTime) || !decode(&sp.msgUserName) || !decode(&sp.msgAuthenticationParameters))
      return malformed(6);
    const CBuffer& fb = f.msgFlags.GetValueBytes();
    const uint8_t flags = fb.GetLength() > 0 ? fb.GetData()[0] : 0;
    // Checked before decryption and before any change to the session. VerifyIncomingDigest has
    // already set the error code.
    if ((flags & 0x01) && !VerifyIncomingDigest(*Message)) return false;
    if (!decode(&sp.msgPrivacyParameters)) return malformed(6);

    pos = security_at + security_size;
    int32_t scoped_end = end;
    if (flags & 0x02) {
      int32_t before = ErrorNumber;
      CTLV encrypted;
      // Decoded before DecryptScopedPDU overwrites the element, because its value length gives the
      // plaintext size afterwards.
      int32_t used = encrypted.Decode(m + pos, end - pos);
      if (!DecryptScopedPDU(Message.get()) || m[pos] != 0x30) {
        // A fresh salt or block-length code from DecryptScopedPDU is kept. Other failures,
        // including plaintext that does not begin with a SEQUENCE tag, become the general
        // decryption error.
        if (ErrorNumber == before || (ErrorNumber != SNMP_ERR_SALT_TOO_SHORT && ErrorNumber != SNMP_ERR_DECRYPTION))
          ErrorNumber = SNMP_ERR_DECRYPTION_REPORT;
        return false;
      }
      scoped_end = pos + encrypted.GetValueLength();  // plaintext bytes; the rest is old ciphertext
      if (used == 0) return malformed(6);
    }
    const int32_t scoped_size = BerElementSize(m + pos, scoped_end - pos);
    if (scoped_size == 0 || pos + scoped_size > scoped_end) return malformed(6);
    // The scoped PDU's own length sets the limit for the remaining decodes, which keeps cipher
    // padding and leftover ciphertext out.
    const int32_t saved_end = pos + scoped_size;
    if (!step_into(0x30)) return malformed(6);
    auto decode_bounded = [&](CTLV* e) {
      int32_t used = pos < saved_end ? e->Decode(m + pos, saved_end - pos) : 0;
      pos += used;
      return used > 0;
    };
    if (!decode_bounded(&f.contextEngineID) || !decode_bounded(&f.contextName) ||
        Pdu.Decode(m + pos, saved_end - pos) == 0)
      return malformed(6);

    CSession& s = *Session;
    // A Response to an authenticated request must itself be authenticated (and encrypted when
    // privacy was asked), or an unauthenticated answer would pass for the agent's (RFC 3412 7.2).
    const bool sent_auth = (s.SecurityFlag & 0x01) && s.SessionState != StateInit;
    const bool sent_priv = sent_auth && (s.SecurityFlag & 0x02) && s.SessionState == StateDiscoveryComplete;
    // Limited to Response PDUs: the Reports that answer discovery may arrive without
    // authentication and must get through.
    if (Pdu.tag == PDU_RESPONSE && ((sent_auth && !(flags & 0x01)) || (sent_priv && !(flags & 0x02)))) {
      ErrorNumber = SNMP_ERR_NOT_AUTHORIZED;
      return false;
    }

    const int32_t now = session_tick_seconds();
    // The engine clock is taken from authenticated replies only, so an unauthenticated Report
    // cannot shift it.
    auto set_clock = [&] {
      if ((s.SecurityFlag & 0x01) && (flags & 0x01))
        s.SetEngineClock(now, int32_t(sp.msgAuthoritativeEngineTime.GetInteger()),
                         int32_t(sp.msgAuthoritativeEngineBoots.GetInteger()));
    };
    switch (s.SessionState) {
      case StateInit:
        // Without an engine ID no key can be localized and discovery cannot go on.
        if (sp.msgAuthoritativeEngineID.GetValueLength() == 0) {
          s.SessionState = StateDiscoveryFailed;
          break;
        }
        s.EngineID = sp.msgAuthoritativeEngineID.GetHexText();
        s.ContextEngineID = f.contextEngineID.GetHexText();
        // With authentication a second round is needed to learn the clock. The next request goes
        // out signed with boots 0 and time 0, and the agent's Report then carries the real values.
        // Without it, the engine ID is enough and discovery ends here.
        if (s.SecurityFlag & 0x01) {
          s.SessionState = StateInit2;
          s.SetEngineClock(now, 0, 0);
          sp.msgAuthoritativeEngineBoots.SetValue("0", OID_TYPE_INTEGER);
          sp.msgAuthoritativeEngineTime.SetValue("0", OID_TYPE_INTEGER);
        } else {
          s.SessionState = StateDiscoveryComplete;
          Pdu.ClearVarBinds();
        }
        break;
      case StateInit2:
        if (!sp.msgAuthoritativeEngineBoots.GetText().empty() && !sp.msgAuthoritativeEngineTime.GetText().empty()) {
          // A not-in-time-window Report passes, because the state is not yet complete; the other
          // listed counters, such as an unknown user or a wrong digest, end discovery.
          if (CheckReportOIDs() != 0) {
            s.SessionState = StateDiscoveryFailed;
            break;
          }
          s.IPAddress = IPAddress;
          s.SessionState = StateDiscoveryComplete;
          Pdu.ClearVarBinds();
          if (CheckReportOIDs() != 0) s.SessionState = StateDiscoveryFailed;
          set_clock();
        } else {
          s.SessionState = StateDiscoveryFailed;
          CheckReportOIDs();
        }
        break;
      case StateDiscoveryComplete:
        // Now a time-window Report does count as an error, yet set_clock still runs, so an
        // authenticated Report corrects the stored clock.
        if (CheckReportOIDs() != 0) s.SessionState = StateDiscoveryFailed;
        set_clock();
        break;
      default:
        break;
    }
    return true;
  } catch (...) {
    // An exception thrown while parsing is reported as a malformed message and does not reach the
    // caller.
    return malformed(6);
  }
}

}  // namespace snmplib
