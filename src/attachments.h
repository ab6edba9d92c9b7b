// Images attached to the composer: the one loader of image files, and the ways files reach the
// root (the "Attach" prompt and files dropped on the window). The root keeps the images in
// `Corvane::attachments` through `Corvane::add_attachments`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/clipboard.h"

class Corvane;

namespace ui {
class Window;
}

struct ImageAttachment {
  std::shared_ptr<const ui::ClipboardImage> image;  // the file's bytes with their format
  std::uint64_t key = 0;                            // unique in its root
};

namespace composer {

inline constexpr std::size_t kMaxAttachments = 4;

// The file as an image of the format its name gives, or none. Blocking: off the UI thread only.
std::optional<ui::ClipboardImage> load_image_file(const std::filesystem::path& path);

// The files in order, skipping those that give no image, and stopping once `room` images are read:
// the rest would be dropped anyway, and reading them could only fill the memory. Blocking.
std::vector<ui::ClipboardImage> load_image_files(const std::vector<std::string>& paths, std::size_t room);

// Reads `paths` on the background pool and hands the images to the root, unless its session or the
// conversation of its composer changed in the meantime.
void attach_files(Corvane& root, std::vector<std::string> paths, ui::Context<Corvane>& cx);

// The "Attach" prompt for image files; `parent` is the window it belongs to (or none).
void attach_prompt(Corvane& root, ui::Window* parent, ui::Context<Corvane>& cx);

// Files dropped on the signed-in window.
void drop_files(Corvane& root, const std::vector<std::string>& paths, ui::Context<Corvane>& cx);

}  // namespace composer
