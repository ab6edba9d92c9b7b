/*
 * Draws the Bluesky page and turns its clicks and submitted text into requests. `render_bluesky`
 * chooses between a plain page, for a feed that is missing, failed or asks to reconnect, and a
 * list whose rows `render_bluesky_rows` lays out and `render_bluesky_row` builds later, one at a
 * time. These methods share the root's `bluesky` state: the tab, the feed, the reply target, the
 * status and failure texts and the two text boxes. Buttons change that state directly or go on to
 * `send_bluesky_act` and `load_bluesky_feed`. `new_inputs` fills the boxes; before it runs they
 * are empty handles, which the publishing and drawing code checks for.
 */
#include "bluesky.h"

#include <charconv>
#include <string>
#include <utility>

#include "api/http.h"
#include "api/utf8.h"
#include "controls.h"
#include "corvane.h"
#include "input.h"
#include "input/editing.h"
#include "pages.h"
#include "shared.h"
#include "ui/elements.h"
#include "ui/open_url.h"
#include "zoom.h"

namespace {

using corvane_desktop::main::on_root_alone;

using Cx = Corvane::Cx;
using zoom::scale;

// Cuts white space from both ends without copying: the result is a view into `text`, so it is
// valid for as long as the caller's string is. The scan goes by whole characters rather than
// bytes, so that wide spaces are cut too and no UTF-8 sequence is split.
std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    const char32_t c = editing::char_at(text, start, &len);
    // A length of zero would leave `start` where it is and loop without end, so it stops the scan
    // as well.
    if (len == 0 || !editing::is_white_space(c)) break;
    start += len;
  }
  // For text that is all white space `start` has reached the end by now, so the backward loop does
  // not run and the result is empty.
  std::size_t end = text.size();
  // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them finds the lead
  // byte. For a final U+3000, stored as E3 80 80, `i` moves from the last 80 back to E3, and the
  // three bytes are dropped together.
  while (end > start) {
    std::size_t i = end - 1;  // the start of the character that ends at `end`
    while (i > start && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    std::size_t len = 0;
    if (!editing::is_white_space(editing::char_at(text, i, &len))) break;
    end = i;
  }
  return text.substr(start, end - start);
}

// A click that reaches the root state while it still exists.
ui::ClickListener opens(std::string url) {
  // The listener owns its copy of the url, because it runs after the drawing is done, when the
  // feed the url came from may have been replaced.
  return [url = std::move(url)](const ui::ClickEvent&, ui::Window& window, ui::App& app) {
    // The click ends here, so that elements around the link do not handle it too.
    window.stop_propagation();
    bluesky::open_in_browser(app, url);
  };
}

// Builds element ids that differ between rows. Calls can be nested for a second level:
// `indexed(indexed("bsky-pic-", 2) + "-", 1)` gives "bsky-pic-2-1".
std::string indexed(std::string_view prefix, std::size_t index) {
  std::string id(prefix);
  id += std::to_string(index);
  return id;
}

// The first index whose uri is `uri`: the one item that carries the reply box.
template <class List, class Uri>
std::size_t first_with(const List& list, const std::string& uri, Uri uri_of) {
  // `uri_of` may return a reference or a fresh string, since its result is used within the
  // comparison and not kept.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (uri_of(list[i]) == uri) return i;
  }
  // No match gives the size of the list, which equals no valid index, so callers can compare it
  // with a row's index without a separate test.
  return list.size();
}

// A reason that is not listed falls back to the general icon, so a new kind of notice from the
// service still draws. The results are literals and need no owner.
const char* reason_icon(const std::string& reason) {
  if (reason == "like") return "liked.svg";
  if (reason == "repost") return "repost.svg";
  if (reason == "follow") return "follow.svg";
  if (reason == "mention") return "mention.svg";
  if (reason == "reply") return "reply.svg";
  if (reason == "quote") return "quote.svg";
  return "bluesky.svg";
}

// Stands in the list where the first item would be, in the lead rows that `render_bluesky_rows`
// puts together.
ui::Div empty_line(const char* text, const Theme& theme) {
  return ui::div()
      .py(scale(24))
      .border_t(1)
      .border_color(theme.border_soft)
      .text_size(scale(14))
      .text_color(theme.text_muted)
      .child(text);
}

// A failed act, under the box or the buttons that made it.
ui::Div act_failure_line(ui::ElementId id, const std::string& text, const Theme& theme) {
  return ui::div().id(std::move(id)).text_size(scale(14)).text_color(theme.accent).child(text);
}

// Used by both forms of the page: as a row of the list and above the placeholder or reconnect
// panel. Errors differ from plain news in colour alone.
ui::Div status_line(const BlueskyStatus& status, const Theme& theme) {
  return ui::div()
      .pb(scale(12))
      .text_size(scale(14))
      .text_color(status.error ? theme.accent : theme.text_muted)
      .child(status.text);
}

// Keys for the rows that are not items; items are keyed by uri or handle in `render_bluesky_rows`.
// They are literals, so the views stay valid. The switch has no default, which lets a compiler
// warn when a new row kind is added without a key.
std::string_view row_key(BlueskyRow row) {
  switch (row) {
    case BlueskyRow::Status: return "status";
    case BlueskyRow::PostBox: return "post-box";
    case BlueskyRow::Empty: return "empty";
    case BlueskyRow::Rule: return "rule";
    case BlueskyRow::Item: return "item";
    case BlueskyRow::More: return "more";
    case BlueskyRow::Error: return "error";
  }
  // Reached just for a value outside the enumeration.
  return {};
}

