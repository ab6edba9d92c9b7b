// A settings folder of the test's own (APPDATA while it lives, and the cache folder): nothing a root
// saves reaches the user's settings file or cache.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

struct OwnSettings {
  std::filesystem::path dir;
  OwnSettings() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-settings-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("APPDATA", dir.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  }
  ~OwnSettings() {
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  OwnSettings(const OwnSettings&) = delete;
  OwnSettings& operator=(const OwnSettings&) = delete;
};

}  // namespace test_support
