#pragma once
// What update tests share: a temporary folder with a test CA, a server certificate
// for 127.0.0.1 and two minisign key pairs made by the real tools; signing with the
// minisign CLI; and the loopback HTTPS server of tests/fixtures/update-server.mjs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace qov::test::update {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content, fs::perms perms = fs::perms::owner_read |
                                                                                      fs::perms::owner_write);
std::string base64(const std::string& bytes);
// Runs a program to its end; true for exit status 0 within the time limit.
bool run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kWaitLimit);
// Its standard output, or nothing when it did not exit with status 0.
std::optional<std::string> program_output(const std::vector<std::string>& argv);

using qov::test::TempDir;

// Certificates and key pairs in a temporary folder.
class UpdateKeys {
 public:
  UpdateKeys();
  bool ok() const { return ok_; }
  const fs::path& dir() const { return dir_.path(); }
  fs::path ca_file() const { return dir() / "ca.crt"; }
  // The configured form of a public key: base64 of the .pub file ("key" or "other").
  std::string pubkey(const std::string& name = "key") const;
  // The manifest form of a signature of `file`: base64 of the .minisig text made
  // by `minisign -S` with key `name` (legacy: the "Ed" form of the whole file).
  std::string sign(const fs::path& file, const std::string& name = "key", bool legacy = false,
                   const std::string& trusted_comment = "qov test package") const;

 private:
  TempDir dir_;
  bool ok_ = false;
};

// The HTTPS server serving the files of one folder.
class UpdateServer {
 public:
  UpdateServer(const UpdateKeys& keys, const fs::path& root);
  bool ok() const { return port_ != 0; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// What `dpkg --print-architecture` names this machine, and one it does not.
std::string dpkg_architecture();
std::string foreign_architecture();

// Builds a Debian archive of `package` at `version` for `architecture` (this
// machine's when empty) holding one small file (its content differs with `marker`)
// with the real dpkg-deb; true on success.
bool build_deb(const fs::path& out, const std::string& package, const std::string& version,
               const std::string& marker = "", const std::string& architecture = "");

// A loopback port on which nothing listens.
int unused_port();

}  // namespace qov::test::update
