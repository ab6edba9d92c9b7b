// least body until its own module lands: files dropped on the window become attachments.
#include "corvane.h"
#include "input/paste.h"

void Corvane::drop_files(std::vector<std::string> paths, Cx& cx) {
  std::vector<ui::ClipboardImage> images;
  for (const auto& p : paths) {
    if (auto image = input::load_image_file(p)) images.push_back(std::move(*image));
  }
  add_attachments(std::move(images), cx);
}
