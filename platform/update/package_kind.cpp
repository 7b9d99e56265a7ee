#include "update/package_kind.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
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
  // Where the program headers are.
  std::uint64_t phoff = 0;
  std::uint16_t phentsize = 0;
  std::uint16_t phnum = 0;
};

bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset, std::size_t minimum) {
  ssize_t n = -1;
  do {
    n = pread(fd, out, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) >= minimum;
}

// The ELF header, in either class. Its fields other than e_ident are read in this
// machine's byte order: they are only compared once that is known to be the file's.
std::optional<ElfIdentity> read_identity(int fd) {
  std::array<unsigned char, sizeof(Elf64_Ehdr)> head{};
  if (!read_at(fd, head.data(), head.size(), 0, sizeof(Elf32_Ehdr))) return std::nullopt;
  if (std::memcmp(head.data(), ELFMAG, SELFMAG) != 0 || head[EI_VERSION] != EV_CURRENT) return std::nullopt;
  ElfIdentity id;
  id.elf_class = head[EI_CLASS];
  id.data = head[EI_DATA];
  if (id.elf_class == ELFCLASS64) {
    if (!read_at(fd, head.data(), head.size(), 0, sizeof(Elf64_Ehdr))) return std::nullopt;
    Elf64_Ehdr h;
    std::memcpy(&h, head.data(), sizeof h);
    id.type = h.e_type, id.machine = h.e_machine, id.phoff = h.e_phoff;
    id.phentsize = h.e_phentsize, id.phnum = h.e_phnum;
  } else {
    Elf32_Ehdr h;
    std::memcpy(&h, head.data(), sizeof h);
    id.type = h.e_type, id.machine = h.e_machine, id.phoff = h.e_phoff;
    id.phentsize = h.e_phentsize, id.phnum = h.e_phnum;
  }
  return id;
}

// A PT_INTERP entry among the program headers: what a dynamically linked
// executable has and a shared library lacks.
bool has_interpreter(int fd, const ElfIdentity& id) {
  const std::size_t entry = id.elf_class == ELFCLASS64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  if (id.phentsize != entry || id.phnum == PN_XNUM) return false;
  if (id.phoff > UINT64_MAX - std::uint64_t{id.phnum} * entry) return false;
  for (std::uint16_t i = 0; i < id.phnum; ++i) {
    std::uint32_t type = 0;  // p_type comes first in both classes
    if (!read_at(fd, &type, sizeof type, id.phoff + std::uint64_t{i} * entry, sizeof type)) return false;
    if (type == PT_INTERP) return true;
  }
  return false;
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
  const bool executable = id->type == ET_EXEC || (id->type == ET_DYN && has_interpreter(fd, *id));
  if (!executable) return std::unexpected("the package is not an executable program");
  return {};
}

std::expected<void, std::string> check_elf_file(const std::filesystem::path& file) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("cannot read " + file.string()));
  return check_elf_for_this_machine(fd.get());
}

std::expected<void, std::string> check_deb_package(const std::filesystem::path& file, std::string_view package,
                                                   std::string_view version, const DpkgTools& tools) {
  {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error("cannot read the package"));
    // The archive signature, then the first member's name in its 60-byte header.
    std::array<char, 8 + 13> head{};
    if (!read_at(fd.get(), head.data(), head.size(), 0, head.size()) ||
        std::string_view(head.data(), head.size()) != "!<arch>\ndebian-binary") {
      return std::unexpected("the package is not a Debian archive");
    }
  }
  const auto architecture = native_architecture(tools);
  if (!architecture) return std::unexpected(architecture.error());
  auto fields = run_program({.argv = {tools.dpkg_deb.string(), "--field", file.string(), "Package", "Version",
                                      "Architecture"},
                             .quiet = true,
                             .capture = true});
  if (!fields) return std::unexpected(fields.error());
  if (fields->status != 0) return std::unexpected("the package is not a readable Debian archive");
  std::string_view text = fields->output;
  std::string name;
  std::string found_version;
  std::string found_architecture;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (line.starts_with("Package: ")) name = line.substr(9);
    if (line.starts_with("Version: ")) found_version = line.substr(9);
    if (line.starts_with("Architecture: ")) found_architecture = line.substr(14);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (name != package) return std::unexpected("the Debian package is \"" + name + "\", not " + std::string(package));
  if (found_version != version) {
    return std::unexpected("the Debian package's version is \"" + found_version + "\", not " + std::string(version));
  }
  // dpkg would replace this machine's package with one it cannot run.
  if (found_architecture != *architecture) {
    return std::unexpected("the Debian package is for the architecture \"" + found_architecture + "\", not " +
                           *architecture);
  }
  return {};
}

}  // namespace qov::platform::update
