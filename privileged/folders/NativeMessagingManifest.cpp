/*
 * Decides whether an item of a manifest folder starts a program that no longer exists.
 * startsMissingProgram answers for links itself; for a JSON file it reads the bytes, has
 * programPath pull out the program with a streaming parse, and asks programIsGone about the disk.
 * A step that fails or cannot tell ends in false, which keeps the item.
 */
#include "privileged/folders/NativeMessagingManifest.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/text/PathText.h"
#include "privileged/base/PathComponents.h"

namespace vantle::NativeMessagingManifest {
namespace {

using Json = nlohmann::json;

// Keeps the top-level object's "path" member and nothing else, so no value tree is built.
class TopLevelPath final : public nlohmann::json_sax<Json> {
 public:
  [[nodiscard]] std::optional<std::string> path() const { return sawObject_ ? path_ : std::nullopt; }

  bool null() override { return value(std::nullopt); }
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t) override { return value(std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return value(std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return value(std::nullopt); }
  bool string(string_t& text) override { return value(text); }
  bool binary(binary_t&) override { return value(std::nullopt); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) sawObject_ = true;
    (void)value(std::nullopt);
    // Raised only after value() has run, so an object given as "path" counts as a member of the
    // level it stands in: {"path":"/a","path":{}} yields no path.
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    (void)value(std::nullopt);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Depth 1 can only mean the top-level object here, since array elements have no keys. In
    // {"x":{"path":"/a"}} the inner key arrives at depth 2 and is passed over.
    if (depth_ == 1) pathIsNext_ = name == "path";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A member value at the top level: the last "path" wins, as a repeated key does.
  bool value(const std::optional<std::string>& text) {
    if (depth_ == 1 && pathIsNext_) {
      path_ = text;
      pathIsNext_ = false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  bool sawObject_ = false;
  bool pathIsNext_ = false;
  std::optional<std::string> path_;
};

// ENOTDIR means that a part of the path used as a folder is not one, so nothing can exist at that
// path.
bool isNotThere(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

bool isManifestFile(std::string_view path) { return platform::PathText::pathExtension(path) == "json"; }

std::optional<std::string> programPath(std::span<const std::uint8_t> bytes) {
  TopLevelPath handler;
  const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &handler, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return std::nullopt;
  auto path = handler.path();
  if (!path || !path->starts_with('/') || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

bool programIsGone(platform::FileSystem& fileSystem, const std::string& path) {
  const auto status = fileSystem.statusAt(platform::workingFolder(), path, platform::Follow::yes);
  if (status) return false;
  if (!isNotThere(status.error().code())) return false;  // cannot tell, so it counts as there
  const std::vector<std::string> components = PathComponents::components(path);
  // /Volumes/Disk/app has three components and is checked against /Volumes/Disk; /Volumes/Disk
  // alone has two and counts as gone at once.
  if (components.size() > 2 && components[0] == "Volumes") {
    // Gone only when its volume is attached now; a volume merely away keeps it.
    return fileSystem.statusAt(platform::workingFolder(), "/Volumes/" + components[1], platform::Follow::no)
        .has_value();
  }
  return true;
}

bool startsMissingProgram(const OpenItem& item, const platform::FileStatus& status) {
  const DirectoryHandle& parent = *item.parent();
  if (S_ISLNK(status.mode)) {
    const auto target = parent.fileSystem().statusAt(parent.descriptor(), item.name(), platform::Follow::yes);
    // A link that runs in circles fails with ELOOP and can start nothing, so it counts as leading
    // nowhere.
    return !target && (isNotThere(target.error().code()) || target.error().code() == ELOOP);
  }
  if (!isManifestFile(item.path())) return false;
  const auto whole = item.readWhole(maximumFileSize);
  if (!whole) return false;
  const auto program = programPath(whole->bytes);
  return program && programIsGone(parent.fileSystem(), *program);
}

}  // namespace vantle::NativeMessagingManifest