// The picture takes its size from the element around it, so the parent must have a definite size.
// Callers round the picture as well as its parent, each with the same radius.
ui::Img covering(pictures::Picture picture) {
  return ui::img(std::move(picture)).w(ui::Length::relative(1)).h(ui::Length::relative(1)).cover();
}

}  // namespace

// ---- the page's pieces ----------------------------------------------------------------------------

void bluesky::new_inputs(Corvane& root, ui::Context<Corvane>& cx) {
  // The index is the meaning of a box throughout the page: 0 writes a new post, 1 writes a reply.
  // `publish_bluesky_post` and `render_bluesky_reply_box` rely on the same numbers.
  root.bluesky.boxes[0] = TextInput::create(cx, "What\u2019s up?");
  root.bluesky.boxes[1] = TextInput::create(cx, "Reply");
  for (int box : {0, 1}) {
    // The root holds the subscriptions along with its others. `box` is captured by value, as the
    // loop variable is gone by the time a submission arrives.
    root.subscriptions.push_back(cx.subscribe(
        root.bluesky.boxes[static_cast<std::size_t>(box)],
        [box](Corvane& self, const ui::Entity<TextInput>&, const InputSubmitted&, Cx& cx) {
          self.publish_bluesky_post(box, cx);
        }));
  }
  // The character count and the disabled state of the send button are worked out while drawing, so
  // each edit has to ask for a redraw or they would lag behind the text.
  for (const auto& box : root.bluesky.boxes) {
    root.subscriptions.push_back(
        cx.subscribe(box, [](Corvane&, const ui::Entity<TextInput>&, const InputChanged&, Cx& cx) { cx.notify(); }));
  }
}

// Counts graphemes, so an emoji made of several code points costs one, and leaves out white space
// at the ends. The result goes below zero when the text is too long: two graphemes over the limit
// give -2, which the box shows as it is.
int bluesky::remaining_characters(std::string_view text) {
  return kPostLimit - static_cast<int>(editing::grapheme_count(trimmed(text)));
}

// Shortens a count for the narrow buttons: 0 gives an empty label, 999 stays "999", 1234 becomes
// "1.2k" and 12500 becomes "13k". There is no step above thousands, so a million reads "1000k".
std::string bluesky::count_label(std::uint64_t n) {
  if (n == 0) return {};
  if (n < 1000) return std::to_string(n);
  if (n < 10000) {
    // The value lies between 1.0 and 9.999, so the longest output is "10.0" and the buffer cannot
    // run out. `to_chars` ignores the locale, so the separator is a point, as the ".0" test below
    // needs, and it writes no terminating zero, which is why the string is built from the range.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(n) / 1000.0,
                                   std::chars_format::fixed, 1);
    std::string out(buffer, end);
    // 1000 gives "1.0" and is shown as "1k". 9999 rounds up to "10.0" and becomes "10k", in line
    // with the labels of the next branch.
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return out + "k";
  }
  // Integer division cuts off the fraction, so adding 500 first rounds to the nearest thousand:
  // 10499 gives "10k" and 10500 gives "11k".
  return std::to_string((n + 500) / 1000) + "k";
}

// The letter shown in an avatar's circle when there is no picture. The handle steps in for a name
// that is empty or just white space, and "?" for both.
std::string bluesky::initial(const api::Author& author) {
  std::string_view text = trimmed(author.name);
  if (text.empty()) text = trimmed(author.handle);
  if (text.empty()) return "?";
  // Takes everything up to the first boundary rather than the first byte, so a letter of several
  // bytes stays whole. The text is not empty here, as the checks above have returned otherwise.
  return api::upper_case(text.substr(0, editing::next_boundary(text, 0)));
}

void bluesky::open_in_browser(ui::App& app, std::string_view url) {
  (void)ui::open_url(app, url);  // a failure to open is not the page's to show
}

// Joins a path given by the service to the base url of the login. When the two do not give a url,
// nothing is opened and nothing is reported.
void bluesky::open_service_path(ui::App& app, std::string_view base, std::string_view path) {
  if (auto url = api::service_url(base, path)) (void)ui::open_url(app, *url);
}

// Gives the look and the accessible name; the caller adds the click.
ui::Div bluesky::tab_button(std::string_view id, std::string_view label, bool current, const Theme& theme) {
  auto button = ui::div()
                    .id(ui::ElementId(id))
                    .flex()
                    .items_center()
                    .h_full()
                    .px(scale(12))
                    .rounded_full()
                    .text_size(scale(14))
                    .cursor_pointer()
                    .role(ui::Role::Button)
                    .accessible_name(std::string(label))
                    .child(std::string(label));
  // The current tab has no hover effect, but it still takes the caller's click, so pressing it
  // again goes through `select_bluesky_tab` and loads the feed anew.
  if (current) return std::move(button).bg(theme.text).text_color(theme.background);
  // The colours are copied into the listener, because it runs after this call, when the reference
  // to `theme` may no longer hold.
  return std::move(button).text_color(theme.text_muted).hover([text = theme.text, bg = theme.surface](ui::Style& s) {
    s.text.color = text;
    s.background = bg;
  });
}

// The shared shape of the reply, repost and like buttons. Callers must add the accessible name and
// the click, since neither is set here. A count of zero has an empty label, which leaves the icon
// by itself.
ui::Div bluesky::count_button(const Theme& theme, ui::ElementId id, std::string_view icon, std::uint64_t count,
                              bool active) {
  const ui::Rgba colour = active ? theme.text : theme.text_muted;
  return ui::div()
      .id(std::move(id))
      .flex()
      .flex_row()
      .items_center()
      .h(scale(28))
      .px(scale(4))
      .gap(scale(4))
      .rounded_full()
      .cursor_pointer()
      .text_size(scale(12))
      .text_color(colour)
      .role(ui::Role::Button)
      .hover([overlay = theme.overlay, text = theme.text](ui::Style& s) {
        s.background = overlay;
        s.text.color = text;
      })
      .child(ui::svg(std::string(icon)).size(scale(16)).flex_none().color(colour))
      .child(count_label(count));
}

