#include "update/package_kind.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/unique_fd.h"
#include "update/process.h"

namespace qov::platform::update {
namespace {

struct ElfIdentity {
  unsigned char elf_class = 0;
  unsigned char data = 0;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

// The first 20 bytes: e_ident, then e_type and e_machine, in both ELF classes.
std::optional<ElfIdentity> read_identity(int fd) {
  std::array<unsigned char, EI_NIDENT + 4> head{};
  ssize_t n = -1;
  do {
    n = pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(head.size()) || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (head[EI_VERSION] != EV_CURRENT) return std::nullopt;
  ElfIdentity id;
  id.elf_class = head[EI_CLASS];
  id.data = head[EI_DATA];
  // Only compared once the byte order is known to be ours.
  std::memcpy(&id.type, head.data() + EI_NIDENT, 2);
  std::memcpy(&id.machine, head.data() + EI_NIDENT + 2, 2);
  return id;
}

// The running program's own identity: "this machine" as the build targeted it.
const std::optional<ElfIdentity>& own_identity() {
  static const std::optional<ElfIdentity> id = [] {
    UniqueFd fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    return fd ? read_identity(fd.get()) : std::nullopt;
  }();
  return id;
}

}  // namespace

std::expected<void, std::string> check_elf_for_this_machine(int fd) {
  const auto& own = own_identity();
  if (!own) return std::unexpected("cannot read the running program's own header");
  const auto id = read_identity(fd);
  if (!id) return std::unexpected("the package is not an ELF program");
  if (id->elf_class != own->elf_class || id->data != own->data || id->machine != own->machine) {
    return std::unexpected("the package is a program for another machine");
  }
  if (id->type != ET_EXEC && id->type != ET_DYN) return std::unexpected("the package is not an executable program");
  return {};
}

std::expected<void, std::string> check_elf_file(const std::filesystem::path& file) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("cannot read " + file.string()));
  return check_elf_for_this_machine(fd.get());
}

std::expected<void, std::string> check_deb_package(const std::filesystem::path& file, std::string_view package,
                                                   std::string_view version, const std::filesystem::path& dpkg_deb) {
  {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error("cannot read the package"));
    // The archive signature, then the first member's name in its 60-byte header.
    std::array<char, 8 + 13> head{};
    ssize_t n = -1;
    do {
      n = pread(fd.get(), head.data(), head.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(head.size()) || std::string_view(head.data(), head.size()) != "!<arch>\ndebian-binary") {
      return std::unexpected("the package is not a Debian archive");
    }
  }
  auto fields = run_program({.argv = {dpkg_deb.string(), "--field", file.string(), "Package", "Version"},
                             .quiet = true,
                             .capture = true});
  if (!fields) return std::unexpected(fields.error());
  if (fields->status != 0) return std::unexpected("the package is not a readable Debian archive");
  std::string_view text = fields->output;
  std::string name;
  std::string found_version;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (line.starts_with("Package: ")) name = line.substr(9);
    if (line.starts_with("Version: ")) found_version = line.substr(9);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (name != package) return std::unexpected("the Debian package is \"" + name + "\", not " + std::string(package));
  if (found_version != version) {
    return std::unexpected("the Debian package's version is \"" + found_version + "\", not " + std::string(version));
  }
  return {};
}

}  // namespace qov::platform::update
