/*
 * Tests the device-login store end to end and under failure. It covers the save, info, take and
 * clear round trip, how dl_info reads files written by someone else, what happens without a data
 * directory, and saves or clears on a file system that refuses them. Cases that need root run in a
 * gtest death-test child. That child unshares its mount namespace and mounts a 64 KiB tmpfs over
 * the application data directory, so a read-only remount or a full disk affects only that child.
 * Without root, the read-only cases fall back to folder permissions. The last test reads
 * /proc/self/io to show that an oversized record file is turned down without being read.
 */
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "config.h"
#include "devlogin/store.h"
#include "file_helpers.h"
#include "page_calls.h"

namespace {

using nlohmann::json;
using namespace qov::test;

const std::string kPrefix(qov::config::kDeviceLoginTokenPrefix);

TEST(DeviceLogin, RoundTripOfSaveInfoTakeClear) {
  DataHome home;
  auto app = make_app();
  EXPECT_EQ(call(app, "dl_info"), resolved("null"));
  EXPECT_EQ(call(app, "dl_take", json{{"reason", "sign in"}}), rejected("none"));
  EXPECT_EQ(call(app, "dl_clear"), resolved("null"));
  // Before any save, neither reading nor clearing creates the application folder.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir())) << "reading or clearing created the folder";

  const json meta = {{"id", 42}, {"email", "an@example.org"}, {"name", "Trần Thị B"}, {"role", "admin"}};
  EXPECT_EQ(call(app, "dl_save", json{{"token", kPrefix + "secret"}, {"meta", meta}}), resolved("null"));
  const Answer info = call(app, "dl_info");
  EXPECT_EQ(info, resolved(R"({"email":"an@example.org","id":42,"name":"Trần Thị B"})"));
  // Only email, id and name come back, and "role" from meta was dropped at save time.
  EXPECT_EQ(info.text.find("secret"), std::string::npos);
  // No user verification on the desktop: the token never comes back.
  EXPECT_EQ(call(app, "dl_take", json{{"reason", "sign in"}}), rejected("unsupported"));
  EXPECT_EQ(call(app, "dl_take", json{{"reason", ""}}), rejected("unsupported"));
  // Even though take always refuses here, its argument is still checked first.
  EXPECT_EQ(call(app, "dl_take", json::object()),
            rejected("invalid args `reason` for command `dl_take`: command dl_take missing required key reason"));

  // A second application reads the same file: nothing is kept in memory.
  EXPECT_EQ(call(make_app(), "dl_info"), info);

  EXPECT_EQ(call(app, "dl_clear"), resolved("null"));
  // Clear removes the file. A second clear on a missing file still resolves with null.
  EXPECT_FALSE(std::filesystem::exists(home.file()));
  EXPECT_EQ(call(app, "dl_clear"), resolved("null"));
  EXPECT_EQ(call(app, "dl_info"), resolved("null"));
  EXPECT_EQ(call(app, "dl_take", json{{"reason", "r"}}), rejected("none"));
}

struct StoredCase {
  const char* what;
  std::string text;
  Answer info;
};

// What a file written by someone else counts as.
TEST(DeviceLogin, StoredTextsOnATable) {
  const std::string token = json(kPrefix + "abc").dump();
  const std::string long_token = json(kPrefix + std::string(150, 'x')).dump();
  const std::string identity = R"({"email":"e","id":1,"name":"n"})";
  const std::string none = "null";
  const std::string nulls = R"({"email":null,"id":null,"name":null})";
  // dl_info finds a record only in a single JSON object, strictly parsed, whose token is a string
  // starting with the case-sensitive prefix. Missing identity members read as null. A token over
  // 100 bytes is accepted on read even though dl_save refuses one. A BOM, a comment, trailing
  // data, a trailing comma, invalid UTF-8 or a non-object all count as no record.
  const std::vector<StoredCase> cases = {
      {"as written", R"({"email":"e","id":1,"name":"n","token":)" + token + "}", resolved(identity)},
      {"keys in another order, white space",
       " \n{ \"token\" : " + token + ", \"name\":\"n\",\"id\":1,\"email\":\"e\" }\r\n\t", resolved(identity)},
      {"extra members", R"({"email":"e","id":1,"name":"n","x":[1],"token":)" + token + "}", resolved(identity)},
      {"token alone", "{\"token\":" + token + "}", resolved(nulls)},
      {"token over 100 bytes", "{\"token\":" + long_token + "}", resolved(nulls)},
      {"truncated", R"({"email":"e","id":1,"name":"n","token":)" + token.substr(0, 5), resolved(none)},
      {"empty", "", resolved(none)},
      {"white space only", "  \n", resolved(none)},
      {"token without the prefix", R"({"token":"abcdefgh"})", resolved(none)},
      {"prefix in the other case", "{\"token\":\"" + std::string(1, static_cast<char>(kPrefix[0] ^ 0x20)) +
                                       kPrefix.substr(1) + "abc\"}", resolved(none)},
      {"token a number", R"({"token":123456789})", resolved(none)},
      {"token missing", R"({"email":"e"})", resolved(none)},
      {"an array", "[{\"token\":" + token + "}]", resolved(none)},
      {"a string", token, resolved(none)},
      {"two values", "{\"token\":" + token + "}{}", resolved(none)},
      {"trailing comma", "{\"token\":" + token + ",}", resolved(none)},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":" + token + "}", resolved(none)},
      {"not UTF-8 in a member", "{\"name\":\"\xff\",\"token\":" + token + "}", resolved(none)},
      {"comment", "/* */{\"token\":" + token + "}", resolved(none)},
  };
  DataHome home;
  auto app = make_app();
  for (const auto& c : cases) {
    put_file(home.file(), c.text);
    EXPECT_EQ(call(app, "dl_info"), c.info) << c.what;
    // take answers "none" exactly when info found no record, and "unsupported" otherwise.
    EXPECT_EQ(call(app, "dl_take", json{{"reason", "r"}}), rejected(c.info.text == none ? "none" : "unsupported"))
        << c.what;
    // Reading never rewrites or deletes the file, even one that is not a valid record.
    EXPECT_EQ(file_text(home.file()), c.text) << c.what << ": reading changed the file";
  }
}

