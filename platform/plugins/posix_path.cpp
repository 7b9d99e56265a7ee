#include "plugins/posix_path.h"

#include <vector>

namespace qov::platform::posix_path {
namespace {

// The path's parts with "." dropped and ".." applied; a ".." that would climb
// above the start is kept only when the path is relative.
std::vector<std::string_view> normal_parts(std::string_view path, bool keep_leading_dotdot) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (keep_leading_dotdot) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The last part of a path, trailing slashes ignored; "" for "/" or "".
std::string_view last_part(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return {};
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::string out = joined(normal_parts(path, !absolute));
  if (out.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string join(std::span<const std::string> parts) {
  std::string all;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!all.empty()) all += '/';
    all += part;
  }
  return normalize(all);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string all;
  bool absolute = false;
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    all = *it + "/" + all;
    absolute = is_absolute(*it);
  }
  if (!absolute) {
    all = std::string(cwd) + "/" + all;
    absolute = is_absolute(cwd);
  }
  const std::string out = joined(normal_parts(all, !absolute));
  if (absolute) return "/" + out;
  return out.empty() ? "." : out;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  // Skip trailing slashes, then the last part, then the slashes before it.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 0) return ".";
  if (end == 1 && absolute) return "/";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view part = last_part(path);
  if (!ext.empty() && part.size() > ext.size() && part.ends_with(ext)) part.remove_suffix(ext.size());
  return std::string(part);
}

std::string extname(std::string_view path) {
  const std::string_view part = last_part(path);
  const auto dot = part.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // ".." is a parent reference, not a name with an extension.
  if (part == "..") return {};
  return std::string(part.substr(dot));
}

}  // namespace qov::platform::posix_path
