#include "runners/mapi_seam.h"

namespace mapi {
namespace {

// Nothing to initialise, so nothing else is ever reached; the other calls answer as MAPI does
// before a successful MAPIInitialize.
class system_library final : public library {
 public:
  hresult initialize(uint32_t, uint32_t) override { return e_no_support; }
  void uninitialize() override {}
  hresult admin_profiles(uint32_t, std::unique_ptr<profile_admin>&) override { return e_no_support; }
  hresult query_all_rows(table&, const std::vector<uint32_t>&, const restriction*, row_set*& out) override {
    out = nullptr;
    return e_no_support;
  }
  hresult logon(const char*, const char*, uint32_t, std::unique_ptr<session>&) override { return e_no_support; }
  void free_rows(row_set* rows) override { delete rows; }
  void free_buffer(buffer* b) override { delete b; }
};

}  // namespace

library& mapi_system_library() {
  static system_library instance;
  return instance;
}

}  // namespace mapi
