/*
 * Drives dl_save through the page call layer and checks the record file it leaves in a DataHome.
 * It covers which tokens and meta values pass, the exact JSON text written, the file and folder
 * modes, and that a failed save leaves the earlier record as it was. It also covers that
 * overlapping saves never expose a partial file, and the 64 KiB cap on a record. Each test makes
 * its own DataHome and app. In the table tests the rows depend on each other, because a refused
 * row expects the file that the previous row left.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "file_helpers.h"
#include "page_calls.h"

namespace {

using nlohmann::json;
using namespace qov::test;

const std::string kPrefix(qov::config::kDeviceLoginTokenPrefix);

// A token of exactly `bytes` bytes: the prefix padded with 'a'. The prefix is six bytes, so 100
// gives the prefix plus 94 'a's.
std::string token_of_bytes(std::size_t bytes) { return kPrefix + std::string(bytes - kPrefix.size(), 'a'); }

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Swaps the case of ASCII letters only. Bytes of multi-byte UTF-8 characters are never in those
// ranges and pass unchanged.
std::string swap_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The exact text expected on disk: identity members, then the token last, with no blanks. The
// token goes through json::dump so that it is escaped the same way.
std::string stored(const std::string& identity_members, const std::string& token) {
  return "{" + identity_members + ",\"token\":" + json(token).dump() + "}";
}

// When meta gives no identity, all three members are still written, as null.
const std::string kNoIdentity = R"("email":null,"id":null,"name":null)";

struct SaveCase {
  const char* what;
  json args;
  Answer answer;
  std::string text;  // the file's text afterwards; empty: the earlier record stays
};

TEST(DlSave, TokensAndMetaOnATable) {
  const std::string t100 = token_of_bytes(100);
  // "é" is two bytes, "ệ" three: the limit counts bytes, not characters.
  const std::string two_byte_100 = kPrefix + repeat("é", 47);
  // 6 + 31 × 3 + 1 = 100 bytes.
  const std::string three_byte_100 = kPrefix + repeat("ệ", 31) + "a";
  const std::string upper = swap_case(kPrefix) + "abc";
  // Only the first character of the prefix has its case changed.
  const std::string mixed = swap_case(kPrefix.substr(0, 1)) + kPrefix.substr(1) + "abc";
  ASSERT_EQ(two_byte_100.size(), 100u);
  ASSERT_EQ(three_byte_100.size(), 100u);
  // upper must differ within the first six bytes, so the prefix needs at least one ASCII letter,
  // otherwise both case rows would test nothing.
  ASSERT_NE(upper.substr(0, 6), kPrefix) << "the prefix has no letters to change";

  const std::vector<SaveCase> cases = {
      {"100 bytes", {{"token", t100}, {"meta", nullptr}}, resolved("null"), stored(kNoIdentity, t100)},
      {"101 bytes", {{"token", token_of_bytes(101)}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"prefix alone", {{"token", kPrefix}, {"meta", nullptr}}, resolved("null"), stored(kNoIdentity, kPrefix)},
      {"five bytes", {{"token", kPrefix.substr(0, 5)}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"empty", {{"token", ""}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"two-byte characters, 100 bytes", {{"token", two_byte_100}, {"meta", nullptr}}, resolved("null"),
       stored(kNoIdentity, two_byte_100)},
      {"two-byte characters, 102 bytes", {{"token", two_byte_100 + "é"}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"three-byte characters, 100 bytes", {{"token", three_byte_100}, {"meta", nullptr}}, resolved("null"),
       stored(kNoIdentity, three_byte_100)},
      {"three-byte characters, 101 bytes", {{"token", three_byte_100 + "b"}, {"meta", nullptr}},
       rejected("bad_token"), ""},
      {"prefix in the other case", {{"token", upper}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"one letter in the other case", {{"token", mixed}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"prefix after a blank", {{"token", " " + kPrefix + "x"}, {"meta", nullptr}}, rejected("bad_token"), ""},
      {"meta a number", {{"token", kPrefix + "n"}, {"meta", 5}}, resolved("null"), stored(kNoIdentity, kPrefix + "n")},
      {"meta a string", {{"token", kPrefix + "s"}, {"meta", "id"}}, resolved("null"),
       stored(kNoIdentity, kPrefix + "s")},
      {"meta an array", {{"token", kPrefix + "a"}, {"meta", json::array({7, "a@b", "N"})}}, resolved("null"),
       stored(kNoIdentity, kPrefix + "a")},
      {"meta an empty object", {{"token", kPrefix + "o"}, {"meta", json::object()}}, resolved("null"),
       stored(kNoIdentity, kPrefix + "o")},
      {"meta with id 7, e-mail and extra",
       {{"token", kPrefix + "m"}, {"meta", {{"id", 7}, {"email", "an@example.org"}, {"extra", true}}}},
       resolved("null"), stored(R"("email":"an@example.org","id":7,"name":null)", kPrefix + "m")},
      {"meta values of every kind",
       {{"token", kPrefix + "k"},
        {"meta", {{"name", {{"z", 1}, {"a", json::array({true, nullptr, 1.5})}}}, {"id", "u-1"}, {"email", false}}}},
       resolved("null"), stored(R"("email":false,"id":"u-1","name":{"a":[true,null,1.5],"z":1})", kPrefix + "k")},
      {"texts that need escaping",
       {{"token", kPrefix + "q\"\\"}, {"meta", {{"name", "Nguyễn Văn A\n\t\x01"}}}},
       resolved("null"),
       "{\"email\":null,\"id\":null,\"name\":\"Nguyễn Văn A\\n\\t\\u0001\",\"token\":\"" + kPrefix + "q\\\"\\\\\"}"},
  };

  DataHome home;
  auto app = make_app();
  // The first row succeeds, so every later refused row compares against a real earlier record.
  std::string last = "";
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, "dl_save", c.args), c.answer) << c.what;
    const std::string expected = c.text.empty() ? last : c.text;
    EXPECT_EQ(file_text(home.file()), expected) << c.what;
    last = expected;
  }
}

TEST(DlSave, TheFileIsPrivateAndAloneAfterASave) {
  DataHome home;
  auto app = make_app();
  // Even with nothing masked, the record is readable by its owner only.
  const mode_t old_mask = ::umask(0);
  const Answer first = call(app, "dl_save", json{{"token", kPrefix + "one"}, {"meta", {{"name", "A"}}}});
  const Answer second = call(app, "dl_save", json{{"token", kPrefix + "two"}, {"meta", {{"id", 2}}}});
  ::umask(old_mask);
  EXPECT_EQ(first, resolved("null"));
  EXPECT_EQ(second, resolved("null"));
  EXPECT_EQ(mode_of(home.file()), 0600u);
  // The second save replaces the whole record; nothing is merged from the first, so name is null
  // again.
  EXPECT_EQ(file_text(home.file()), R"({"email":null,"id":2,"name":null,"token":")" + kPrefix + R"(two"})");
  // No temporary or backup file is left beside the record.
  EXPECT_EQ(names_in(home.app_dir()), (std::set<std::string>{"device-login.json"}));
  // The folder made for it follows the usual mode less the umask.
  EXPECT_EQ(mode_of(home.app_dir()), 0777u);
}

TEST(DlSave, BadInputTouchesNothing) {
  DataHome home;
  auto app = make_app();
  ASSERT_EQ(call(app, "dl_save", json{{"token", kPrefix + "keep"}, {"meta", nullptr}}), resolved("null"));
  const std::string before = file_text(home.file());

  // The inputs are a wrong token type, a missing meta, a token of over a megabyte, and bytes that
  // are not valid UTF-8 in meta or in the token. Each must be refused before the file is touched.
  const std::vector<std::pair<json, Answer>> cases = {
      {json{{"token", 5}, {"meta", nullptr}},
       rejected("invalid args `token` for command `dl_save`: invalid type: integer `5`, expected a string")},
      {json{{"token", kPrefix + "x"}},
       rejected("invalid args `meta` for command `dl_save`: command dl_save missing required key meta")},
      {json{{"token", kPrefix + std::string(1 << 20, 'x')}, {"meta", nullptr}}, rejected("bad_token")},
      {json{{"token", kPrefix + "x"}, {"meta", {{"name", std::string("\xff\xfe", 2)}}}},
       rejected("invalid UTF-8 byte at index 0: 0xFF")},
      {json{{"token", kPrefix + std::string("\xc3", 1)}, {"meta", nullptr}},
       rejected("incomplete UTF-8 string; last byte: 0xC3")},
  };
  for (const auto& [args, answer] : cases) {
    // The args may hold bytes that are not UTF-8. A strict dump would throw, so the failure
    // message uses the replace handler.
    EXPECT_EQ(call(app, "dl_save", args), answer) << args.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(file_text(home.file()), before);
  }
  EXPECT_EQ(names_in(home.app_dir()), (std::set<std::string>{"device-login.json"}));
}

TEST(DlSave, AFolderThatCannotBeMadeGivesTheSystemsText) {
  DataHome home;
  put_file(home.home() / "blocker", "");
  ::setenv("XDG_DATA_HOME", (home.home() / "blocker").c_str(), 1);
  auto app = make_app();
  EXPECT_EQ(call(app, "dl_save", json{{"token", kPrefix + "x"}, {"meta", nullptr}}),
            rejected("Not a directory (os error 20)"));
}

TEST(DlSave, ARecordFileThatIsAFolder) {
  DataHome home;
  auto app = make_app();
  // The record's path is a directory, and that directory is not empty.
  std::filesystem::create_directories(home.file() / "inside");
  EXPECT_EQ(call(app, "dl_save", json{{"token", kPrefix + "x"}, {"meta", nullptr}}),
            rejected("Is a directory (os error 21)"));
  // Info, take and clear all treat the directory as no record. Clear still resolves and leaves the
  // directory in place.
  EXPECT_EQ(call(app, "dl_info"), resolved("null"));
  EXPECT_EQ(call(app, "dl_take", json{{"reason", "r"}}), rejected("none"));
  EXPECT_EQ(call(app, "dl_clear"), resolved("null"));
  EXPECT_TRUE(std::filesystem::is_directory(home.file() / "inside"));
  EXPECT_EQ(names_in(home.app_dir()), (std::set<std::string>{"device-login.json"}));
}

// Saves that overlap end with one whole record, and a reader meanwhile always
// finds a whole record: never a part, never none.
TEST(DlSave, OverlappingSavesLeaveOneWholeRecord) {
  DataHome home;
  auto app = make_app();
  ASSERT_EQ(call(app, "dl_save", json{{"token", kPrefix + "first"}, {"meta", nullptr}}), resolved("null"));

  constexpr int kSaves = 64;
  // The record written before the overlapping saves is also a text a reader may legitimately see.
  std::set<std::string> texts = {stored(kNoIdentity, kPrefix + "first")};
  std::vector<std::shared_ptr<RecordingResponder>> pending;
  for (int i = 0; i < kSaves; ++i) {
    const std::string token = kPrefix + "t" + std::to_string(i);
    // Names of 1000 + i bytes make every record distinct and large enough for a partial write to
    // be caught.
    const json meta = {{"name", std::string(1000 + i, 'n')}};
    texts.insert(stored(R"("email":null,"id":null,"name":")" + std::string(1000 + i, 'n') + "\"", token));
    // All 64 saves are started without waiting for any answer.
    pending.push_back(start_call(app, "dl_save", json{{"token", token}, {"meta", meta}}));
  }
  int reads = 0;
  bool done = false;
  // The loop reads the file until every responder has an answer. Each read must match one of the
  // 65 whole texts.
  while (!done) {
    const std::string seen = file_text(home.file());
    EXPECT_TRUE(texts.contains(seen)) << "read " << reads << " saw " << seen.size() << " bytes";
    ++reads;
    done = std::ranges::all_of(pending, [](const auto& r) { return r->count() > 0; });
  }
  for (auto& r : pending) EXPECT_EQ(answer_of(*r), resolved("null"));
  // Which save wins is not fixed, only that the final file is one whole record.
  EXPECT_TRUE(texts.contains(file_text(home.file())));
  EXPECT_EQ(names_in(home.app_dir()), (std::set<std::string>{"device-login.json"}));
  EXPECT_EQ(mode_of(home.file()), 0600u);
}

// A record's text is capped at 64 KiB: one at the cap is stored, a longer one is
// refused and the record before it stays, whole and alone.
TEST(DlSave, ARecordOverTheCapIsRefused) {
  const std::size_t cap = 64 * 1024;
  const std::string token = kPrefix + "big";
  // frame is the size of a record whose name is empty. A name of record_bytes − frame 'n's then
  // gives a record of exactly record_bytes.
  const std::size_t frame = stored(R"("email":null,"id":null,"name":"")", token).size();
  const auto with_name_of = [&](std::size_t record_bytes) {
    return json{{"token", token}, {"meta", {{"name", std::string(record_bytes - frame, 'n')}}}};
  };
  DataHome home;
  auto app = make_app();
  ASSERT_EQ(call(app, "dl_save", with_name_of(cap)), resolved("null"));
  EXPECT_EQ(file_text(home.file()).size(), cap);
  // dl_info returns the identity without the token.
  EXPECT_EQ(call(app, "dl_info"), resolved(R"({"email":null,"id":null,"name":")" + std::string(cap - frame, 'n') + "\"}"));

  ASSERT_EQ(call(app, "dl_save", json{{"token", kPrefix + "keep"}, {"meta", nullptr}}), resolved("null"));
  const std::string before = file_text(home.file());
  // cap + 1, cap + 2 and 10 MiB are each refused, and the "keep" record stays byte for byte.
  for (const std::size_t bytes : {cap + 1, cap + 2, std::size_t{10} << 20}) {
    EXPECT_EQ(call(app, "dl_save", with_name_of(bytes)), rejected("record_too_large")) << bytes;
    EXPECT_EQ(file_text(home.file()), before) << bytes;
  }
  EXPECT_EQ(names_in(home.app_dir()), (std::set<std::string>{"device-login.json"}));
}

}  // namespace
