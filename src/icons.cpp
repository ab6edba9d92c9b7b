/*
 * Answers icon requests by looking the name up in a fixed list and returning the view at the same
 * index of a table, which is filled from the program's resources on first use.
 */
#include "icons.h"

#include <QResource>
#include <QString>
#include <algorithm>
#include <array>

#include "result.h"

namespace {

// The position of a name here is also its index in embedded(), so both follow one order.
constexpr std::array<std::string_view, 33> kNames = {
    "x.svg",       "mic.svg",     "logo.svg",     "home.svg",        "copy.svg",        "plus.svg",
    "jobs.svg",    "chat.svg",    "like.svg",     "snail.svg",       "shell.svg",       "inbox.svg",
    "caret.svg",   "image.svg",   "reply.svg",    "liked.svg",       "quote.svg",       "spiral.svg",
    "memory.svg",  "copied.svg",  "shield.svg",   "search.svg",      "repost.svg",      "follow.svg",
    "account.svg", "threads.svg", "bluesky.svg",  "mention.svg",     "routines.svg",    "settings.svg",
    "shell-up.svg", "show-labels.svg", "hide-labels.svg",
};
// These two bounds must be widened with any name outside them, or load turns it away before the
// search.
constexpr std::size_t kShortest = 5;   // "x.svg"
constexpr std::size_t kLongest = 15;   // "show-labels.svg", "hide-labels.svg"

// The embedded bytes of each icon, found once. The resources are stored uncompressed, so QResource
// points straight into the program image.
const std::array<std::span<const std::byte>, kNames.size()>& embedded() {
  // The first known name asked for checks all the icons, so a missing one is fatal even when
  // another was wanted.
  static const auto table = [] {
    std::array<std::span<const std::byte>, kNames.size()> out;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      QResource res(QStringLiteral(":/assets/icons/") + QString::fromLatin1(kNames[i].data(), kNames[i].size()));
      if (!res.isValid() || res.compressionAlgorithm() != QResource::NoCompression) {
        corvane::fatal("a built-in icon is missing from the program's resources");
      }
      out[i] = {reinterpret_cast<const std::byte*>(res.data()), static_cast<std::size_t>(res.size())};
    }
    return out;
  }();
  return table;
}

}  // namespace

std::optional<std::span<const std::byte>> Assets::load(std::string_view path) const {
  // Turns away most unknown paths by length alone, before any string is compared.
  if (path.size() < kShortest || path.size() > kLongest) return std::nullopt;
  auto it = std::find(kNames.begin(), kNames.end(), path);
  if (it == kNames.end()) return std::nullopt;
  return embedded()[static_cast<std::size_t>(it - kNames.begin())];
}

std::vector<std::string> Assets::list(std::string_view) const { return {}; }

std::span<const std::string_view> Assets::names() { return kNames; }
