// The composer: the dictation line, the attachment tiles and the box with the plus button, the
// message input, Dictate and Send or Stop. It keeps no state of its own; what it shows is read from
// the root at every draw, and its buttons hand over to the root's operations.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "main/composer.h"

#include "controls.h"
#include "corvane.h"
#include "menu.h"
#include "input.h"
#include "shared.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/image.h"
#include "voice.h"
#include "zoom.h"

namespace {

using Cx = Corvane::Cx;
using zoom::scale;

// A tile is 56 a side, 112 at zoom 2, on screens of up to twice as many pixels: a picture kept at
// 256 pixels a side is drawn sharp and costs a quarter of a megabyte.
constexpr int kTilePicturePixels = 256;

// Runs away from the main thread, started by keep_tile_pictures, so it touches no root state. A
// picture that cannot be decoded comes back as null, and the tile then stays an empty bordered
// box.
std::shared_ptr<const ui::RenderImage> decode_tile(const ui::ClipboardImage& image) {
  ui::DecodeOptions options;
  options.apply_orientation = true;
  options.fit_within = kTilePicturePixels;
  auto decoded = ui::RenderImage::decode(std::span<const std::byte>(image.bytes), {}, options);
  if (!decoded) return nullptr;
  return std::move(*decoded);
}

// The tiles' pictures: each attachment's decoded once in the background; those of attachments no
// longer held are let go.
void keep_tile_pictures(Corvane& self, Cx& cx) {
  // Erasing gives back the next iterator, so the loop steps forward by hand in the kept case and
  // takes erase's result in the other. An ordinary ++it after an erase would use an invalid
  // iterator.
  for (auto it = self.tile_pictures.begin(); it != self.tile_pictures.end();) {
    bool held = false;
    for (const ImageAttachment& a : self.attachments) held = held || a.key == it->first;
    if (held) {
      ++it;
      continue;
    }
    // A null entry is a picture still being decoded or one that failed, so there is nothing to
    // release for it.
    if (it->second) ui::release_image(*it->second);
    it = self.tile_pictures.erase(it);
  }
  for (const ImageAttachment& a : self.attachments) {
    // The null entry goes in before the decode starts and marks the attachment as taken care of.
    // Without it each draw during the decode would start another one. A failed decode leaves the
    // null in place, so it is not tried again while the attachment is held.
    if (self.tile_pictures.count(a.key)) continue;
    self.tile_pictures.emplace(a.key, nullptr);
    // The task takes the image handle and the key by value, not a reference to the attachment,
    // because the attachments vector may change before the decode ends.
    cx.spawn([image = a.image] { return decode_tile(*image); },
             [key = a.key](Corvane& root, std::shared_ptr<const ui::RenderImage> picture, Cx& cx) {
               auto it = root.tile_pictures.find(key);
               // The entry is looked up again because the attachment may have been removed
               // meanwhile and its entry erased by a later draw. The picture is then dropped
               // instead of bringing the entry back.
               if (it == root.tile_pictures.end() || !picture) return;
               it->second = std::move(picture);
               cx.notify();
             })
        .detach();
  }
}

// The position serves just to give the remove button a distinct element id; everything that must
// keep meaning the same attachment goes by its key. The button is added after the picture so that
// it lies over it.
ui::Div tile(Corvane& self, std::size_t position, const ImageAttachment& attachment, const Theme& theme, Cx& cx) {
  auto box = ui::div()
                 .relative()
                 .size(scale(56))
                 .flex_none()
                 .rounded(scale(12))
                 .border_1()
                 .border_color(theme.border);
  // The picture rounds its own corners inside the border. No clip on the box: drawing a picture
  // through a rounded clip costs Qt several times the picture itself.
  auto picture = self.tile_pictures.find(attachment.key);
  // Until the decode has finished, the box shows its border and the remove button alone, at the
  // same size, so the row does not shift when the picture arrives.
  if (picture != self.tile_pictures.end() && picture->second) {
    box = std::move(box).child(ui::img(picture->second)
                                   .w(ui::Length::relative(1))
                                   .h(ui::Length::relative(1))
                                   .rounded(scale(12))
                                   .cover());
  }
  // The click carries the key because positions move: with three tiles, removing position 0 turns
  // the old position 1 into the new 0, and a click held by position would then hit the wrong
  // attachment.
  auto remove = ui::div()
                    .id("unattach-" + std::to_string(position))
                    .absolute()
                    .top(scale(2))
                    .right(scale(2))
                    .size(scale(18))
                    .rounded_full()
                    .bg(theme.background)
                    .border_1()
                    .border_color(theme.border)
                    .cursor_pointer()
                    .flex()
                    .items_center()
                    .justify_center()
                    .child(ui::svg("x.svg").size(scale(8)).flex_none().color(theme.text))
                    .on_click(cx.listener([key = attachment.key](Corvane& r, const ui::ClickEvent&, ui::Window&, ui::App&,
                                                                 Cx& cx) { r.remove_attachment(key, cx); }));
  return std::move(box).child(std::move(remove));
}

// The text takes the free width and may shrink to nothing, so that a long failure message does not
// push the button out of the row. One handler serves the button under both of its labels, Cancel
// and Dismiss.
ui::Div dictation_row(const corvane_desktop::main::DictationLine& line, const Theme& theme, Cx& cx) {
  return ui::div()
      .w_full()
      .max_w(scale(640))
      .flex()
      .flex_row()
      .items_center()
      .gap(scale(8))
      .child(ui::div()
                 .id("voice-line")
                 .flex_1()
                 .min_w(0.0f)
                 .text_size(scale(14))
                 .text_color(line.failure ? theme.accent : theme.text_muted)
                 .child(line.text))
      .child(controls::pill_button(controls::ButtonKind::Ghost, "cancel-voice", line.button, false, theme)
                 .flex_none()
                 .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window& w, ui::App&, Cx& cx) {
                   voice::cancel_dictation(r, w, cx);
                 })));
}

}  // namespace