// ---- state and actions ------------------------------------------------------------------------

void Corvane::select_bluesky_tab(BlueskyTab tab, Cx& cx) {
  // The tab decides whether rows are read from `posts` or from `notices`, so it changes together
  // with the feed: with the old feed dropped, the page shows its placeholder until the new one
  // arrives.
  bluesky.tab = tab;
  pictures.clear_queue();
  bluesky.feed.reset();
  // Target, status and failure belong to what was on screen before. The text typed into the boxes
  // is not touched, so a draft survives a change of tab.
  bluesky.reply_target.reset();
  bluesky.status.reset();
  bluesky.act_failure.reset();
  // No cursor means the first page; the "Load more" button passes the feed's cursor instead.
  load_bluesky_feed(std::nullopt, cx);
  cx.notify();
}

// Reached from the send button and from a submission in the text box. The second way does not pass
// through the button, so the conditions that disable it are checked again here, and a call that
// fails one returns without a message.
void Corvane::publish_bluesky_post(int box, Cx& cx) {
  const auto& input = bluesky.boxes[box == 0 ? 0 : 1];
  if (!input) return;
  // A copy of the text, which `kept` below is a view into.
  std::string text = cx.read(input).text();
  // While an act is under way a second submission is ignored, so pressing the key twice does not
  // post twice.
  if (bluesky.acting > 0) return;
  const std::string_view kept = trimmed(text);
  if (kept.empty()) return;
  if (editing::grapheme_count(kept) > static_cast<std::size_t>(bluesky::kPostLimit)) return;
  api::Json body = api::Json::object();
  body["action"] = "post";
  body["text"] = text;
  // A reply names two posts: `parent`, the one it answers, and `root`, the one that started the
  // thread. Each needs its uri and its cid, the hash of the exact version meant. Without a target,
  // as after a cancel, nothing is sent, rather than sending the reply as a post of its own.
  if (box == 1) {
    if (!bluesky.reply_target) return;
    const ReplyTarget& target = *bluesky.reply_target;
    body["parent"] = api::Json{{"uri", target.parent.uri}, {"cid", target.parent.cid}};
    body["root"] = api::Json{{"uri", target.root.uri}, {"cid", target.root.cid}};
  }
  // The box goes along as a weak handle, which does not keep it alive during the request. Acts
  // from a card's buttons pass none.
  send_bluesky_act(std::move(body), input.downgrade(), cx);
}

// Sends an act made with a card's button. `uri` is what the act works on, and `post` is the post
// on the page. For "like" they are the same and `post` may be left empty; for "unlike" `uri` names
// the like itself, so the caller must pass the post's uri as well.
void Corvane::act_on_bluesky_post(std::string action, std::string uri, std::string cid, Cx& cx, std::string post) {
  // Has to come before `uri` is moved into the body, or the copy would be taken from a moved-from
  // string.
  if (post.empty()) post = uri;
  api::Json body = api::Json::object();
  body["action"] = std::move(action);
  body["uri"] = std::move(uri);
  body["cid"] = std::move(cid);
  send_bluesky_act(std::move(body), std::nullopt, cx, std::move(post));
}

// There is one reply box for the whole page, and `post` says which card or notice carries it.
// Replying to another post therefore moves the box there, together with any text already typed,
// since nothing here clears it.
void Corvane::open_bluesky_reply(std::string post, api::Ref parent, api::Ref root, std::string handle,
                                 ui::Window& window, Cx& cx) {
  const auto& box = bluesky.boxes[1];
  if (box) {
    // The placeholder is set before `handle` is moved into the target below; the other way round
    // it would lose the name.
    cx.update(box, [&](TextInput& t, TextInput::Cx&) { t.set_placeholder("Reply to " + handle); });
    window.focus(cx.read(box).focus_handle());
  }
  // The target is what makes the box appear: the next drawing finds the item by `post`. `parent`
  // and `root` wait here until `publish_bluesky_post` puts them in the request.
  bluesky.reply_target = ReplyTarget{std::move(post), std::move(parent), std::move(root), std::move(handle)};
  cx.notify();
}

void Corvane::cancel_bluesky_reply(Cx& cx) {
  // Without a target the reply box is no longer drawn and, on the Following tab, the post box
  // comes back. The reply's text stays in its box.
  bluesky.reply_target.reset();
  cx.notify();
}

// ---- the page view ------------------------------------------------------------------------------

