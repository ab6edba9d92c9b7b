// Keeps a window's render as a PNG when CORVANE_VIEW_SHOTS names a folder, for looking at a view.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/window.h"

namespace test_support {

inline void keep_render(ui::Window& window, const std::string& name) {
  const char* dir = std::getenv("CORVANE_VIEW_SHOTS");
  if (!dir) return;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(window.render_png(std::filesystem::path(dir) / (name + ".png"))) << name;
}

}  // namespace test_support