// The states are tested in turn and the last return takes what is left, so a new dictation state
// without its own test would read as transcribing. While recording, the microphone flag picks the
// words: false gives "Starting microphone…", true gives "Listening…", both with Cancel. A failure
// shows its own text and is the one case that sets the failure flag.
std::optional<corvane_desktop::main::DictationLine> corvane_desktop::main::dictation_line(const DictationState& state,
                                                                                        bool microphone_started) {
  if (state.idle()) return std::nullopt;
  if (state.recording()) {
    return DictationLine{microphone_started ? "Listening\u2026" : "Starting microphone\u2026", false, "Cancel"};
  }
  if (const std::string* failure = state.failure()) return DictationLine{*failure, true, "Dismiss"};
  return DictationLine{"Transcribing\u2026", false, "Dismiss"};
}

// Builds the whole composer afresh from the root's state. Clicks are bound through cx.listener,
// which hands each handler the root at the time of the press, so no handler relies on the values
// worked out here.
ui::AnyElement Corvane::render_composer(std::string placeholder, const Theme& theme, Cx& cx) {
  // 1. The placeholder follows the page, set after the draw: a draw changes no entity.
  if (composer && cx.read(composer).placeholder() != std::string_view(placeholder)) {
    // Queued just when the text differs: the notify inside asks for another draw, and doing this
    // at every draw would keep the window redrawing without end. The input handle and the string
    // are captured by value because this call has returned by the time the update runs.
    cx.defer([input = composer, placeholder](Corvane&, Cx& cx) {
      cx.update(input, [&](TextInput& t, TextInput::Cx& tcx) {
        t.set_placeholder(placeholder);
        tcx.notify();
      });
    });
  }
  // 2. What decides the buttons.
  const bool blank = !composer || !cx.read(composer).has_text();
  // One test holds back three buttons: Dictate, Stop and Send are all absent while dictation is
  // busy.
  const bool ready = !dictation.busy();
  const bool watching = run_watch.watching() != nullptr;
  const bool on_conversation = page == Page::Conversation;
  const bool agent = current_agent.has_value();

  // 3. The plus button, and its popup while open.
  auto holder = ui::div().relative().flex_none().mb(scale(8)).child(
      corvane_desktop::main::composer_icon_button(corvane_desktop::main::kAttachOpener, "plus.svg",
                                                  "Attach images and more", theme.text_soft, theme.overlay)
          .on_click(cx.listener(
              [](Corvane& r, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& cx) { r.toggle_plus_menu(cx); })));
  // The popup is made a child of the plus button's own holder, so it is placed with the button and
  // is gone from the next draw once open_menu changes.
  if (open_menu == OpenMenu::Plus) {
    auto popup = menu::popup_box("plus-menu", theme)
                     .mb(scale(8))
                     .child(render_menu(OpenMenu::Plus, submenu, theme, cx));
    popup = corvane_desktop::main::plus_menu(std::move(popup), cx.weak_entity());
    holder = std::move(holder).child(menu::anchored_at(std::move(popup), ui::Corner::BottomLeft));
  }

  // 4. The outer column: dictation line, tiles, box.
  auto column = ui::div()
                    .id("composer")
                    .w_full()
                    .flex_none()
                    .flex()
                    .flex_col()
                    .items_center()
                    .pt(scale(12))
                    .px(scale(24))
                    .pb(scale(24))
                    .gap(scale(8));
  // No value means dictation is idle, and the column then starts with the tiles or the box.
  if (auto line = corvane_desktop::main::dictation_line(dictation, microphone_started)) {
    column = std::move(column).child(dictation_row(*line, theme, cx));
  }
  // Called outside the test for attachments on purpose: when the last one has been removed the
  // list is empty, and this call is what releases its picture.
  keep_tile_pictures(*this, cx);
  if (!attachments.empty()) {
    auto row = ui::div().w_full().max_w(scale(640)).flex().flex_row().gap(scale(8));
    for (std::size_t i = 0; i < attachments.size(); ++i) row = std::move(row).child(tile(*this, i, attachments[i], theme, cx));
    column = std::move(column).child(std::move(row));
  }

  auto box = ui::div()
                 .id("composer-box")
                 .w_full()
                 .max_w(scale(640))
                 .flex()
                 .flex_row()
                 .items_end()
                 .px(scale(8))
                 .gap(scale(8))
                 .rounded(scale(24))
                 .bg(theme.overlay)
                 .text_size(scale(16))
                 .line_height(scale(22))
                 .text_color(theme.text)
                 .child(std::move(holder));
  // The field's column runs the box's full height, so that a press above or below its line still
  // reaches it; the buttons keep their inset at the bottom.
  auto field = ui::div().id("composer-field").flex_1().min_w(0.0f).self_stretch().py(scale(13));
  // Without an input the empty column is still added, so the buttons after it keep their place at
  // the right.
  if (composer) field = TextInput::frame(std::move(field), composer).child(ui::AnyView(composer));
  box = std::move(box).child(std::move(field));
  if (ready && agent) {
    box = std::move(box).child(
        corvane_desktop::main::composer_icon_button("dictate", "mic.svg", "Dictate a draft \u00b7 Uses Corvane credit",
                                                    theme.text_soft, theme.overlay)
            .mb(scale(8))
            .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window& w, ui::App&, Cx& cx) {
              voice::start_dictation(r, w, cx);
            })));
  }
  // Done waits for the microphone to have started; until then the dictation line's Cancel is the
  // way out of a recording.
  if (dictation.recording() && microphone_started) {
    box = std::move(box).child(controls::pill_button(controls::ButtonKind::Primary, "finish-voice", "Done", false, theme)
                                   .flex_none()
                                   .mb(scale(8))
                                   .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window& w, ui::App&,
                                                            Cx& cx) { voice::finish_dictation(r, w, cx); })));
  }
  // Stop and Send share one place. With a run being watched on the conversation page and an empty
  // field, Stop shows; one typed character makes blank false and, with an agent chosen, Send
  // replaces it. On the home page with an empty field neither shows, even if a run is being
  // watched.
  if (ready && blank && watching && on_conversation) {
    box = std::move(box).child(
        controls::pill_button(controls::ButtonKind::Outline, "stop", "Stop", false, theme)
            .flex_none()
            .mb(scale(8))
            .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& cx) { r.stop(cx); })));
  } else if (ready && agent && !blank) {
    box = std::move(box).child(controls::pill_button(controls::ButtonKind::Primary, "send", "Send", false, theme)
                                   .flex_none()
                                   .mb(scale(8))
                                   .on_click(cx.listener([](Corvane& r, const ui::ClickEvent&, ui::Window& w, ui::App&,
                                                            Cx& cx) { r.send_composer(w, cx); })));
  }
  return std::move(column).child(std::move(box));
}