TEST(DeviceLogin, WithoutADataDirectoryTheStoreAnswersNoDir) {
  // The store itself, for any platform where the directory has no name.
  EXPECT_EQ(qov::devlogin::write_device_login(std::nullopt, "{}").error(), "no_dir");
  EXPECT_EQ(qov::devlogin::write_device_login(std::nullopt, std::nullopt).error(), "no_dir");
  // Loading with no directory yields no record, not an error.
  EXPECT_FALSE(qov::devlogin::load_device_login(std::nullopt).has_value());
}

// Runs in the death test's child: an account without a home (no $XDG_DATA_HOME,
// no $HOME, a user id without a passwd entry) has no data directory.
[[noreturn]] void commands_without_a_data_directory() {
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "", 1);
  // setgid comes before setuid: once root is dropped, the process could no longer change its
  // group.
  constexpr unsigned kNoAccount = 4'000'000'007u;
  if (::setgid(kNoAccount) != 0 || ::setuid(kNoAccount) != 0) {
    std::fprintf(stderr, "setuid: %s\n", std::strerror(errno));
    // Exit code 2 marks a failure of the setup, apart from a failed check (1).
    std::_Exit(2);
  }
  auto app = make_app();
  // The calls run while the vector is built, in the listed order. Save and clear need the
  // directory and answer no_dir. Info and take just see no record.
  const std::vector<std::pair<Answer, Answer>> checks = {
      {call(app, "dl_save", json{{"token", kPrefix + "x"}, {"meta", nullptr}}), rejected("no_dir")},
      {call(app, "dl_clear"), rejected("no_dir")},
      {call(app, "dl_info"), resolved("null")},
      {call(app, "dl_take", json{{"reason", "r"}}), rejected("none")},
  };
  int failures = 0;
  for (const auto& [got, want] : checks) {
    if (got != want) {
      std::fprintf(stderr, "got %s %s, want %s %s\n", got.resolved ? "resolved" : "rejected", got.text.c_str(),
                   want.resolved ? "resolved" : "rejected", want.text.c_str());
      ++failures;
    }
  }
  std::fflush(stderr);
  // _Exit skips atexit handlers and gtest's teardown in the child. The exit code is the only
  // result the parent reads.
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(DeviceLogin, CommandsWithoutADataDirectory) {
  // Only root can switch to a user id that has no account.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user id without an account";
  // The "threadsafe" style re-runs the test binary for the child instead of forking a process that
  // may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(commands_without_a_data_directory(), testing::ExitedWithCode(0), "");
}

// A small file system of its own for a failing write: a tmpfs mounted over the
// application data directory in a private mount namespace. Root only; probed
// first with the mount tool so that a machine without namespaces skips.
bool private_tmpfs_available() {
  if (::geteuid() != 0) return false;
  TempFolder probe;
  ChildOptions options;
  // unshare gives mount its own mount namespace, so the probe's tmpfs disappears with that child.
  // Exit 0 shows that both namespaces and tmpfs work here.
  options.argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "/usr/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                  probe.path().string()};
  options.env = environment_with({});
  options.quiet_stderr = true;
  ChildProcess child(options);
  return child.exit_code() == 0;
}

// The two ways save_on_a_failing_file_system breaks the tmpfs after the first save.
enum class Failure { read_only, full };

