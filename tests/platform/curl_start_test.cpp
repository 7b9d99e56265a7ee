// What curl's one-time start-up leaves behind in the process: no OpenSSL engines,
// whose loading costs memory and which the shell's HTTP (GnuTLS) never uses.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "net/curl_easy.h"

namespace qov::platform::http {
namespace {

TEST(CurlStart, LoadsNoOpenSslEngines) {
  detail::global_init();
  // libcrypto is there only as a dependency of a dependency (libssh2); without it
  // there is nothing to check.
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (!crypto) GTEST_SKIP() << "libcrypto is not loaded in this process";
  using First = void* (*)();
  using Free = int (*)(void*);
  const auto first = reinterpret_cast<First>(dlsym(crypto, "ENGINE_get_first"));
  const auto free_engine = reinterpret_cast<Free>(dlsym(crypto, "ENGINE_free"));
  if (!first || !free_engine) {
    dlclose(crypto);
    GTEST_SKIP() << "this libcrypto has no engines";
  }
  void* engine = first();
  EXPECT_EQ(engine, nullptr) << "curl's start-up loaded OpenSSL engines";
  if (engine) free_engine(engine);
  dlclose(crypto);
}

}  // namespace
}  // namespace qov::platform::http
