#include "net/ssh_crypto.h"

#include <dlfcn.h>

namespace qov::platform::http::detail {
namespace {

// libssh2.h's LIBSSH2_INIT_NO_CRYPTO; the header is not needed for one call.
constexpr int kInitNoCrypto = 0x0001;

}  // namespace

void start_ssh_without_crypto() {
  // RTLD_NOLOAD: only a library that libcurl already brought in; never load one.
  void* library = dlopen("libssh2.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!library) return;
  using Init = int (*)(int);
  if (auto init = reinterpret_cast<Init>(dlsym(library, "libssh2_init"))) (void)init(kInitNoCrypto);
  // The reference that dlopen added; libcurl keeps the library loaded.
  dlclose(library);
}

}  // namespace qov::platform::http::detail
