// The menu bar, the clipboard, opening addresses and the path prompt.
#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include "support/ui_input_fixture.h"
#include "ui/clipboard.h"
#include "ui/dispatch.h"
#include "ui/menu.h"
#include "ui/open_url.h"
#include "ui/prompt.h"

namespace {

using namespace ui;
using ui_test::WindowTest;

// Checks the services around a window: menus built from actions, clipboard items, opening
// addresses and asking for paths. A triggered menu item is dispatched as an action, so it can
// reach the focused element or a global handler just as a key binding does. The clipboard test
// works on the real Qt clipboard and then on the fake, while addresses and path prompts are read
// back from the fakes that `app_` holds.
UI_ACTION(Quit, "corvane::Quit");
UI_ACTION(FindPrevious, "corvane::FindPrevious");
UI_ACTION(Undo, "text_input::Undo");
UI_ACTION(Palette, "corvane::Palette");

class Services : public WindowTest {};

TEST_F(Services, MenuItemsDispatchToTheFocusedElementAndShowTheirKeys) {
  // The first binding applies only under the "Corvane" context, which the view below sets on its
  // root. Palette has no binding yet, so its menu item starts without a key.
  bind_keys(app_, {KeyBinding::make("ctrl-shift-g", FindPrevious{}, "Corvane"), KeyBinding::make("ctrl-q", Quit{})});
  // No element in the view takes Quit, so its menu item has to get as far as the global handlers.
  on_global_action<Quit>(app_, [&](const Quit&, App&) { log_.push_back("quit"); });
  set_menus(app_, {Menu{"Corvane", {MenuItem::make("Quit Corvane", Quit{})}},
                   Menu{"Edit",
                        {MenuItem::make("Undo", Undo{}, EditRole::Undo), MenuItem::separator(),
                         MenuItem::make("Find Previous", FindPrevious{}), MenuItem::make("Go to\xE2\x80\xA6", Palette{})}}});
  FocusHandle root;
  Window& w = open([&] {
    return div()
        .size_full()
        .key_context("Corvane")
        .track_focus(root)
        .on_action<FindPrevious>([&](const FindPrevious&, Window&, App&) { log_.push_back("find previous"); });
  });
  show_menu_bar(w);
  QMenuBar* bar = w.qt_window()->menuBar();
  std::vector<std::string> titles;
  std::map<std::string, QAction*> items;
  for (QAction* m : bar->actions()) {
    titles.push_back(m->text().toStdString());
    // Qt shows what follows a tab in an action's text in the shortcut column. The label can thus
    // display a key without the action owning a shortcut, and the map is keyed by the whole label,
    // tab included.
    for (QAction* a : m->menu()->actions()) items[a->isSeparator() ? "---" : a->text().toStdString()] = a;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Corvane", "Edit"}));
  ASSERT_TRUE(items.count("Find Previous\tCtrl+Shift+G"));
  ASSERT_TRUE(items.count("Quit Corvane\tCtrl+Q"));
  ASSERT_TRUE(items.count("Go to\xE2\x80\xA6"));
  EXPECT_TRUE(items.count("---"));
  // No shortcut is registered: keys go through the keymap alone.
  EXPECT_TRUE(items["Find Previous\tCtrl+Shift+G"]->shortcut().isEmpty());

  // Has to come before the triggers: FindPrevious is handled by an element on the focus path, not
  // by a global handler.
  root.focus(w);
  items["Find Previous\tCtrl+Shift+G"]->trigger();
  items["Undo"]->trigger();  // nobody handles it: nothing happens
  items["Quit Corvane\tCtrl+Q"]->trigger();
  EXPECT_EQ(log_, (std::vector<std::string>{"find previous", "quit"}));

  // A key bound later shows when the menu next opens.
  bind_keys(app_, {KeyBinding::make("ctrl-k", Palette{})});
  QMenu* edit = bar->actions()[1]->menu();
  // Qt emits this signal just before a menu opens, so emitting it by hand refreshes the labels
  // without showing anything. The item is then read from the menu again, because `items` is still
  // keyed by the old labels.
  Q_EMIT edit->aboutToShow();
  EXPECT_EQ(edit->actions().back()->text().toStdString(), "Go to\xE2\x80\xA6\tCtrl+K");
}

TEST_F(Services, ClipboardItemsGiveTextImagesAndPaths) {
  // The bytes are no real pictures: the format comes from the type name alone. An unlisted type
  // such as image/bmp leaves the format empty but still makes an image, which the last case
  // counts.
  ClipboardImage png = clipboard_image("image/png", {std::byte{1}, std::byte{2}});
  ClipboardImage bmp = clipboard_image("image/bmp", {std::byte{3}});
  EXPECT_EQ(png.format, ImageFormat::Png);
  EXPECT_FALSE(bmp.format);
  EXPECT_NE(png.id, bmp.id);
  struct Case {
    ClipboardItem item;
    std::string text;
    std::size_t images;
  } cases[] = {
      {ClipboardItem{{std::string("a"), png, std::string("b")}}, "ab", 1},
      {ClipboardItem{{ClipboardPaths{{"/x/1.png", "/x/2.txt"}}}}, "/x/1.png/x/2.txt", 0},
      {ClipboardItem{{ClipboardPaths{{"/x/1.png"}}, std::string("t")}}, "t", 0},
      {ClipboardItem{{png, bmp}}, "", 2},
  };
  // Strings are joined with nothing between them and images are skipped, so "a", png, "b" gives
  // "ab". Paths serve as the text only when the item holds no string: the third case gives "t"
  // without its path.
  for (const Case& c : cases) {
    EXPECT_EQ(c.item.text(), c.text);
    EXPECT_EQ(c.item.images().size(), c.images);
  }
}

TEST_F(Services, TheSystemClipboardReadsWhatApplicationsOffer) {
  auto system = system_clipboard();
  QImage picture(2, 2, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  // Allocated with new and not deleted here, because the clipboard takes ownership in setMimeData.
  auto* mime = new QMimeData;
  mime->setData("image/png", bytes);
  mime->setUrls({QUrl::fromLocalFile("/tmp/shot.png")});
  QGuiApplication::clipboard()->setMimeData(mime);
  auto item = system->read();
  ASSERT_TRUE(item);
  auto images = item->images();
  // One image although the path also names a PNG: the file is listed as a path and not loaded as a
  // second picture.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].format, ImageFormat::Png);
  // The size matches the encoded PNG, not the 2 by 2 pixels in memory.
  EXPECT_EQ(images[0].bytes.size(), static_cast<std::size_t>(bytes.size()));
  EXPECT_EQ(item->paths(), (std::vector<std::string>{"/tmp/shot.png"}));

  system->write_text("h\xC3\xA9llo");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("h\xC3\xA9llo"));
  EXPECT_EQ(system->read()->text(), "h\xC3\xA9llo");

  // Tests get a fake: the system clipboard stays as it was.
  clipboard(app_).write_text("fake");
  EXPECT_EQ(app_.clipboard().item.text(), "fake");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("h\xC3\xA9llo"));
}

TEST_F(Services, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://corvane.example/settings", true},
      {"http://localhost:8080/a?b=c", true},
      {"HTTPS://corvane.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"corvane.example/settings", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_url(app_, c.url).has_value(), c.opens) << c.url;
  }
  // Refused addresses never reach the opener, and accepted ones arrive as they were written,
  // capital HTTPS included.
  EXPECT_EQ(app_.url_opener().opened,
            (std::vector<std::string>{"https://corvane.example/settings", "http://localhost:8080/a?b=c",
                                      "HTTPS://corvane.example/"}));
}

TEST_F(Services, ThePathPromptAnswersLaterAndOnce) {
  std::vector<std::optional<std::vector<std::string>>> answers;
  // Both prompts share this callback, so `answers` records the calls in the order they come.
  auto keep = [&](std::optional<std::vector<std::string>> paths) { answers.push_back(std::move(paths)); };
  prompt_for_paths(app_, {true, false, true, "Attach"}, nullptr, keep);
  prompt_for_paths(app_, {true, false, true, "Attach"}, nullptr, keep);
  ASSERT_EQ(app_.path_prompt().pending.size(), 2u);
  EXPECT_EQ(app_.path_prompt().pending[0].options.prompt, "Attach");
  // Asking only queues the request. The callback must not run inside prompt_for_paths, so a caller
  // can finish its own work first.
  EXPECT_TRUE(answers.empty());
  app_.path_prompt().answer(std::vector<std::string>{"/a.png", "/b.png"});
  // An empty optional is an answer too: it settles the second prompt and reaches the callback,
  // where it stays distinct from an empty list of paths.
  app_.path_prompt().answer(std::nullopt);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (std::vector<std::string>{"/a.png", "/b.png"}));
  EXPECT_FALSE(answers[1]);
}

}  // namespace
