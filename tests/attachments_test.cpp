// Images joining the composer: from the "Attach" prompt, dropped files and Paste, read off the UI
// thread, at most four, in order, and never into another conversation or session.
#include "attachments.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "corvane.h"
#include "input.h"
#include "markdown_selection.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "ui/clipboard.h"
#include "ui/prompt.h"
#include "ui/test_app.h"

namespace {

using Cx = Corvane::Cx;
namespace fs = std::filesystem;

// The two keys share their first part and differ only in the thread, so a switch between them
// changes the conversation and nothing else.
const ConversationKey kThread{"scout", std::string("t1")};
const ConversationKey kOtherThread{"scout", std::string("t2")};

// Runs a real root view in a test app, with a folder of small files for the loader to read. Each
// file holds its own short text, so attached() can tell by the bytes which files came in and in
// what order. Loading finishes only when run_until_parked() is called, so a test can change the
// state between asking for files and receiving them.
struct Attachments : ::testing::Test {
  static void SetUpTestSuite() { test_support::qt_app(); }

  test_support::OwnSettings settings;
  // Built from settings.dir, so settings has to stay declared above it; members are initialised in
  // the order of their declaration.
  fs::path dir = settings.dir / "files";
  ui::TestApp t;
  ui::Entity<Corvane> root;

