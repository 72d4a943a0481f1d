// The server side of the Negotiate handshake: what stands in for SSPI's AcceptSecurityContext.
//
// MIT GSSAPI with every mechanism it has: Kerberos, whose acceptor credentials come from the keytab
// (KRB5_KTNAME, else the system keytab) and whose client is named by its principal (bob@REALM), and
// NTLM when gss-ntlmssp is installed (its mech.d entry), which checks passwords against the file
// named by NTLM_USER_FILE (else winbind) and names the client DOMAIN\user. Tokens may come inside
// SPNEGO or bare (an NTLM scheme's NTLMSSP message). Failures answer the SSPI status callers test:
// no credentials 0x8009030E, logon denied 0x8009030C, invalid token 0x80090308. One acceptor serves
// one handshake and one thread at a time; different acceptors run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t SEC_E_OK = 0;
inline constexpr uint32_t SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr uint32_t SEC_E_INVALID_TOKEN = 0x80090308;
inline constexpr uint32_t SEC_E_LOGON_DENIED = 0x8009030C;
inline constexpr uint32_t SEC_E_NO_CREDENTIALS = 0x8009030E;
// What SSPI answers for the largest Negotiate token; GSSAPI has no such query.
inline constexpr uint32_t gss_max_token_size = 8192;

class gss_acceptor {
 public:
  gss_acceptor();
  ~gss_acceptor();  // releases the credentials and the context
  gss_acceptor(const gss_acceptor&) = delete;
  gss_acceptor& operator=(const gss_acceptor&) = delete;

  bool has_credentials() const;
  // Inbound credentials for any service principal of the keytab: SEC_E_OK or SEC_E_NO_CREDENTIALS.
  uint32_t acquire_credentials();
  // Accepts one client token. SEC_E_OK when the context is complete, SEC_I_CONTINUE_NEEDED when
  // `output` must go to the client for another round, else a failure status (the context is gone).
  // `output` may hold a token in every case.
  uint32_t accept(const unsigned char* token, size_t length, std::vector<unsigned char>& output);
  // After completion: the client's principal, or "" (status in `status`).
  std::string client_name(uint32_t* status = nullptr) const;
  // After completion: the context's flags (GSS_C_*_FLAG bits).
  uint32_t context_flags() const { return flags_; }
  // The mechanism of the last accepted token, for log lines: "Kerberos" or "NTLM".
  const char* package_name() const { return ntlm_ ? "NTLM" : "Kerberos"; }
  const char* package_comment() const { return ntlm_ ? "NTLM through gss-ntlmssp" : "Kerberos V5 through GSSAPI"; }
  // The GSSAPI message of the last failure ("" when none).
  const std::string& last_error() const { return error_; }
  // Drops the context (credentials stay).
  void reset_context();

 private:
  struct handles;
  std::unique_ptr<handles> h_;
  uint32_t flags_ = 0;
  bool ntlm_ = false;
  std::string error_;
};

}  // namespace platform
