/*
 * Helpers for update tests: file reading and writing, GLib base64, running helper programs as
 * child processes, minisign keys and signatures, a Node update server, and building .deb packages
 * with dpkg-deb. Each child gets argv[0] resolved through program_path and an environment from
 * environment_with({}). UpdateKeys records in ok_ whether the key script ran, and pubkey and sign
 * read key files from the same dir(). UpdateServer learns its port from the server's first stdout
 * line.
 */
#include "update_fixture.h"

#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qov::test::update {

// Copies the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& content, fs::perms perms) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // The stream's inner scope has ended, so the content is flushed and closed before the mode is
  // changed.
  fs::permissions(path, perms);
}

std::string base64(const std::string& bytes) {
  // g_base64_encode returns a newly allocated string, which is copied and then released with
  // g_free.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// True only if the child exits normally with code 0 within limit; a timeout, signal or nonzero
// code gives false.
bool run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ChildOptions options;
  options.argv = argv;
  // argv must be non-empty, since element 0 is replaced by its resolved path.
  options.argv[0] = program_path(argv[0]);
  options.env = environment_with({});
  ChildProcess child(options);
  const auto status = child.wait_for(limit);
  return status && status->exited && status->code == 0;
}

std::optional<std::string> program_output(const std::vector<std::string>& argv) {
  TempDir out;
  ChildOptions options;
  options.argv = argv;
  options.argv[0] = program_path(argv[0]);
  options.env = environment_with({});
  options.output_dir = out.path();
  ChildProcess child(options);
  // Any nonzero exit code gives nullopt instead of partial output.
  if (child.exit_code() != 0) return std::nullopt;
  return child.stdout_text();
}

UpdateKeys::UpdateKeys() {
  // ok_ is false if dir() is empty or the script fails.
  ok_ = !dir().empty() &&
        run_program({"sh", QOV_SOURCE_DIR "/tests/fixtures/make-update-keys.sh", dir().string()});
}

std::string UpdateKeys::pubkey(const std::string& name) const { return base64(read_file(dir() / (name + ".pub"))); }

std::string UpdateKeys::sign(const fs::path& file, const std::string& name, bool legacy,
                             const std::string& trusted_comment) const {
  // The signature goes beside the file, for example pkg.deb gives pkg.deb.minisig.
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", (dir() / (name + ".sec")).string(), "-x", sig.string(),
                                "-t", trusted_comment, "-m", file.string()};
  // Inserted after "-S", giving minisign -S -l -s ..., the legacy signature form.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  // A failed signing run returns an empty string.
  if (!run_program(argv)) return {};
  return base64(read_file(sig));
}

UpdateServer::UpdateServer(const UpdateKeys& keys, const fs::path& root) {
  ChildOptions options;
  options.argv = {program_path("node"), QOV_SOURCE_DIR "/tests/fixtures/update-server.mjs",
                  (keys.dir() / "server.crt").string(), (keys.dir() / "server.key").string(), root.string()};
  options.env = environment_with({});
  options.pipe_stdout = true;
  process_ = std::make_unique<ChildProcess>(options);
  auto line = process_->read_line();
  // For a first line "listening 8443", substr(10) gives "8443"; any other line leaves port_ unset
  // here.
  if (line && line->starts_with("listening ")) port_ = std::stoi(line->substr(10));
}

std::string dpkg_architecture() {
  // The static local runs dpkg once per process and keeps only the first output line; failure
  // caches an empty string.
  static const std::string arch = [] {
    const auto out = program_output({"dpkg", "--print-architecture"});
    return out ? out->substr(0, out->find('\n')) : std::string();
  }();
  return arch;
}

// Always returns an architecture other than the host's: amd64 on arm64, arm64 otherwise.
std::string foreign_architecture() { return dpkg_architecture() == "arm64" ? "amd64" : "arm64"; }

bool build_deb(const fs::path& out, const std::string& package, const std::string& version,
               const std::string& marker, const std::string& architecture) {
  TempDir tree;
  fs::create_directories(tree.path() / "DEBIAN");
  fs::create_directories(tree.path() / "usr/share/doc" / package);
  // An empty architecture means the host architecture.
  const std::string arch = architecture.empty() ? dpkg_architecture() : architecture;
  write_file(tree.path() / "DEBIAN/control", "Package: " + package + "\nVersion: " + version + "\nArchitecture: " +
                                                 arch + "\nMaintainer: Test <test@example.org>\n"
                                                 "Description: update test package\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  write_file(tree.path() / "usr/share/doc" / package / "marker", version + " " + marker + "\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The package root gets mode 0755, matching the 0644 files inside it.
  fs::permissions(tree.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // --root-owner-group stores the files as owned by root in the archive; the build may take up to
  // two minutes.
  return run_program({"dpkg-deb", "--root-owner-group", "--build", tree.path().string(), out.string()},
                     std::chrono::minutes(2));
}

int unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port asks the kernel for any free loopback port, which getsockname then reads back
  // before the socket is closed.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace qov::test::update
