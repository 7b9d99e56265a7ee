// Stopping the older stand-alone companion: the two stop commands, found through
// PATH, run in order with their arguments; their outcome never matters.

#include "helper/legacy_helper.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "helper_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace it = qov::install_test;

// Puts recording stand-ins for "systemctl" and "pkill" first on PATH; each appends
// its name and arguments to `record` and ends with `status`.
void fake_stop_commands(const fs::path& bin, const fs::path& record, int status) {
  for (const char* name : {"systemctl", "pkill"}) {
    it::write_program(bin / name,
                   "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + record.string() + "'\necho noise >&2\nexit " +
                       std::to_string(status) + "\n");
  }
}

TEST(StopLegacyHelper, RunsBothCommandsInOrderWhateverTheyAnswer) {
  for (const int status : {0, 1}) {
    qov::test::TempDir dir;
    const auto record = dir.path() / "record.txt";
    fake_stop_commands(dir.path() / "bin", record, status);
    const std::string path = (dir.path() / "bin").string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    qov::helper::stop_legacy_helper();
    EXPECT_EQ(qov::test::read_file(record),
              "systemctl --user disable --now qov-helper\n"
              "pkill -f .qov-helper/helper/index.mjs\n")
        << "status " << status;
  }
}

TEST(StopLegacyHelper, MissingCommandsAreIgnored) {
  qov::test::TempDir dir;
  const auto record = dir.path() / "record.txt";
  // Only pkill exists: it still runs after systemctl could not be started.
  it::write_program(dir.path() / "bin" / "pkill", "#!/bin/sh\necho \"pkill $*\" >> '" + record.string() + "'\n");
  setenv("PATH", (dir.path() / "bin").c_str(), 1);
  qov::helper::stop_legacy_helper();
  EXPECT_EQ(qov::test::read_file(record), "pkill -f .qov-helper/helper/index.mjs\n");

  setenv("PATH", (dir.path() / "empty").c_str(), 1);
  qov::helper::stop_legacy_helper();  // returns; nothing to run
  EXPECT_EQ(qov::test::read_file(record), "pkill -f .qov-helper/helper/index.mjs\n");
}

}  // namespace