ui::AnyElement Corvane::render_bluesky(const Theme& theme, Cx& cx) {
  // Click handlers get a weak handle, so that the elements of the page do not keep the root alive.
  const auto handle = cx.weak_entity();
  const std::optional<api::Feed>& feed = bluesky.feed;
  // `reconnect` holds a path on the service when the account must be connected again; its presence
  // alone changes the page, and the path is used by the button below.
  const bool reconnect = feed && feed->reconnect;

  auto header = ui::div()
                    .id("bluesky-top")
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .flex_none()
                    .h(scale(64))
                    .px(scale(24))
                    .child(controls::heading("Bluesky", 20).text_color(theme.text));
  auto end = ui::div().flex().flex_row().items_center().gap(scale(12)).flex_none();
  // The page has no title bar to carry the offline mark.
  if (offline) end = std::move(end).child(pages::offline_badge(theme));
  // While the account has to be reconnected there is no feed to switch between, so the tabs are
  // left out.
  if (!reconnect) {
    auto tab = [&](const char* id, const char* label, BlueskyTab which) {
      // The outer lambda refers to locals of this method, but the click keeps just `which` and the
      // weak handle, which makes it fit to outlive the drawing.
      return bluesky::tab_button(id, label, bluesky.tab == which, theme)
          .on_click(on_root_alone(handle, [which](Corvane& r, ui::Window&, Cx& cx) { r.select_bluesky_tab(which, cx); }));
    };
    end = std::move(end).child(ui::div()
                                   .flex()
                                   .flex_row()
                                   .flex_none()
                                   .h(scale(32))
                                   .p(scale(3))
                                   .gap(scale(2))
                                   .rounded_full()
                                   .border_1()
                                   .border_color(theme.text_muted)
                                   .child(tab("bsky-following", "Following", BlueskyTab::Following))
                                   .child(tab("bsky-notifications", "Notifications", BlueskyTab::Notifications)));
  }
  header = std::move(header).child(std::move(end));

  // A feed that has something to list is drawn through the list; the placeholder, the reconnect
  // panel and a lone error are drawn as a page of their own.
  auto page = [&](ui::AnyElement body) {
    // `header` is moved out here, so this may run once per drawing. The list branch below moves it
    // as well, but returns before this is called.
    return ui::div()
        .flex()
        .flex_col()
        .flex_1()
        .min_h(0.0f)
        .child(controls::window_drag_area(std::move(header)))
        .child(std::move(body));
  };
  // An error does not by itself rule out the list: with items present it becomes a row below them.
  // An empty feed without an error goes this way too and shows its "nothing yet" line. Left for
  // the code below are no feed, a reconnect, and an error with nothing to list.
  if (feed && !reconnect && !(feed->error && feed->posts.empty() && feed->notices.empty())) {
    auto top = ui::div().flex().flex_col().flex_1().min_h(0.0f).child(controls::window_drag_area(std::move(header)));
    return ui::AnyElement(
        pages::with_error_strip(std::move(top), *this, Page::Bluesky, theme).child(render_bluesky_rows(theme, cx)));
  }
  // No rows are drawn on this path, so the list is told that it has none and does not hold on to
  // those of an earlier feed. With a count of zero there is no row to give a key for.
  bluesky.rows.sync(0, {});
  auto content = ui::div().flex().flex_col().w_full().max_w(scale(640)).py(scale(24));
  if (bluesky.status) content = std::move(content).child(status_line(*bluesky.status, theme));
  content = pages::with_error_line(std::move(content), *this, Page::Bluesky, theme);
  // Covers both waiting and failing: `failure` is passed on, and what is drawn depends on whether
  // it has a text.
  if (!feed) {
    content = std::move(content).child(pages::render_loading_or_failure(bluesky.failure, handle, theme));
  } else if (reconnect) {
    content = std::move(content).child(
        ui::div()
            .flex()
            .flex_col()
            .items_center()
            .pt(scale(96))
            .gap(scale(12))
            .child(ui::div()
                       .flex()
                       .items_center()
                       .justify_center()
                       .size(scale(56))
                       .rounded_full()
                       .bg(theme.overlay_faint)
                       .child(ui::svg("bluesky.svg").size(scale(24)).color(theme.text)))
            .child(ui::div().text_size(scale(18)).text_color(theme.text).child("Reconnect " + account_handle))
            .child(controls::pill_button(controls::ButtonKind::Primary, "bsky-reconnect", "Reconnect", false, theme)
                       .role(ui::Role::Button)
                       .accessible_name("Reconnect")
                       .on_click(on_root_alone(handle, [path = *feed->reconnect](Corvane& r, ui::Window&, Cx& cx) {
                         // The client is looked up at the click, not while drawing, because it may
                         // be gone by then. The path was copied into the handler, as the feed it
                         // came from can be replaced.
                         if (r.client) bluesky::open_service_path(cx.app(), r.client->login().url, path);
                       }))));
  } else {
    // Reading the error without a test is sound here: the feed exists, there is no reconnect, and
    // the list condition above was false, which leaves just a feed with an error.
    content = std::move(content).child(ui::div().text_size(scale(14)).text_color(theme.accent).child(*feed->error));
  }

  return page(ui::AnyElement(ui::div()
                                 .id("bluesky")
                                 .flex_1()
                                 .min_h(0.0f)
                                 .overflow_y_scroll()
                                 .child(ui::div().flex().flex_row().justify_center().w_full().px(scale(24)).child(
                                     std::move(content)))));
}

