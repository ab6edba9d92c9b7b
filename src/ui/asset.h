// Assets: documents (icons, pictures) the program carries, answered by path.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The bytes of the asset at `path`, or none when there is none. The bytes are borrowed: they stay
  // valid as long as the source.
  virtual std::optional<std::span<const std::byte>> load(std::string_view path) const = 0;
  // The paths of the assets in `folder`.
  virtual std::vector<std::string> list(std::string_view folder) const = 0;
};

// Assets read through Qt's file system below `prefix`: ":/assets/icons/" for the compiled-in
// icons. `path` is relative to the prefix; absolute paths and ".." steps answer nothing. Reads are
// kept, so each asset is read once.
class QtFileAssets : public AssetSource {
 public:
  explicit QtFileAssets(std::string prefix) : prefix_(std::move(prefix)) {}
  std::optional<std::span<const std::byte>> load(std::string_view path) const override;
  std::vector<std::string> list(std::string_view folder) const override;

 private:
  std::string prefix_;
  mutable std::map<std::string, std::optional<std::string>, std::less<>> loaded_;
};

// Assets held in memory by path; for tests and generated documents.
class MemoryAssets : public AssetSource {
 public:
  void insert(std::string path, std::string bytes) { assets_[std::move(path)] = std::move(bytes); }
  std::optional<std::span<const std::byte>> load(std::string_view path) const override;
  std::vector<std::string> list(std::string_view folder) const override;

 private:
  std::map<std::string, std::string, std::less<>> assets_;
};

}  // namespace ui
