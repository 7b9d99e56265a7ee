// A restart ends this process; a new program that cannot be started must be found
// before that, so that the running shell goes on.

#include <gtest/gtest.h>

#include "app/restart.h"
#include "update_fixture.h"

namespace qov::test::update {
namespace {

TEST(RestartTest, ProgramThatCannotRunIsRefusedBeforeAnythingStarts) {
  TempDir dir;
  const std::string elf = read_file(QOV_UPDATE_NEW_PROGRAM);
  ASSERT_FALSE(elf.empty());
  struct Row {
    const char* name;
    std::string bytes;  // none: no file at all
    fs::perms perms;
  };
  const std::vector<Row> table{
      {"missing", "", fs::perms::none},
      {"script", "#!/bin/sh\nexit 0\n", fs::perms::owner_all},
      {"Debian archive", "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n",
       fs::perms::owner_all},
      {"program without execute permission", elf, fs::perms::owner_read | fs::perms::owner_write},
      {"shared library", read_file(QOV_UPDATE_SHARED_LIBRARY), fs::perms::owner_all},
  };
  for (const auto& row : table) {
    const fs::path program = dir.path() / "qov-connect";
    fs::remove(program);
    if (!row.bytes.empty()) write_file(program, row.bytes, row.perms);
    const auto started = platform::start_after_exit(program, {program.string(), "--an"});
    ASSERT_FALSE(started) << row.name;
    EXPECT_TRUE(started.error().starts_with("cannot restart: ")) << started.error();
  }
}

}  // namespace
}  // namespace qov::test::update