// Works out which rows exist and in what order, but builds none of them. The feed must be present;
// `render_bluesky` checks that before it calls.
ui::AnyElement Corvane::render_bluesky_rows(const Theme& theme, Cx& cx) {
  const api::Feed& feed = *bluesky.feed;
  const bool notices = bluesky.tab == BlueskyTab::Notifications;
  BlueskyRows rows;
  // Example for the Following tab with 20 posts, a cursor, no status and no reply open: the lead
  // is PostBox and Rule, then come 20 items, and the tail is More, 23 rows in all. Row 0 is the
  // post box, row 2 the first post and row 22 the button.
  if (bluesky.status) rows.lead.push_back(BlueskyRow::Status);
  // The post box gives way while a reply is open, so the page has one box to write in at a time.
  if (!notices && !bluesky.reply_target) rows.lead.push_back(BlueskyRow::PostBox);
  if (notices ? feed.notices.empty() : feed.posts.empty()) rows.lead.push_back(BlueskyRow::Empty);
  rows.lead.push_back(BlueskyRow::Rule);
  rows.items = notices ? feed.notices.size() : feed.posts.size();
  // A cursor means that the service has a further page.
  if (feed.cursor) rows.tail.push_back(BlueskyRow::More);
  if (feed.error) rows.tail.push_back(BlueskyRow::Error);
  // Keys come from the content, not the position, so an item keeps its key when a status line
  // appears above it. They need not be unique: a post can be listed twice, and two notices without
  // a post from one author share the handle. The views point into the feed and last no longer than
  // it does.
  bluesky.rows.sync(rows.count(), [&](std::size_t i) -> std::string_view {
    const auto [kind, k] = rows.at(i);
    if (kind != BlueskyRow::Item) return row_key(kind);
    if (!notices) return feed.posts[k].uri;
    const api::Notice& n = feed.notices[k];
    return n.post ? std::string_view(n.post->uri) : std::string_view(n.author.handle);
  });
  // Found once here, so that each notice row has just an index to compare. Without a reply, or on
  // the posts tab, it is the number of notices, which no row index reaches. Cards make their own
  // search in `render_bluesky_card`.
  const std::size_t reply_at =
      notices && bluesky.reply_target
          ? first_with(feed.notices, bluesky.reply_target->post,
                       [](const api::Notice& n) { return n.post ? n.post->uri : std::string(); })
          : feed.notices.size();
  // A row is built when it comes near the viewport, from the feed as it is then.
  return pages::render_page_rows(
      "bluesky", bluesky.rows.list(), rows.count(), 0,
      [rows, reply_at, theme, handle = cx.weak_entity()](std::size_t i, ui::App& app) -> ui::AnyElement {
        // This runs after the method has returned, so the row plan and the theme are captured as
        // copies and the root as a weak handle. If the root is gone, an empty element takes the
        // row's place.
        auto r = handle.upgrade();
        if (!r) return ui::AnyElement(ui::div());
        return app.update(*r, [&](Corvane& root, Cx& cx) { return root.render_bluesky_row(rows.at(i), reply_at, theme, cx); });
      });
}

// Builds one row from the state of this moment, while `row` comes from a plan made earlier. The
// two can disagree, so each case that needs data tests for it again, and a row whose data is gone
// becomes an empty element instead of reading past the end.
ui::AnyElement Corvane::render_bluesky_row(std::pair<BlueskyRow, std::size_t> row, std::size_t reply_at,
                                           const Theme& theme, Cx& cx) {
  if (!bluesky.feed) return ui::AnyElement(ui::div());
  const api::Feed& feed = *bluesky.feed;
  const bool notices = bluesky.tab == BlueskyTab::Notifications;
  const auto [kind, k] = row;
  switch (kind) {
    case BlueskyRow::Status:
      if (bluesky.status) return ui::AnyElement(status_line(*bluesky.status, theme));
      break;
    case BlueskyRow::PostBox:
      return render_bluesky_reply_box(0, theme, cx);
    case BlueskyRow::Empty:
      return ui::AnyElement(empty_line(notices ? "No notifications yet." : "No posts yet.", theme));
    case BlueskyRow::Rule:
      return ui::AnyElement(ui::div().border_t(1).border_color(theme.border_soft));
    case BlueskyRow::Item:
      // With a plan made for 30 items and a feed that now has 20, row 25 fails this test and is
      // drawn empty.
      if (notices && k < feed.notices.size()) return render_bluesky_notice(k, feed.notices[k], k == reply_at, theme, cx);
      if (!notices && k < feed.posts.size()) return render_bluesky_card(k, feed.posts[k], theme, cx);
      break;
    case BlueskyRow::More: {
      if (!feed.cursor) break;
      // The placeholder takes the button's height, so the rows above stay where they are while
      // the page loads.
      auto more = ui::div().flex().flex_col().items_center().gap(scale(12)).pt(scale(24));
      // A failed further page: its text over the button that asks for it again.
      if (bluesky.failure && !bluesky.loading_more) {
        more = std::move(more).child(
            ui::div().id("load-failure").text_size(scale(14)).text_color(theme.text_muted).child(*bluesky.failure));
      }
      // The failure text above is hidden during loading, so a second attempt does not show the old
      // failure beside the placeholder.
      if (bluesky.loading_more) {
        return ui::AnyElement(std::move(more).child(
            ui::div().flex().flex_row().items_center().h(scale(32)).child(pages::render_loading(theme))));
      }
      return ui::AnyElement(std::move(more).child(
          controls::pill_button(controls::ButtonKind::Outline, "bsky-more", "Load more", false, theme)
              .role(ui::Role::Button)
              .accessible_name("Load more")
              .on_click(on_root_alone(cx.weak_entity(), [cursor = *feed.cursor](Corvane& r, ui::Window&, Cx& cx) {
                // The cursor was copied when the row was built, so the click asks for the page
                // that follows the items shown then.
                r.load_bluesky_feed(cursor, cx);
              }))));
    }
    case BlueskyRow::Error:
      if (feed.error) {
        return ui::AnyElement(ui::div().pt(scale(12)).text_size(scale(14)).text_color(theme.accent).child(*feed.error));
      }
      break;
  }
  // Reached by each case above whose data has gone since the rows were planned.
  return ui::AnyElement(ui::div());
}

