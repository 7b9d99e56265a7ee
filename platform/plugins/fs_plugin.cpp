#include "plugins/fs_plugin.h"

#include <charconv>

#include "app/app.h"
#include "core/runtime.h"
#include "ipc/command_args.h"
#include "plugins/chosen_file_io.h"

namespace qov::platform {
namespace {

using nlohmann::json;

// An open file that a page holds by number.
class FileResource final : public Resource {
 public:
  explicit FileResource(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

std::string wrong_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// Reads the boolean members and "mode" of an options object into `out`.
template <typename Options>
std::expected<void, std::string> read_flags(const json& options,
                                            std::initializer_list<std::pair<const char*, bool Options::*>> members,
                                            Options& out) {
  if (options.is_null()) return {};
  if (!options.is_object()) return std::unexpected(wrong_type(options, "a map"));
  for (const auto& [name, field] : members) {
    const auto it = options.find(name);
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected(std::string(name) + ": " + wrong_type(*it, "a boolean"));
    out.*field = it->template get<bool>();
  }
  if (const auto it = options.find("mode"); it != options.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > 07777) {
      return std::unexpected("mode: " + wrong_type(*it, "a file mode (0 to 0o7777)"));
    }
    out.mode = static_cast<mode_t>(it->template get<std::uint64_t>());
  }
  return {};
}

std::expected<std::string, std::string> header(const Call& call, const char* name, std::string_view command,
                                               std::string_view key) {
  const auto value = call.message.headers.get(name);
  if (!value) return std::unexpected(invalid_args_text(key, command, std::string("missing header ") + name));
  return std::string(*value);
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool FsPlugin::handle(Call& call) {
  if (call.command == "open") return open(call), true;
  if (call.command == "write") return write(call), true;
  if (call.command == "write_file") return write_file(call), true;
  return false;
}

void FsPlugin::open(Call& call) {
  auto& payload = call.message.payload;
  auto path = read_string_arg(payload, "open", "path");
  if (!path) return call.responder->reject_text(path.error());
  OpenFileOptions options;
  if (auto given = take_json_arg(payload, "open", "options")) {
    auto read = read_flags<OpenFileOptions>(*given,
                                            {{"read", &OpenFileOptions::read},
                                             {"write", &OpenFileOptions::write},
                                             {"append", &OpenFileOptions::append},
                                             {"truncate", &OpenFileOptions::truncate},
                                             {"create", &OpenFileOptions::create},
                                             {"createNew", &OpenFileOptions::create_new}},
                                            options);
    if (!read) return call.responder->reject_text(invalid_args_text("options", "open", read.error()));
  }
  if (!options.write && !options.append) options.read = true;
  const std::string webview = call.message.webview_label;
  const auto document = call.app->resources().document(webview);
  runtime::post_blocking([app = call.app, chosen = chosen_, path = std::move(*path), options, webview, document,
                          responder = call.responder] {
    auto fd = open_chosen_file(*chosen, path, options);
    if (!fd) return responder->reject_text(fd.error());
    auto rid = app->resources().add(webview, document, std::make_shared<FileResource>(std::move(*fd)));
    if (!rid) return responder->reject_text(rid.error());
    responder->resolve(*rid);
  });
}

void FsPlugin::write(Call& call) {
  auto* data = std::get_if<Bytes>(&call.message.payload);
  if (!data) return call.responder->reject_text("write expects the bytes to write as the call's body");
  auto rid_text = header(call, "x-qov-rid", "write", "rid");
  if (!rid_text) return call.responder->reject_text(rid_text.error());
  ResourceTable::Rid rid = 0;
  const auto [end, ec] = std::from_chars(rid_text->data(), rid_text->data() + rid_text->size(), rid);
  if (ec != std::errc() || end != rid_text->data() + rid_text->size()) {
    return call.responder->reject_text(invalid_args_text("rid", "write", "not a resource id: " + *rid_text));
  }
  auto file = call.app->resources().get<FileResource>(call.message.webview_label, rid);
  if (!file) return call.responder->reject_text("resource id " + std::to_string(rid) + " is not an open file");
  runtime::post_blocking([file, data = std::make_shared<Bytes>(std::move(*data)), responder = call.responder] {
    auto written = write_all(file->fd(), *data);
    if (!written) return responder->reject_text(written.error());
    responder->resolve(*written);
  });
}

void FsPlugin::write_file(Call& call) {
  auto* data = std::get_if<Bytes>(&call.message.payload);
  if (!data) return call.responder->reject_text("write_file expects the file's bytes as the call's body");
  auto encoded = header(call, "x-qov-path", "write_file", "path");
  if (!encoded) return call.responder->reject_text(encoded.error());
  WriteFileOptions options;
  if (const auto text = call.message.headers.get("x-qov-options")) {
    const auto given = json::parse(*text, nullptr, false);
    if (given.is_discarded()) {
      return call.responder->reject_text(invalid_args_text("options", "write_file", "not a JSON text"));
    }
    auto read = read_flags<WriteFileOptions>(given,
                                             {{"append", &WriteFileOptions::append},
                                              {"create", &WriteFileOptions::create},
                                              {"createNew", &WriteFileOptions::create_new}},
                                             options);
    if (!read) return call.responder->reject_text(invalid_args_text("options", "write_file", read.error()));
  }
  runtime::post_blocking([chosen = chosen_, path = percent_decoded(*encoded), options,
                          data = std::make_shared<Bytes>(std::move(*data)), responder = call.responder] {
    auto written = write_chosen_file(*chosen, path, *data, options);
    if (!written) return responder->reject_text(written.error());
    responder->resolve(nullptr);
  });
}

}  // namespace qov::platform
