#pragma once
// curl's global start-up also starts libssh2 (for scp:// and sftp://, which the
// shell never allows), and libssh2's start-up loads every built-in OpenSSL engine:
// about 1.5 MiB of libcrypto pages touched in a process whose TLS is GnuTLS's.

namespace qov::platform::http::detail {

// When the process has libssh2 loaded (as a dependency of libcurl), starts it
// first without its crypto set-up, so that curl's own start-up of it does no
// more than count. Does nothing when libssh2 is not loaded. Call before
// curl_global_init.
void start_ssh_without_crypto();

}  // namespace qov::platform::http::detail