// Draws one notice: the reason's icon, a head line that opens the link, the subject and, if the
// notice has a post, its text with a reply button. `reply_here` is true for at most one row, the
// one at `reply_at`.
ui::AnyElement Corvane::render_bluesky_notice(std::size_t i, const api::Notice& n, bool reply_here, const Theme& theme,
                                              Cx& cx) {
  const auto handle = cx.weak_entity();
  // Either part may be empty, so the joined line is trimmed before it is shown: an empty name with
  // "followed you" would otherwise begin with a space.
  std::string line = n.author.name + " " + n.words;
  auto head = ui::div()
                  .id(indexed("bsky-n-", i))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(scale(8))
                  .min_w(0.0f)
                  .text_size(scale(14))
                  .child(render_bluesky_avatar(n.author, 24, theme))
                  .child(ui::div()
                             .flex_1()
                             .min_w(0.0f)
                             .truncate()
                             .text_color(n.read ? theme.text_muted : theme.text)
                             .child(std::string(trimmed(line))));
  // Unread notices are marked twice, by this dot and by the stronger text colour above.
  if (!n.read) head = std::move(head).child(ui::div().flex_none().size(scale(6)).rounded_full().bg(theme.text));
  head = std::move(head).child(ui::div().flex_none().text_color(theme.text_muted).child(n.time));
  // The link covers the head line alone. The reply button and the box are added to `body`, beside
  // it, so clicking them does not open the browser.
  if (n.url) head = std::move(head).cursor_pointer().on_click(opens(*n.url));
  auto body = ui::div().flex().flex_col().flex_1().min_w(0.0f).gap(scale(4)).child(std::move(head));
  if (n.subject) {
    body = std::move(body).child(ui::div().truncate().text_size(scale(14)).text_color(theme.text_muted).child(*n.subject));
  }
  // A notice without a post has nothing to answer, so it gets neither the button nor the box.
  if (n.post) {
    const api::NoticePost& p = *n.post;
    if (!p.text.empty()) {
      body = std::move(body).child(ui::div().text_size(scale(16)).text_color(theme.text).child(p.text));
    }
    body = std::move(body).child(
        ui::div().flex().flex_row().pt(scale(4)).ml(scale(-4)).child(
            ui::div()
                .id(indexed("bsky-nreply-", i))
                .flex()
                .items_center()
                .justify_center()
                .size(scale(28))
                .rounded_full()
                .cursor_pointer()
                .role(ui::Role::Button)
                .accessible_name("Reply")
                .hover([c = theme.overlay](ui::Style& s) { s.background = c; })
                .on_click(on_root_alone(handle,
                                        [uri = p.uri, parent = api::Ref{p.uri, p.cid}, root = p.root,
                                         who = n.author.handle](Corvane& r, ui::Window& w, Cx& cx) {
                                          // The notice's post is both the place where the box
                                          // appears and the parent of the reply; the thread's root
                                          // comes with the notice. The values are copies, since
                                          // the feed may have changed before the click.
                                          r.open_bluesky_reply(uri, parent, root, who, w, cx);
                                        }))
                .child(ui::svg("reply.svg").size(scale(16)).color(theme.text_muted))));
    if (reply_here) body = std::move(body).child(ui::div().pt(scale(12)).child(render_bluesky_reply_box(1, theme, cx)));
  }
  return ui::AnyElement(ui::div()
                            .flex()
                            .flex_row()
                            .gap(scale(12))
                            .py(scale(12))
                            .px(scale(8))
                            .border_b(1)
                            .border_color(theme.border_soft)
                            .child(ui::div()
                                       .flex()
                                       .flex_none()
                                       .items_center()
                                       .justify_center()
                                       .size(scale(24))
                                       .child(ui::svg(reason_icon(n.reason)).size(scale(18)).color(theme.text)))
                            .child(std::move(body)));
}

// Draws the post box and the reply box with the same code; `box` chooses the input, the ids, the
// label and whether there is a Cancel button. The ids differ between the two so that neither takes
// over the other's state.
ui::AnyElement Corvane::render_bluesky_reply_box(int box, const Theme& theme, Cx& cx) {
  const bool reply = box == 1;
  const auto& input = bluesky.boxes[reply ? 1 : 0];
  // A box that has not been created reads as empty text, which also leaves the button disabled.
  const std::string text = input ? cx.read(input).text() : std::string();
  const int remaining = bluesky::remaining_characters(text);
  // The same conditions under which `publish_bluesky_post` refuses to send. Change them together,
  // or the button will look ready and do nothing.
  const bool disabled = trimmed(text).empty() || remaining < 0 || bluesky.acting > 0;
  const auto handle = cx.weak_entity();

  auto footer = ui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_end()
                    .gap(scale(12))
                    .child(ui::div()
                               .id(reply ? "bsky-reply-count" : "bsky-post-count")
                               .text_size(scale(12))
                               .text_color(remaining < 0 ? theme.accent : theme.text_muted)
                               .child(std::to_string(remaining)));
  if (reply) {
    footer = std::move(footer).child(
        controls::pill_button(controls::ButtonKind::Ghost, "bsky-reply-cancel", "Cancel", false, theme)
            .role(ui::Role::Button)
            .accessible_name("Cancel")
            .on_click(on_root_alone(handle, [](Corvane& r, ui::Window&, Cx& cx) { r.cancel_bluesky_reply(cx); })));
  }
  const char* label = reply ? "Reply" : "Post";
  footer = std::move(footer).child(
      controls::pill_button(controls::ButtonKind::Primary, reply ? "bsky-reply-send" : "bsky-post", label, disabled,
                            theme)
          .role(ui::Role::Button)
          .accessible_name(label)
          .accessible_disabled(disabled)
          .on_click(on_root_alone(handle, [box](Corvane& r, ui::Window&, Cx& cx) { r.publish_bluesky_post(box, cx); })));

  auto field = ui::div()
                   .id(reply ? "bsky-reply-field" : "bsky-post-field")
                   .min_h(scale(88))
                   .px(scale(16))
                   .py(scale(12))
                   .rounded(scale(18))
                   .border_1()
                   .border_color(theme.text_muted)
                   .text_size(scale(16));
  // The frame is put around the field, and the input itself is added as a child view, so the text
  // and caret belong to the input and not to this drawing.
  if (input) field = TextInput::frame(std::move(field), input).child(ui::AnyView(input));
  auto column = ui::div().flex().flex_col().gap(scale(8)).pb(scale(16)).child(std::move(field));
  // `place.box` says where the failed act came from: 0 or 1 for a box, negative for a card's
  // button, in which case the card shows the text.
  if (bluesky.act_failure && bluesky.act_failure->place.box == box) {
    column = std::move(column).child(act_failure_line(reply ? "bsky-reply-failure" : "bsky-post-failure",
                                                      bluesky.act_failure->text, theme));
  }
  return std::move(column).child(std::move(footer));
}

