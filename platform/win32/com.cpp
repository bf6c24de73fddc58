#include "platform/win32/com.h"

namespace Brask::Platform {
namespace {

struct Apartment {
  int count = 0;
  std::uint32_t model = 0;
};

thread_local Apartment apartment;

std::uint32_t model_of(std::uint32_t co_init) { return co_init & COINIT_APARTMENTTHREADED; }

}  // namespace

HRESULT CoInitializeEx(void*, std::uint32_t co_init) {
  if (apartment.count > 0) {
    // A refused call takes no count, so it must not be paired with CoUninitialize.
    if (model_of(co_init) != apartment.model) return kRpcChangedMode;
    ++apartment.count;
    return kComFalse;
  }
  apartment.count = 1;
  apartment.model = model_of(co_init);
  return kComOk;
}

void CoUninitialize() {
  if (apartment.count > 0) --apartment.count;
}

bool com_initialized() { return apartment.count > 0; }

}  // namespace Brask::Platform