// What `body` found wrong; empty when nothing was.
using TmpfsBody = std::function<std::string(const DataHome& home, const std::string& dir)>;

// Reports what went wrong (nothing when `what` is empty), unmounts, removes the
// home and ends the death test's child.
[[noreturn]] void finish_tmpfs(DataHome* home, const std::string& dir, const std::string& what) {
  if (!what.empty()) std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  ::umount2(dir.c_str(), MNT_DETACH);
  delete home;
  std::_Exit(what.empty() ? 0 : 1);
}

// Runs in the death test's child (one thread, before the runtime starts): mounts a
// tmpfs over the application data directory in a private mount namespace, runs
// `body` and exits with 0 when it found nothing wrong.
[[noreturn]] void on_a_private_tmpfs(const TmpfsBody& body) {
  auto* home = new DataHome();  // removed by finish_tmpfs(), which never returns
  const std::string dir = home->app_dir().string();
  // The mount point must exist before the tmpfs can be mounted on it.
  std::filesystem::create_directories(dir);
  if (::unshare(CLONE_NEWNS) != 0) finish_tmpfs(home, dir, std::string("unshare: ") + std::strerror(errno));
  // Making / recursively private stops the tmpfs mount from propagating back to the parent's
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) finish_tmpfs(home, dir, "private /");
  // 64 KiB keeps the fill loop short. Mode 0755 gives the app folder the usual owner-writable mode
  // on the new file system.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) finish_tmpfs(home, dir, "mount tmpfs");
  finish_tmpfs(home, dir, body(*home, dir));
}