// ---- the post card --------------------------------------------------------------------------------

ui::AnyElement Corvane::render_bluesky_avatar(const api::Author& author, float size, const Theme& theme) const {
  // The circle has the same size with or without a picture, so the text beside it does not move
  // when the picture arrives.
  auto circle = ui::div()
                    .flex()
                    .items_center()
                    .justify_center()
                    .flex_none()
                    .size(scale(size))
                    .rounded_full()
                    .overflow_hidden()
                    .bg(theme.overlay);
  if (author.avatar) {
    // With an avatar url but no picture at hand, the code goes on to the initial below, so the
    // circle is not left blank.
    if (auto picture = pictures.image(*author.avatar)) return std::move(circle).child(covering(picture).rounded_full());
  }
  return std::move(circle)
      .text_size(scale(size <= 24 ? 12 : 14))
      .text_color(theme.text_muted)
      .child(bluesky::initial(author));
}

// Draws one post from top to bottom: author, text, images, link card, quote, buttons and, where
// they apply, the failure line and the reply box. `index` serves to make ids unique and to decide
// which copy of a repeated post carries the box; the acts themselves go by uri.
ui::AnyElement Corvane::render_bluesky_card(std::size_t index, const api::Post& post, const Theme& theme, Cx& cx) {
  const auto handle = cx.weak_entity();

  auto head = ui::div()
                  .id(indexed("bsky-by-", index))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(scale(8))
                  .min_w(0.0f)
                  .text_size(scale(14))
                  .when(!post.author.name.empty(),
                        [&](ui::Div d) {
                          return std::move(d).child(
                              ui::div().min_w(0.0f).truncate().font_weight(500).text_color(theme.text).child(post.author.name));
                        })
                  .child(ui::div().min_w(0.0f).truncate().text_color(theme.text_muted).child(post.author.handle))
                  .child(ui::div().flex_none().text_color(theme.text_muted).child(post.time));
  // The link is on the author line alone, so a click on the post's text does not open the browser.
  if (post.url) head = std::move(head).cursor_pointer().on_click(opens(*post.url));

  auto column = ui::div().flex().flex_col().flex_1().min_w(0.0f).gap(scale(4)).child(std::move(head));
  if (post.reply_to) {
    column = std::move(column).child(ui::div().text_size(scale(12)).text_color(theme.text_muted).child(*post.reply_to));
  }
  if (!post.text.empty()) {
    column = std::move(column).child(ui::div().text_size(scale(16)).text_color(theme.text).child(post.text));
  }
  if (!post.images.empty()) {
    // A single image has the full width and gets more height; several share the row in equal parts
    // and are lower.
    const float height = scale(post.images.size() == 1 ? 280 : 160);
    auto row = ui::div().flex().flex_row().pt(scale(4)).gap(scale(4));
    // At most four images are drawn; further ones are left out without a sign.
    for (std::size_t k = 0; k < post.images.size() && k < 4; ++k) {
      auto cell = ui::div()
                      .id(indexed(indexed("bsky-pic-", index) + "-", k))
                      .flex_1()
                      .min_w(0.0f)
                      .h(height)
                      .rounded(scale(12))
                      .overflow_hidden()
                      .bg(theme.overlay);
      // The cell is added whether or not its picture is there. Its fixed height and background
      // hold the place, so the rows below do not jump when the picture comes.
      if (auto picture = pictures.image(post.images[k].thumb)) {
        cell = std::move(cell).child(covering(picture).rounded(scale(12)));
      }
      row = std::move(row).child(std::move(cell));
    }
    column = std::move(column).child(std::move(row));
  }
  if (post.external) {
    const api::External& e = *post.external;
    auto card = ui::div()
                    .id(indexed("bsky-card-", index))
                    .flex()
                    .flex_row()
                    .mt(scale(4))
                    .p(scale(12))
                    .gap(scale(12))
                    .rounded(scale(12))
                    .border_1()
                    .border_color(theme.border)
                    .cursor_pointer()
                    .hover([c = theme.text_muted](ui::Style& s) { s.border_color = c; })
                    .on_click(opens(e.url));
    if (e.thumb) {
      // Unlike the images above, the thumbnail gets no space until its picture is available; until
      // then the text takes the full width of the card.
      if (auto picture = pictures.image(*e.thumb)) {
        card = std::move(card).child(ui::div()
                                         .id(indexed("bsky-thumb-", index))
                                         .flex_none()
                                         .size(scale(56))
                                         .rounded(scale(8))
                                         .overflow_hidden()
                                         .child(covering(picture).rounded(scale(8))));
      }
    }
    card = std::move(card).child(
        ui::div()
            .id(indexed("bsky-card-text-", index))
            .flex()
            .flex_col()
            .flex_1()
            .min_w(0.0f)
            .text_size(scale(14))
            .child(ui::div().truncate().font_weight(500).text_color(theme.text).child(e.title))
            .child(ui::div().truncate().text_color(theme.text_muted).child(e.host)));
    column = std::move(column).child(std::move(card));
  }
  if (post.quote) {
    const api::Quote& q = *post.quote;
    auto quote = ui::div()
                     .id(indexed("bsky-quote-", index))
                     .flex()
                     .flex_col()
                     .mt(scale(4))
                     .p(scale(12))
                     .gap(scale(4))
                     .rounded(scale(12))
                     .border_1()
                     .border_color(theme.border)
                     .text_size(scale(14))
                     .child(ui::div()
                                .flex()
                                .flex_row()
                                .gap(scale(8))
                                .child(ui::div().font_weight(500).text_color(theme.text).child(q.name))
                                .child(ui::div().text_color(theme.text_muted).child(q.handle)));
    if (!q.text.empty()) quote = std::move(quote).child(ui::div().text_color(theme.text).child(q.text));
    // A quote without a url is drawn the same but does not look or act clickable.
    if (q.url) {
      quote = std::move(quote)
                  .cursor_pointer()
                  .hover([c = theme.text_muted](ui::Style& s) { s.border_color = c; })
                  .on_click(opens(*q.url));
    }
    column = std::move(column).child(std::move(quote));
  }

  // The reply goes to this post, so its uri is used twice, as the place of the box and as the
  // parent, while the thread's root comes from the post.
  auto reply = bluesky::count_button(theme, indexed("bsky-reply-", index), "reply.svg", post.replies, false)
                   .accessible_name("Reply")
                   .on_click(on_root_alone(handle, [uri = post.uri, cid = post.cid, root = post.root,
                                              who = post.author.handle](Corvane& r, ui::Window& w, Cx& cx) {
                     r.open_bluesky_reply(uri, api::Ref{uri, cid}, root, who, w, cx);
                   }));
  // `reposted` holds the uri of the reader's own repost, if there is one. Its presence makes the
  // button active and turns the click into an undo.
  auto repost = bluesky::count_button(theme, indexed("bsky-repost-", index), "repost.svg", post.reposts,
                                      post.reposted.has_value())
                    .accessible_name(post.reposted ? "Undo repost" : "Repost")
                    .on_click(on_root_alone(handle, [uri = post.uri, cid = post.cid, undo = post.reposted](
                                                  Corvane& r, ui::Window&, Cx& cx) {
                      // The undo names the repost, not the post, and needs no cid. The post's uri
                      // goes last, so that the act can still be matched to this card.
                      if (undo) r.act_on_bluesky_post("unrepost", *undo, "", cx, uri);
                      else r.act_on_bluesky_post("repost", uri, cid, cx);
                    }));
  // Works like the repost button, with `liked` as the uri to undo, but here the icon changes along
  // with the colour.
  auto like = bluesky::count_button(theme, indexed("bsky-like-", index), post.liked ? "liked.svg" : "like.svg",
                                    post.likes, post.liked.has_value())
                  .accessible_name(post.liked ? "Unlike" : "Like")
                  .on_click(on_root_alone(handle, [uri = post.uri, cid = post.cid, undo = post.liked](Corvane& r,
                                                                                               ui::Window&, Cx& cx) {
                    if (undo) r.act_on_bluesky_post("unlike", *undo, "", cx, uri);
                    else r.act_on_bluesky_post("like", uri, cid, cx);
                  }));
  column = std::move(column).child(ui::div().pt(scale(4)).child(ui::div()
                                                                    .flex()
                                                                    .flex_row()
                                                                    .items_center()
                                                                    .gap(scale(24))
                                                                    .ml(scale(-4))
                                                                    .child(std::move(reply))
                                                                    .child(std::move(repost))
                                                                    .child(std::move(like))));
  // Matched by uri and not by index, so the line stays with its post when the feed shifts. A post
  // that is listed twice shows it under both cards.
  if (bluesky.act_failure && bluesky.act_failure->place.box < 0 && bluesky.act_failure->place.post == post.uri) {
    column = std::move(column).child(act_failure_line(indexed("bsky-act-failure-", index), bluesky.act_failure->text, theme));
  }
  // One field drawn twice would have two carets: the box goes under the first card of the post.
  if (bluesky.reply_target && bluesky.reply_target->post == post.uri && bluesky.feed &&
      first_with(bluesky.feed->posts, post.uri, [](const api::Post& p) -> const std::string& { return p.uri; }) ==
          index) {
    // For a post listed at 2 and again at 7, the search gives 2 for both cards, so card 7 draws no
    // box.
    column = std::move(column).child(ui::div().pt(scale(12)).child(render_bluesky_reply_box(1, theme, cx)));
  }

  auto card = ui::div()
                  .id(indexed("bsky-post-", index))
                  .flex()
                  .flex_col()
                  .pt(scale(12))
                  .pb(scale(12))
                  .px(scale(8))
                  .border_b(1)
                  .border_color(theme.border_soft);
  // The indent of 48 is the avatar's 36 plus the gap of 12 below, which lines this text up with
  // the post's column. Change the three together.
  if (post.context) {
    card = std::move(card).child(ui::div()
                                     .flex()
                                     .flex_row()
                                     .items_center()
                                     .pl(scale(48))
                                     .pb(scale(4))
                                     .gap(scale(4))
                                     .text_size(scale(12))
                                     .text_color(theme.text_muted)
                                     .child(ui::svg("repost.svg").size(scale(14)).flex_none().color(theme.text_muted))
                                     .child(*post.context));
  }
  return std::move(card).child(ui::div()
                                   .flex()
                                   .flex_row()
                                   .gap(scale(12))
                                   .child(render_bluesky_avatar(post.author, 36, theme))
                                   .child(std::move(column)));
}
