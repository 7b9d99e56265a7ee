#pragma once
// Reading the install script's two output streams: standard output relayed line by
// line as it arrives, standard error kept whole and shown as its last lines.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::helper {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Reads fd through an 8,192-byte buffer and calls on_line with each line as soon as
// its line feed arrives (and with a last line that ends without one), without the
// line feed and a carriage return right before it. Interrupted reads are repeated.
// Stops at the end, at another read error, or at the first line that is not UTF-8,
// which is not passed on. Does not close fd.
void relay_lines(int fd, const std::function<void(std::string)>& on_line);

// Reads fd to its end (interrupted reads repeated). Bytes that are not UTF-8 give
// the empty text; a read error keeps what was read before it when that is UTF-8.
// Does not close fd.
std::string read_whole_text(int fd);

// Splits after every line feed; a piece after the last line feed is a line only when
// it is not empty. Each line loses its line feed and a carriage return right before it.
std::vector<std::string_view> split_lines(std::string_view text);

// The last `count` lines at most, the last line first.
std::vector<std::string_view> last_lines_backwards(std::string_view text, std::size_t count);

}  // namespace qov::helper
