/*
 * Brings image files into the draft of the current conversation. Picked and dropped paths both go
 * through attach_files, which loads them in a spawned job and hands the images to
 * Corvane::add_attachments. Since the user may switch conversation or session meanwhile, the
 * session generation and composer key are captured before each wait and compared after it. A
 * mismatch drops the result silently.
 */
#include "attachments.h"

#include <utility>

#include "corvane.h"
#include "input/paste.h"
#include "ui/prompt.h"

namespace composer {

std::optional<ui::ClipboardImage> load_image_file(const std::filesystem::path& path) {
  return input::load_image_file(path);
}

// Room counts loaded images, not paths: with room for 2 and an unreadable first file, the second
// and third are still taken.
std::vector<ui::ClipboardImage> load_image_files(const std::vector<std::string>& paths, std::size_t room) {
  std::vector<ui::ClipboardImage> images;
  for (const auto& p : paths) {
    if (images.size() >= room) break;
    if (auto image = load_image_file(p)) images.push_back(std::move(*image));
  }
  return images;
}

void attach_files(Corvane& root, std::vector<std::string> paths, ui::Context<Corvane>& cx) {
  if (paths.empty()) return;
  const std::size_t held = root.attachments.size();
  // Compared before subtracting, as an unsigned difference would wrap to a huge room.
  const std::size_t room = held < kMaxAttachments ? kMaxAttachments - held : 0;
  if (room == 0) return;
  const auto generation = root.session_generation;
  const auto key = root.outgoing.composer_key;
  // The loader captures its own paths and room rather than root; the draft is touched only in the
  // second callback.
  cx.spawn([paths = std::move(paths), room] { return load_image_files(paths, room); },
           [generation, key](Corvane& self, std::vector<ui::ClipboardImage> images, ui::Context<Corvane>& cx) {
             // Files chosen for one conversation never land in another's draft, nor in another session.
             if (self.session_generation != generation || self.outgoing.composer_key != key) return;
             self.add_attachments(std::move(images), cx);
           })
      .detach();
}

void attach_prompt(Corvane& root, ui::Window* parent, ui::Context<Corvane>& cx) {
  root.open_menu = OpenMenu::None;
  cx.notify();
  ui::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = true;
  options.prompt = "Attach";
  // The generation and the conversation are those of the moment the prompt opened.
  const auto generation = root.session_generation;
  const auto key = root.outgoing.composer_key;
  ui::prompt_for_paths(
      cx.app(), options, parent,
      [async = cx.to_async(), weak = cx.weak_entity(), generation,
       key](std::optional<std::vector<std::string>> paths) {
        if (!paths) return;
        async.update(weak, [&](Corvane& self, ui::Context<Corvane>& cx) {
          // Must come before attach_files, which captures the values current at its own call and
          // would accept the new conversation as the right one.
          if (self.session_generation != generation || self.outgoing.composer_key != key) return;
          attach_files(self, std::move(*paths), cx);
        });
      });
}

void drop_files(Corvane& root, const std::vector<std::string>& paths, ui::Context<Corvane>& cx) {
  // Without a composer key add_attachments would discard the images, so they are not even loaded.
  if (!root.outgoing.composer_key) return;
  attach_files(root, paths, cx);
}

}  // namespace composer

// The limit is tested again for each image, because other attachments may have arrived since the
// room was worked out. Images over the limit are dropped.
void Corvane::add_attachments(std::vector<ui::ClipboardImage> images, Cx& cx) {
  if (!outgoing.composer_key) return;
  for (auto& image : images) {
    // Every format the loader knows is one the service takes; images the framework can't name are not.
    if (attachments.size() >= composer::kMaxAttachments || !image.format) continue;
    // The key counter advances only for images that are kept, so a skipped one uses up no key.
    attachments.push_back(ImageAttachment{std::make_shared<const ui::ClipboardImage>(std::move(image)),
                                          ++attachment_keys});
  }
  cx.notify();
}