bool remount_read_only(const std::string& dir) {
  // Remounts in place, so existing files stay readable and only writes fail.
  return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Stores a first record, breaks the file system, saves again.
std::string save_on_a_failing_file_system(Failure failure, const DataHome& home, const std::string& dir) {
  auto app = make_app();
  // The exact text of the first record, which the failed save must leave byte for byte.
  const std::string first = "{\"email\":null,\"id\":1,\"name\":null,\"token\":\"" + kPrefix + "first\"}";
  if (call(app, "dl_save", json{{"token", kPrefix + "first"}, {"meta", {{"id", 1}}}}) != resolved("null")) {
    return "first save failed";
  }
  std::set<std::string> names = {"device-login.json"};
  Answer expected;
  if (failure == Failure::read_only) {
    if (!remount_read_only(dir)) return "remount ro";
    expected = rejected("Read-only file system (os error 30)");
  } else {
    // Fill every free block.
    std::FILE* filler = std::fopen((dir + "/filler").c_str(), "wb");
    if (!filler) return "filler";
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks and flushes each one, until a write or flush fails because the tmpfs
    // is full. The filler file stays in the folder, so it joins the expected names.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    names.insert("filler");
    expected = rejected("No space left on device (os error 28)");
  }
  const Answer second = call(app, "dl_save", json{{"token", kPrefix + "second"}, {"meta", {{"id", 2}}}});
  // Each check returns a message on failure. Returning an empty string means every check passed.
  if (second != expected) return "second save: " + second.text;
  if (file_text(home.file()) != first) return "the first record changed: " + file_text(home.file());
  // A failed save must not leave a temporary file behind.
  if (names_in(dir) != names) return "stray files left in the folder";
  if (call(app, "dl_info") != resolved(R"({"email":null,"id":1,"name":null})")) return "the first record is lost";
  return "";
}

TEST(DeviceLogin, AReadOnlyFolderKeepsThePreviousRecord) {
  if (!private_tmpfs_available()) {
    // Root ignores folder permissions, so without the tmpfs there is no way here to make a folder
    // read-only for root.
    if (::geteuid() == 0) GTEST_SKIP() << "needs a private mount namespace to make a read-only folder as root";
    // Without root a folder's mode is enough.
    DataHome home;
    auto app = make_app();
    ASSERT_EQ(call(app, "dl_save", json{{"token", kPrefix + "first"}, {"meta", nullptr}}), resolved("null"));
    const std::string first = file_text(home.file());
    // With only read and search on the folder, the owner cannot create or replace files, so the
    // save fails with EACCES.
    std::filesystem::permissions(home.app_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(call(app, "dl_save", json{{"token", kPrefix + "second"}, {"meta", nullptr}}),
              rejected("Permission denied (os error 13)"));
    EXPECT_EQ(file_text(home.file()), first);
    EXPECT_EQ(names_in(home.app_dir()), (std::set<std::string>{"device-login.json"}));
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // bind_front fixes the Failure argument so that the function matches the TmpfsBody signature.
  EXPECT_EXIT(on_a_private_tmpfs(std::bind_front(save_on_a_failing_file_system, Failure::read_only)),
              testing::ExitedWithCode(0), "");
}

TEST(DeviceLogin, AFullFileSystemKeepsThePreviousRecord) {
  if (!private_tmpfs_available()) {
    GTEST_SKIP() << "needs root and a private mount namespace to mount a small tmpfs";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(on_a_private_tmpfs(std::bind_front(save_on_a_failing_file_system, Failure::full)),
              testing::ExitedWithCode(0), "");
}

// A record that cannot be removed is not reported as removed: the page would tell
// the user the token is gone while the file still holds it.
std::string clear_on_a_read_only_file_system(const DataHome& home, const std::string& dir) {
  auto app = make_app();
  if (call(app, "dl_save", json{{"token", kPrefix + "kept"}, {"meta", {{"id", 1}}}}) != resolved("null")) {
    return "save failed";
  }
  const std::string stored = file_text(home.file());
  if (!remount_read_only(dir)) return "remount ro";
  // Clear must pass on the system's error text, not resolve.
  if (const Answer a = call(app, "dl_clear"); a != rejected("Read-only file system (os error 30)")) {
    return "clear: " + a.text;
  }
  if (file_text(home.file()) != stored) return "the record changed";
  if (call(app, "dl_info") != resolved(R"({"email":null,"id":1,"name":null})")) return "the record is not readable";
  return "";
}

TEST(DeviceLogin, ClearOnAReadOnlyFolderSaysTheRecordStays) {
  if (!private_tmpfs_available()) {
    if (::geteuid() == 0) GTEST_SKIP() << "needs a private mount namespace to make a read-only folder as root";
    DataHome home;
    auto app = make_app();
    ASSERT_EQ(call(app, "dl_save", json{{"token", kPrefix + "kept"}, {"meta", nullptr}}), resolved("null"));
    std::filesystem::permissions(home.app_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(call(app, "dl_clear"), rejected("Permission denied (os error 13)"));
    EXPECT_EQ(call(app, "dl_info"), resolved(R"({"email":null,"id":null,"name":null})"));
    // Write access is restored so that DataHome can remove the folder afterwards.
    std::filesystem::permissions(home.app_dir(), std::filesystem::perms::owner_all);
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(on_a_private_tmpfs(clear_on_a_read_only_file_system), testing::ExitedWithCode(0), "");
}

// Bytes this process has read through read() and friends so far.
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // /proc/self/io has "key: value" lines, and rchar counts bytes read through read-like calls,
  // page-cache hits included. Returning 0 when the key is absent lets the caller skip.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A stored text of exactly `bytes`: a valid record padded with blanks.
std::string padded_record(std::size_t bytes) {
  std::string text = "{\"id\":1,\"token\":" + json(kPrefix + "abc").dump() + "}";
  // Trailing blanks are valid JSON white space, so the record parses at any padded size.
  text.resize(bytes, ' ');
  return text;
}

TEST(DeviceLogin, AFileOverTheCapIsNoRecordAndIsNotRead) {
  const std::size_t cap = 64 * 1024;
  const std::string identity = R"({"email":null,"id":1,"name":null})";
  // The 64 KiB cap is inclusive: the file at the cap is a record, while one byte over is none even
  // though it parses.
  const std::vector<StoredCase> cases = {
      {"at the cap", padded_record(cap), resolved(identity)},
      {"one byte over the cap", padded_record(cap + 1), resolved("null")},
      {"a megabyte", padded_record(1 << 20), resolved("null")},
  };
  DataHome home;
  auto app = make_app();
  for (const auto& c : cases) {
    put_file(home.file(), c.text);
    EXPECT_EQ(call(app, "dl_info"), c.info) << c.what;
    EXPECT_EQ(call(app, "dl_take", json{{"reason", "r"}}), rejected(c.info.text == "null" ? "none" : "unsupported"))
        << c.what;
  }

  // A file of 100 MB (sparse, so it costs no disk) that begins with a record is
  // turned down without being read.
  put_file(home.file(), padded_record(100));
  // Extending the 100-byte record with resize_file adds zero bytes, so the file is sparse and
  // costs no disk.
  std::filesystem::resize_file(home.file(), 100u << 20);
  if (bytes_read_by_process() == 0) GTEST_SKIP() << "no /proc/self/io to count the bytes read";
  const std::uint64_t before = bytes_read_by_process();
  EXPECT_EQ(call(app, "dl_info"), resolved("null"));
  EXPECT_EQ(call(app, "dl_take", json{{"reason", "r"}}), rejected("none"));
  // Less than 4 × cap = 256 KiB is read across both calls, far short of the 100 MiB, so the file
  // was refused without being read through.
  EXPECT_LT(bytes_read_by_process() - before, 4 * cap);
}

}  // namespace
