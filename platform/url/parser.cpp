/*
 * Runs the URL Standard's basic URL parser, with no base URL, as a state machine. basic_parse
 * cleans the input, and a Parser steps through it byte by byte; a state may step the pointer back
 * so the next state re-reads a byte, and one extra step at the end sees the EOF sentinel so each
 * state can close what it holds. Path segments gather in a local list, and run() writes them into
 * the record only when the run owns the path. An override run starts in one state, edits only that
 * part and stops through finish().
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail/host.h"
#include "detail/parser.h"
#include "detail/percent.h"
#include "url.h"

namespace qov::url::detail {
namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

State to_state(StartState start) {
  switch (start) {
    case StartState::kHostname: return State::kHostname;
    case StartState::kPort: return State::kPort;
    case StartState::kPathStart: return State::kPathStart;
    case StartState::kOpaquePath: return State::kOpaquePath;
    case StartState::kQuery: return State::kQuery;
    case StartState::kFragment: return State::kFragment;
  }
  return State::kSchemeStart;
}

// c() yields bytes as 0..255, so this sentinel never collides with a byte such as 0xFF.
constexpr int kEof = -1;

// Accepts "C|" too; path() rewrites a leading one to "C:", the only form shorten_path() protects.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lowercase(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
  const std::string lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

class Parser {
 public:
  // override_ is declared before state_, so state_ may read it here.
  Parser(std::string_view input, Url& url, std::optional<StartState> start)
      : input_(input),
        url_(url),
        override_(start ? std::optional<State>(to_state(*start)) : std::nullopt),
        state_(override_.value_or(State::kSchemeStart)),
        owns_path_(!start || *start == StartState::kPathStart) {}

  // A failing step returns at once, leaving whatever fields it already set in the record; on
  // success the segments are joined, {"a","b"} giving "/a/b" and no segments giving "".
  bool run() {
    for (;;) {
      if (!step()) return false;
      if (done_) break;
      if (at_eof()) break;
      ++pointer_;
    }
    if (owns_path_ && !url_.opaque_path) {
      url_.path.clear();
      for (const auto& segment : path_) {
        url_.path.push_back('/');
        url_.path += segment;
      }
    }
    return true;
  }

 private:
  bool at_eof() const { return pointer_ >= static_cast<std::ptrdiff_t>(input_.size()); }
  int c() const { return at_eof() ? kEof : static_cast<unsigned char>(input_[pointer_]); }
  std::string_view remaining() const { return input_.substr(pointer_ + 1); }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
  bool has_credentials() const { return !url_.username.empty() || !url_.password.empty(); }

  // A normal stop of an override run; the loop ends without error.
  bool finish() {
    done_ = true;
    return true;
  }

  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && path_[0].size() == 2 &&
        is_ascii_alpha(path_[0][0]) && path_[0][1] == ':') {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }

  bool step() {
    const int ch = c();
    switch (state_) {
      case State::kSchemeStart:
        if (ch != kEof && is_ascii_alpha(static_cast<char>(ch))) {
          buffer_.push_back(ascii_lower(static_cast<char>(ch)));
          state_ = State::kScheme;
          return true;
        }
        return false;  // no scheme: only a base URL could help, and there is none

      case State::kScheme:
        if (ch != kEof && (is_ascii_alphanumeric(static_cast<char>(ch)) || ch == '+' ||
                           ch == '-' || ch == '.')) {
          buffer_.push_back(ascii_lower(static_cast<char>(ch)));
          return true;
        }
        // EOF or any other byte before ':' fails, so "example.com" is rejected.
        if (ch != ':') return false;
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::kPathOrAuthority;
          ++pointer_;
        } else {
          url_.opaque_path = true;
          url_.path.clear();
          state_ = State::kOpaquePath;
        }
        return true;

      // Consumes the first of "//" or steps back; the next state skips any run of slashes and
      // backslashes, so "http:host" reaches the authority too.
      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::kAuthority;
          --pointer_;
        }
        return true;

      case State::kPathOrAuthority:
        if (ch == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --pointer_;
        }
        return true;

      case State::kAuthority:
        return authority(ch);

      case State::kHost:
      case State::kHostname:
        return host(ch);

      case State::kPort:
        return port(ch);

      case State::kFile:
        url_.scheme = "file";
        url_.host = "";
        if (ch == '/' || ch == '\\') {
          state_ = State::kFileSlash;
        } else {
          state_ = State::kPath;
          --pointer_;
        }
        return true;

      case State::kFileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::kFileHost;
        } else {
          state_ = State::kPath;
          --pointer_;
        }
        return true;

      case State::kFileHost:
        return file_host(ch);

      // A special path always starts with one slash, consumed here if present; on a non-special
      // URL with no host, an override run at EOF leaves the path "/".
      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (!override_ && ch == '?') {
          url_.query = "";
          state_ = State::kQuery;
        } else if (!override_ && ch == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        } else if (ch != kEof) {
          state_ = State::kPath;
          if (ch != '/') --pointer_;
        } else if (override_ && !url_.host) {
          path_.emplace_back();
        }
        return true;

      case State::kPath:
        path(ch);
        return true;

      case State::kOpaquePath:
        if (ch == '?') {
          url_.query = "";
          state_ = State::kQuery;
        } else if (ch == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        } else if (ch == ' ') {
          // A space before '?' or '#' is encoded so the path cannot end in a bare space.
          const auto rest = remaining();
          url_.path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (ch != kEof) {
          append_encoded(url_.path, static_cast<unsigned char>(ch), EncodeSet::kC0Control);
        }
        return true;

      case State::kQuery:
        // In an override run '#' stays query text; the encoded buffer is appended to whatever
        // query the record already holds.
        if ((!override_ && ch == '#') || ch == kEof) {
          url_.query = url_.query.value_or("") +
                       percent_encode(buffer_, special() ? EncodeSet::kSpecialQuery
                                                         : EncodeSet::kQuery);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment = "";
            state_ = State::kFragment;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return true;

      case State::kFragment:
        if (ch != kEof) {
          if (!url_.fragment) url_.fragment = "";
          append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::kFragment);
        }
        return true;
    }
    return false;
  }

  // Each '@' turns the buffer into userinfo, appended to what earlier ones produced, with the
  // first ':' starting the password; a repeated '@' is kept as "%40", so "a@b@h" gives username
  // "a%40b".
  bool authority(int ch) {
    if (ch == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username,
                       static_cast<unsigned char>(b), EncodeSet::kUserinfo);
      }
      buffer_.clear();
    } else if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
      if (at_sign_seen_ && buffer_.empty()) return false;  // credentials but no host
      // Steps back to one before the host text, so after the loop's increment host() re-reads it;
      // without an '@' that text is the whole authority, port included.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_.push_back(static_cast<char>(ch));
    }
    return true;
  }

  bool host(int ch) {
    // An override run on a file URL hands its bytes to file_host(), so the file host rules apply.
    if (override_ && url_.scheme == "file") {
      --pointer_;
      state_ = State::kFileHost;
      return true;
    }
    // A ':' inside brackets belongs to an IPv6 address; a hostname-only run fails at ':' rather
    // than touch the port.
    if (ch == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (override_ == State::kHostname) return false;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return false;
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::kPort;
      return true;
    }
    if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch)) {
      // The terminator is left for the path start state. Special URLs need a host, and an override
      // may not empty the host of a URL with credentials or a port.
      --pointer_;
      if (special() && buffer_.empty()) return false;
      if (override_ && buffer_.empty() && (has_credentials() || url_.port)) return false;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return false;
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::kPathStart;
      return override_ ? finish() : true;
    }
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(ch));
    return true;
  }

  bool port(int ch) {
    if (ch != kEof && is_ascii_digit(static_cast<char>(ch))) {
      buffer_.push_back(static_cast<char>(ch));
      return true;
    }
    // In an override run any non-digit ends the port, so "8080abc" gives 8080, while a full parse
    // fails on "h:8a". Checking each digit keeps long inputs from overflowing, and a value equal
    // to the scheme's default port, leading zeros aside, leaves no port.
    if (ch == kEof || ch == '?' || ch == '#' || is_slash(ch) || override_) {
      if (!buffer_.empty()) {
        unsigned long value = 0;
        for (const char d : buffer_) {
          value = value * 10 + static_cast<unsigned long>(d - '0');
          if (value > 65535) return false;
        }
        const auto number = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme) == number) {
          url_.port.reset();
        } else {
          url_.port = number;
        }
        buffer_.clear();
        if (override_) return finish();
      }
      // An empty port fails an override run; in a full parse, as in "h:/x", the port is left as it
      // was.
      if (override_) return false;
      state_ = State::kPathStart;
      --pointer_;
      return true;
    }
    return false;
  }

  // The terminator is re-read by the next state; "localhost" becomes the empty host.
  bool file_host(int ch) {
    if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
      --pointer_;
      if (!override_ && is_windows_drive_letter(buffer_)) {
        state_ = State::kPath;  // "file://c:/x": the drive letter stays in the buffer for the path
      } else if (buffer_.empty()) {
        url_.host = "";
        if (override_) return finish();
        state_ = State::kPathStart;
      } else {
        auto parsed = parse_host(buffer_, !special());
        if (!parsed) return false;
        if (*parsed == "localhost") parsed->clear();
        url_.host = std::move(parsed);
        if (override_) return finish();
        buffer_.clear();
        state_ = State::kPathStart;
      }
      return true;
    }
    buffer_.push_back(static_cast<char>(ch));
    return true;
  }

  // A segment ends at EOF, a slash (backslash too when special) or, outside overrides, '?' or '#'.
  // ".." drops the last segment and "." drops itself; when they end at EOF, '?' or '#', they leave
  // an empty segment for the trailing slash, so "/a/b/.." gives "/a/" and "/a/./b" gives "/a/b".
  void path(int ch) {
    const bool slash = ch == '/' || (special() && ch == '\\');
    if (ch == kEof || slash || (!override_ && (ch == '?' || ch == '#'))) {
      if (is_double_dot(buffer_)) {
        shorten_path();
        if (!slash) path_.emplace_back();
      } else if (is_single_dot(buffer_)) {
        if (!slash) path_.emplace_back();
      } else {
        if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
          buffer_[1] = ':';
        }
        path_.push_back(buffer_);
      }
      buffer_.clear();
      if (ch == '?') {
        url_.query = "";
        state_ = State::kQuery;
      } else if (ch == '#') {
        url_.fragment = "";
        state_ = State::kFragment;
      }
      return;
    }
    // Bytes are encoded as they are buffered; '.' and '%' pass unchanged, so the dot-segment
    // checks see the written text.
    append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::kPath);
  }

  std::string_view input_;
  Url& url_;
  const std::optional<State> override_;
  State state_;
  const bool owns_path_;
  // Signed, since stepping back at the first byte takes it to -1 until the loop's increment.
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  std::vector<std::string> path_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool done_ = false;
};

}  // namespace

// Carriage returns go too; leading and trailing spaces and controls stay.
std::string clean_input(std::string_view input) {
  std::string text = to_scalar_values(input);
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return text;
}

// text outlives the Parser, which only holds a view of it.
bool basic_parse(std::string_view input, Url& url, std::optional<StartState> start) {
  const std::string text = clean_input(input);
  return Parser(text, url, start).run();
}

}  // namespace qov::url::detail
