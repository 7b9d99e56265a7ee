#include "helper/installer_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qov::helper::last_lines_backwards;
using qov::helper::relay_lines;
using qov::helper::split_lines;
using qov::helper::valid_utf8;

TEST(ValidUtf8, AcceptsWellFormedTextOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"Đang cài QOV Helper ✓ — 😀", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9", true},                // é
      {"\xEF\xBF\xBF", true},            // U+FFFF
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\xC3", false},                   // cut short
      {"\xE2\x9C", false},               // cut short
      {"\x80", false},                   // lone continuation
      {"\xC0\xAF", false},               // overlong "/"
      {"\xE0\x80\xAF", false},           // overlong
      {"\xED\xA0\x80", false},           // surrogate
      {"\xF4\x90\x80\x80", false},       // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"ok \xC3\x28 bad", false},        // bad continuation
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(SplitLines, FollowsLineFeedsAndDropsACarriageReturnOnlyBeforeOne) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"\n", {""}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\n\n", {"one", ""}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last\r"}},  // no line feed after it: the carriage return stays
      {"a\r\r\n", {"a\r"}},
      {"\n\nx", {"", "", "x"}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(to_strings(split_lines(text)), lines) << testing::PrintToString(text);
  }
}

TEST(LastLinesBackwards, GivesAtMostFiveLastFirst) {
  EXPECT_EQ(to_strings(last_lines_backwards("1\n2\n3\n4\n5\n6\n7\n", 5)),
            (std::vector<std::string>{"7", "6", "5", "4", "3"}));
  EXPECT_EQ(to_strings(last_lines_backwards("first\nsecond\n", 5)), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(to_strings(last_lines_backwards("a\n\n", 5)), (std::vector<std::string>{"", "a"}));
  EXPECT_TRUE(last_lines_backwards("", 5).empty());
}

// Feeds the writes to a pipe from another thread, each write on its own, and
// collects what relay_lines passes on.
std::vector<std::string> relay(const std::vector<std::string>& writes) {
  // As in the shell: a write after the reader stopped fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::thread writer([&writes, fd = ends[1]] {
    for (const auto& w : writes) {
      for (std::size_t done = 0; done < w.size();) {
        const ssize_t n = write(fd, w.data() + done, w.size() - done);
        if (n <= 0) break;  // the reader stopped early
        done += static_cast<std::size_t>(n);
      }
    }
    close(fd);
  });
  std::vector<std::string> lines;
  relay_lines(ends[0], [&lines](std::string line) { lines.push_back(std::move(line)); });
  close(ends[0]);
  writer.join();
  return lines;
}

TEST(RelayLines, PassesOnEachLineAsTheScriptWroteIt) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
  };
  const std::string long_line(20'000, 'x');  // longer than the read buffer
  const std::vector<Case> cases = {
      {"crlf lines", {"one\r\ntwo\r\n"}, {"one", "two"}},
      {"last line without a feed", {"one\nlast"}, {"one", "last"}},
      {"empty lines", {"\n\nx\n"}, {"", "", "x"}},
      {"inner carriage return stays", {"a\rb\n"}, {"a\rb"}},
      {"last carriage return without a feed stays", {"end\r"}, {"end\r"}},
      {"a line across writes", {"Đang ", "tải", "\n", "xong\n"}, {"Đang tải", "xong"}},
      {"a character split across writes", {"\xC4", "\x90\xC3\xA3\n"}, {"Đã"}},
      {"longer than the buffer", {long_line + "\n" + long_line}, {long_line, long_line}},
      {"invalid line stops the relay", {"good\n", "bad \xFF\n", "after\n"}, {"good"}},
      {"invalid last line", {"good\nbad \xC3"}, {"good"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(relay(c.writes), c.lines) << c.what;
}

TEST(ReadWholeText, KeepsUtf8AndDropsAnythingElse) {
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {"line one\nline two\n", "line one\nline two\n"},
           {"ok\nbad \xFE\n", ""},
           {"", ""},
       }) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    EXPECT_EQ(qov::helper::read_whole_text(ends[0]), text);
    close(ends[0]);
  }
}

}  // namespace
