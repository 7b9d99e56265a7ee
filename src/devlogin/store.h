#pragma once
// The device-login store: "device-login.json" in the application data directory.
// Nothing is cached; every operation reads or writes the file anew.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qov::platform {
class App;
}

namespace qov::devlogin {

inline constexpr std::string_view kFileName = "device-login.json";

// The file's path; nothing when the application data directory cannot be named.
std::optional<std::filesystem::path> device_login_path(const platform::App& app);

// With a text, stores it as the file's whole content (through a new file renamed
// into place); without one, removes the file (a file that is not there is fine).
// Fails with "no_dir" without a path, or with the system's error text.
std::expected<void, std::string> write_device_login(const std::optional<std::filesystem::path>& path,
                                                    std::optional<std::string_view> text);

// The stored record when the file holds a valid one of at most kMaxRecordBytes;
// never fails. A larger file is not read.
std::optional<nlohmann::json> load_device_login(const std::optional<std::filesystem::path>& path);

}  // namespace qov::devlogin
