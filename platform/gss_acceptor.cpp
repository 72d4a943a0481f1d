#include "platform/gss_acceptor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <cstring>

namespace platform {

struct gss_acceptor::handles {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t client = GSS_C_NO_NAME;
};

namespace {

std::string status_text(OM_uint32 code, int type) {
  std::string out;
  OM_uint32 minor = 0, more = 0;
  do {
    gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
    if (gss_display_status(&minor, code, type, GSS_C_NO_OID, &more, &b) != GSS_S_COMPLETE) break;
    if (!out.empty()) out += "; ";
    out.append(static_cast<const char*>(b.value), b.length);
    gss_release_buffer(&minor, &b);
  } while (more != 0);
  return out;
}

std::string describe(OM_uint32 major, OM_uint32 minor) {
  std::string t = status_text(major, GSS_C_GSS_CODE);
  if (minor) t += " (" + status_text(minor, GSS_C_MECH_CODE) + ")";
  return t;
}

// The SSPI status a failed accept maps to.
uint32_t sspi_status(OM_uint32 major) {
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_MECH:
    case GSS_S_BAD_SIG:
    case GSS_S_NO_CONTEXT:
      return SEC_E_INVALID_TOKEN;
    case GSS_S_NO_CRED:
      return SEC_E_NO_CREDENTIALS;
    default:
      return SEC_E_LOGON_DENIED;
  }
}

// gss-ntlmssp's mechanism, 1.3.6.1.4.1.311.2.2.10.
bool is_ntlm(gss_const_OID mech) {
  static const unsigned char ntlm[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
  return mech && mech->length == sizeof ntlm && std::memcmp(mech->elements, ntlm, sizeof ntlm) == 0;
}

}  // namespace

gss_acceptor::gss_acceptor() : h_(std::make_unique<handles>()) {}

gss_acceptor::~gss_acceptor() {
  reset_context();
  OM_uint32 minor = 0;
  if (h_->cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &h_->cred);
}

bool gss_acceptor::has_credentials() const { return h_->cred != GSS_C_NO_CREDENTIAL; }

uint32_t gss_acceptor::acquire_credentials() {
  if (has_credentials()) return SEC_E_OK;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT,
                                           &h_->cred, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    error_ = describe(major, minor);
    h_->cred = GSS_C_NO_CREDENTIAL;
    return SEC_E_NO_CREDENTIALS;
  }
  return SEC_E_OK;
}

uint32_t gss_acceptor::accept(const unsigned char* token, size_t length, std::vector<unsigned char>& output) {
  output.clear();
  OM_uint32 minor = 0;
  if (h_->client != GSS_C_NO_NAME) gss_release_name(&minor, &h_->client);
  gss_buffer_desc in{length, const_cast<unsigned char*>(token)};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  gss_OID mech = GSS_C_NO_OID;
  const OM_uint32 major = gss_accept_sec_context(&minor, &h_->ctx, h_->cred, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                                 &h_->client, &mech, &out, &flags, nullptr, nullptr);
  if (mech != GSS_C_NO_OID) ntlm_ = is_ntlm(mech);
  if (out.length) output.assign(static_cast<unsigned char*>(out.value), static_cast<unsigned char*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  if (GSS_ERROR(major)) {
    error_ = describe(major, minor);
    reset_context();
    return sspi_status(major);
  }
  flags_ = flags;
  return (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
}

std::string gss_acceptor::client_name(uint32_t* status) const {
  if (status) *status = SEC_E_OK;
  OM_uint32 minor = 0;
  gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
  if (h_->client == GSS_C_NO_NAME || GSS_ERROR(gss_display_name(&minor, h_->client, &b, nullptr))) {
    if (status) *status = SEC_E_INVALID_TOKEN;
    return "";
  }
  std::string name(static_cast<const char*>(b.value), b.length);
  gss_release_buffer(&minor, &b);
  // gss-ntlmssp counts the name's terminator in its length.
  while (!name.empty() && name.back() == 0) name.pop_back();
  return name;
}

void gss_acceptor::reset_context() {
  OM_uint32 minor = 0;
  if (h_->ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &h_->ctx, GSS_C_NO_BUFFER);
  if (h_->client != GSS_C_NO_NAME) gss_release_name(&minor, &h_->client);
  h_->ctx = GSS_C_NO_CONTEXT;
  h_->client = GSS_C_NO_NAME;
}

}  // namespace platform
