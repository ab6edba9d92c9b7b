// Opening a web address in the user's browser.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace ui {

class App;

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual corvane::Result<void, std::string> open(const std::string& url) = 0;
};

// The desktop's default browser.
std::unique_ptr<UrlOpener> system_url_opener();

// Records the addresses instead of opening them (tests).
class FakeUrlOpener final : public UrlOpener {
 public:
  corvane::Result<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

// Opens `url` with the app's opener. Only http and https addresses open: anything else could hand
// a file or a program to the desktop's handlers.
corvane::Result<void, std::string> open_url(App& app, std::string_view url);
void set_url_opener(App& app, std::unique_ptr<UrlOpener> opener);
UrlOpener& url_opener(App& app);

}  // namespace ui
