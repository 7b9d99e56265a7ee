#include "helper/installer_output.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace qov::helper {
namespace {

constexpr std::size_t kReadBuffer = 8192;

// One read, repeated while a signal interrupts it; the count, 0 at the end, -1 on error.
ssize_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A carriage return goes only together with the line feed after it.
std::string_view without_line_end(std::string_view line) {
  if (!line.ends_with('\n')) return line;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

void relay_lines(int fd, const std::function<void(std::string)>& on_line) {
  std::array<char, kReadBuffer> buffer{};
  std::string line;  // the bytes of the line being read, across reads
  for (;;) {
    const ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n < 0) return;
    if (n == 0) {
      if (!line.empty() && valid_utf8(line)) on_line(std::move(line));  // ends without a line feed
      return;
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    for (std::size_t feed; (feed = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, feed + 1));
      chunk.remove_prefix(feed + 1);
      if (!valid_utf8(line)) return;
      on_line(std::string(without_line_end(line)));
      line.clear();
    }
    line.append(chunk);
  }
}

std::string read_whole_text(int fd) {
  std::string text;
  std::array<char, kReadBuffer> buffer{};
  for (;;) {
    const ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!valid_utf8(text)) text.clear();
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(without_line_end(text.substr(0, length)));
    text.remove_prefix(length);
  }
  return lines;
}

std::vector<std::string_view> last_lines_backwards(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines = split_lines(text);
  std::reverse(lines.begin(), lines.end());
  if (lines.size() > count) lines.resize(count);
  return lines;
}

}  // namespace qov::helper
