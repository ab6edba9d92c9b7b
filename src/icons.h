// Assets: the application's asset source, the built-in icons compiled into the program.
//
// Icons are asked for by their bare file name ("shell-up.svg"): exact and case-sensitive, no folder,
// no leading slash. The answer is a view of the bytes in the program image; nothing is copied and the
// view stays valid for the life of the process.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/asset.h"

class Assets final : public ui::AssetSource {
 public:
  // The icon whose file name is `path`, or none.
  std::optional<std::span<const std::byte>> load(std::string_view path) const override;
  // No folder lists anything: icons are only ever loaded by name.
  std::vector<std::string> list(std::string_view folder) const override;

  // Their file names.
  static std::span<const std::string_view> names();
};