// A single open_menu value stands for all the popups, so opening this one closes another that was
// open. The submenu is reset so that the menu opens at its first level.
void Corvane::toggle_plus_menu(Cx& cx) {
  open_menu = open_menu == OpenMenu::Plus ? OpenMenu::None : OpenMenu::Plus;
  submenu = Submenu::Main;
  cx.notify();
}

void Corvane::toggle_agent_menu(Cx& cx) {
  open_menu = open_menu == OpenMenu::Agent ? OpenMenu::None : OpenMenu::Agent;
  submenu = Submenu::Main;
  cx.notify();
}

// The submenu is left as it was; the two toggles above reset it when they next open a menu.
void Corvane::close_popup(Cx& cx) {
  open_menu = OpenMenu::None;
  cx.notify();
}

// Goes by key and does nothing to the list when the key is no longer there, as after a second
// click on the same tile. The decoded picture is not released here but by keep_tile_pictures in
// the draw that the notify asks for.
void Corvane::remove_attachment(std::uint64_t key, Cx& cx) {
  for (auto it = attachments.begin(); it != attachments.end(); ++it) {
    if (it->key != key) continue;
    attachments.erase(it);
    // The erase has made the iterator invalid, so the loop must end here. Keys are taken to be
    // unique.
    break;
  }
  cx.notify();
}

// In front of :: the compiler looks up namespaces and types alone, so composer here is the
// namespace and not the root's input of the same name.
void Corvane::pick_attachments(ui::Window& window, Cx& cx) { composer::attach_prompt(*this, &window, cx); }