  Attachments() {
    fs::create_directories(dir);
    t->set_global(markdown::Selection{});
    root = Corvane::create(ui::WindowHandle{}, t);
    // The conversation is set by hand. Without a composer_key a drop attaches nothing, so the
    // tests need this before their first file.
    with_root([](Corvane& r, Cx&) { r.outgoing.composer_key = kThread; });
    write("a.png", "png-a");
    write("b.JPG", "jpeg-b");
    write("c.jpe", "jpe-c");
    write("noext", "none");
    write(".png", "dot-only");
    write("d.gif", "gif-d");
    write("e.webp", "webp-e");
    // The bytes start as a JPEG does while the name says PNG, which shows that the loader picks
    // files by name.
    write("jpeg-inside.png", "\xff\xd8\xff\xe0 jpeg bytes");
    write("paper.pdf", "%PDF-1.7");
    // A directory with an image's name: the extension alone must not be enough to get in.
    fs::create_directories(dir / "folder.png");
    // One byte over the loader's cap; sparse, so it costs no disk.
    write("big.png", "");
    // The size is the cap plus 1 << 20, so 1,048,576 bytes past it.
    fs::resize_file(path("big.png"), input::kMaxImageFileBytes + (1u << 20));
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the next line uses it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  template <class F>
  void with_root(F&& f) {
    t->update(root, [&](Corvane& r, Cx& cx) { f(r, cx); });
  }
  const Corvane& state() { return t->read(root); }

  std::vector<std::string> paths(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(path(n));
    return out;
  }
  // The attached images as their bytes, in order.
  std::vector<std::string> attached() {
    std::vector<std::string> out;
    for (const auto& a : state().attachments) {
      // Built with an explicit length, so a zero byte inside an image would not cut the string
      // short.
      out.emplace_back(reinterpret_cast<const char*>(a.image->bytes.data()), a.image->bytes.size());
    }
    return out;
  }
  void open_prompt() {
    with_root([](Corvane& r, Cx& cx) { composer::attach_prompt(r, nullptr, cx); });
    // Lets the request reach the fake prompt; until then there may be nothing pending to answer.
    t.run_until_parked();
  }
  // Takes the chosen paths, or std::nullopt for a cancelled prompt, then runs the loading to its
  // end so that attached() is final.
  void answer(std::optional<std::vector<std::string>> chosen) {
    t.path_prompt().answer(std::move(chosen));
    t.run_until_parked();
  }
};

TEST_F(Attachments, ThePromptAttachesWhatTheLoaderReadsInOrderAtMostFour) {
  struct Case {
    const char* name;
    std::vector<std::string> held;  // attached before the prompt
    std::vector<std::string> chosen;
    std::vector<std::string> attached;
  };
  // The limit counts images and not names: in the second case five files are chosen, three are
  // refused, and the fifth still gets in. In the first, three are held and one place is left, so
  // b.JPG is added after them and a.png is not.
  const Case cases[] = {
      {"three held, two chosen: only the first is added", {"a.png", "d.gif", "e.webp"}, {"b.JPG", "a.png"},
       {"png-a", "gif-d", "webp-e", "jpeg-b"}},
      {"the name decides: .JPG is taken, .jpe, no extension and a lone dot are not",
       {},
       {"b.JPG", "c.jpe", "noext", ".png", "jpeg-inside.png"},
       {"jpeg-b", "\xff\xd8\xff\xe0 jpeg bytes"}},
      {"a file over the cap, a folder and a missing file are skipped",
       {},
       {"big.png", "folder.png", "gone.png", "d.gif"},
       {"gif-d"}},
      {"five at once: the first four", {}, {"a.png", "b.JPG", "d.gif", "e.webp", "jpeg-inside.png"},
       {"png-a", "jpeg-b", "gif-d", "webp-e"}},
      {"a full composer takes none", {"a.png", "a.png", "a.png", "a.png"}, {"d.gif"},
       {"png-a", "png-a", "png-a", "png-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one root, so what the last one attached has to go first.
    with_root([](Corvane& r, Cx&) { r.attachments.clear(); });
    if (!c.held.empty()) {
      with_root([&](Corvane& r, Cx& cx) { composer::drop_files(r, paths(c.held), cx); });
      t.run_until_parked();
    }
    open_prompt();
    // Exactly one also shows that the previous case's prompt was used up by its answer. It is an
    // ASSERT because front() below needs an element.
    ASSERT_EQ(t.path_prompt().pending.size(), 1u);
    const auto& options = t.path_prompt().pending.front().options;
    EXPECT_EQ(options.prompt, "Attach");
    EXPECT_TRUE(options.files);
    EXPECT_FALSE(options.directories);
    EXPECT_TRUE(options.multiple);
    answer(paths(c.chosen));
    EXPECT_EQ(attached(), c.attached);
  }
  // The name gives the format, whatever the bytes hold.
  const auto& last = state().attachments;
  // The last case leaves four copies of a.png, whose bytes are the plain text "png-a" and no PNG
  // data, yet the format is Png.
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.front().image->format, ui::ImageFormat::Png);
}

TEST_F(Attachments, TwoCopiesOfOneFileAreTwoAttachmentsWithKeysOfTheirOwn) {
  with_root([&](Corvane& r, Cx& cx) { composer::drop_files(r, paths({"a.png", "a.png"}), cx); });
  t.run_until_parked();
  ASSERT_EQ(state().attachments.size(), 2u);
  const auto& a = state().attachments;
  // The id is the same for the same picture, so it cannot tell the copies apart; removing one has
  // to go by key, as the erase below does.
  EXPECT_EQ(a[0].image->id, a[1].image->id);
  EXPECT_NE(a[0].key, a[1].key);
  with_root([&](Corvane& r, Cx&) { std::erase_if(r.attachments, [&](const auto& x) { return x.key == a[0].key; }); });
  EXPECT_EQ(attached(), std::vector<std::string>{"png-a"});
}

TEST_F(Attachments, AnAnswerAfterTheConversationOrTheSessionChangedAttachesNothing) {
  // Each change is made while the prompt is open, between the request and its answer.
  struct Case {
    const char* name;
    void (*change)(Corvane&, Cx&);
  };
  const Case cases[] = {
      {"another thread", [](Corvane& r, Cx&) { r.outgoing.composer_key = kOtherThread; }},
      {"the same thread after a sign-out",
       [](Corvane& r, Cx& cx) {
         r.reset_session(cx);
         // The key is put back to what it was when the prompt opened, so comparing keys would let
         // the answer through. Only a check on the session can refuse it.
         r.outgoing.composer_key = kThread;
       }},
      {"no agent any more", [](Corvane& r, Cx&) { r.outgoing.composer_key.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_root([](Corvane& r, Cx&) {
      r.attachments.clear();
      r.outgoing.composer_key = kThread;
    });
    open_prompt();
    with_root(c.change);
    answer(paths({"a.png"}));
    EXPECT_TRUE(attached().empty());
    // Back in the first conversation: the files went nowhere.
    with_root([](Corvane& r, Cx&) { r.outgoing.composer_key = kThread; });
    // A second run, with the first thread showing again, would bring out files that had been kept
    // for it instead of dropped.
    t.run_until_parked();
    EXPECT_TRUE(attached().empty());
  }
  // A cancelled prompt does nothing either.
  open_prompt();
  answer(std::nullopt);
  EXPECT_TRUE(attached().empty());
}

TEST_F(Attachments, DropsTakeTheImagesOnlyWhileAConversationHasTheComposer) {
  // The PDF is passed over without stopping the drop, and the two images after it keep their
  // order.
  with_root([&](Corvane& r, Cx& cx) { composer::drop_files(r, paths({"paper.pdf", "a.png", "jpeg-inside.png"}), cx); });
  t.run_until_parked();
  EXPECT_EQ(attached(), (std::vector<std::string>{"png-a", "\xff\xd8\xff\xe0 jpeg bytes"}));

  with_root([&](Corvane& r, Cx& cx) {
    r.attachments.clear();
    r.outgoing.composer_key.reset();
    composer::drop_files(r, paths({"a.png"}), cx);
  });
  t.run_until_parked();
  EXPECT_TRUE(attached().empty());
}

TEST_F(Attachments, PasteAttachesKnownFormatsAndAPasteStillLoadingIsDroppedByAMove) {
  ui::ClipboardImage bmp = ui::clipboard_image("image/bmp", {std::byte{'B'}, std::byte{'M'}});
  // An image without a known format. It comes first on the clipboard, so the PNG behind it must
  // still be reached.
  bmp.format.reset();
  ui::ClipboardImage png = ui::clipboard_image("image/png", {std::byte{'p'}});
  png.format = ui::ImageFormat::Png;
  t.clipboard().item = ui::ClipboardItem{{bmp, png}};
  // Sends the action to the composer's text input and not to the root, so the way from the input
  // to the attachments is tested as well.
  auto paste = [&] {
    const auto composer = state().composer;
    t->update(composer, [](TextInput& input, TextInput::Cx& cx) { input.handle_action(text_input::Paste{}, cx); });
  };
  paste();
  t.run_until_parked();
  EXPECT_EQ(attached(), std::vector<std::string>{"p"});

  // Files on the clipboard are read in the background; the composer moves on before they arrive.
  with_root([](Corvane& r, Cx&) { r.attachments.clear(); });
  t.clipboard().item = ui::ClipboardItem{{ui::ClipboardPaths{{path("a.png")}}}};
  paste();
  // There must be no run_until_parked() between the paste and this move, or the file would arrive
  // while its own conversation still has the composer.
  with_root([](Corvane& r, Cx& cx) {
    r.outgoing.composer_key = kOtherThread;
    cx.update(r.composer, [](TextInput& input, TextInput::Cx& icx) { input.set_text("the other draft", icx); });
  });
  t.run_until_parked();
  EXPECT_TRUE(attached().empty());
  EXPECT_EQ(t->read(state().composer).text(), "the other draft");

  // Left alone, the same paste attaches its file.
  paste();
  // The composer is now in the other thread and the clipboard still holds a.png, so this paste
  // belongs to that thread and is kept.
  t.run_until_parked();
  EXPECT_EQ(attached(), std::vector<std::string>{"png-a"});
}

}  // namespace
