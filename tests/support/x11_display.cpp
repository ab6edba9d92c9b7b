/*
 * Starts an X server of its own and works on it for the tests, either by running programs with
 * DISPLAY pointing there or by direct XCB requests. Each Display method that speaks XCB opens a
 * connection for that one call and closes it on return, so the methods share only the display name
 * and the server's own state. OtherClient instead keeps its connection for life, because its
 * window lasts only as long as that.
 */
#include "support/x11_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace x11_test {

namespace {

struct Connection {
  explicit Connection(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
  // xcb_connect gives an object even when connecting fails, and that one has to be released too.
  ~Connection() { xcb_disconnect(c); }
  bool ok() const { return c && !xcb_connection_has_error(c); }
  xcb_atom_t atom(const char* name) const {
    // The 0 has the server create the atom if the name is new to it.
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  xcb_connection_t* c;
};

}  // namespace

Display::Display() {
  // With -displayfd the server picks a free display and writes its number to standard output once
  // it is ready, so reading the line also waits for the start: "99" becomes ":99". Without
  // -noreset the server would reset when its last client left, losing the key bindings made by
  // add_keysyms between two short connections.
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                           "1600x1000x24"});
  if (auto line = server_->read_line(); line && !line->empty()) display_ = ":" + *line;
}

int Display::run(std::vector<std::string> argv, std::string* out) const {
  return platform_test::run(argv, {{"DISPLAY", display_}}, out);
}

int Display::xdotool(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(std::move(argv), out);
}

// Binds each keysym to a keycode that has none yet. On failure the bindings already made stay; an
// empty list succeeds if the server answers.
bool Display::add_keysyms(const std::vector<std::uint32_t>& keysyms) const {
  Connection conn(display_);
  if (!conn.ok()) return false;
  const xcb_setup_t* setup = xcb_get_setup(conn.c);
  // Both ends count: keycodes 8 to 255 make 248, which still fits the request's one-byte count.
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  auto cookie = xcb_get_keyboard_mapping(conn.c, setup->min_keycode, static_cast<std::uint8_t>(count));
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_keyboard_mapping_reply(conn.c, cookie, nullptr), &std::free);
  if (!map) return false;
  const int per = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  std::size_t next = 0;
  for (int code = first + count - 1; code >= first && next < keysyms.size(); --code) {
    // The reply is one flat table with `per` entries for each keycode. With first = 8 and per = 7,
    // keycode 10 starts at entry 14.
    const xcb_keysym_t* row = syms + static_cast<std::size_t>(code - first) * static_cast<std::size_t>(per);
    bool free = true;
    for (int i = 0; i < per; ++i) free = free && row[i] == 0;
    if (!free) continue;
    // The keysym fills every column, so the key gives it whatever the modifiers.
    std::vector<xcb_keysym_t> set(static_cast<std::size_t>(per), keysyms[next]);
    auto change = xcb_change_keyboard_mapping_checked(conn.c, 1, static_cast<xcb_keycode_t>(code),
                                                      static_cast<std::uint8_t>(per), set.data());
    // Waits for the server's verdict, so the binding is in force before the next step.
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(conn.c, change), &std::free);
    if (error) return false;
    ++next;
  }
  return next == keysyms.size();
}

std::optional<std::pair<int, int>> Display::min_size_hint(std::uint32_t window) const {
  Connection conn(display_);
  if (!conn.ok()) return std::nullopt;
  auto cookie = xcb_get_property(conn.c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(conn.c, cookie, nullptr), &std::free);
  // A missing property comes back with format 0. Seven 32-bit words are the least that holds v[6],
  // the last one read.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 7 * 4) return std::nullopt;
  const auto* v = static_cast<const std::int32_t*>(xcb_get_property_value(reply.get()));
  constexpr std::int32_t kMinSize = 1 << 4;  // PMinSize
  // The minimum width and height, words 5 and 6, mean something only when this flag is set.
  if (!(v[0] & kMinSize)) return std::nullopt;
  return std::pair{v[5], v[6]};
}

bool Display::request_close(std::uint32_t window) const {
  Connection conn(display_);
  if (!conn.ok()) return false;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = conn.atom("WM_PROTOCOLS");
  e.data.data32[0] = conn.atom("WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window.
  // Success means the event was sent, not that the window has closed.
  auto cookie = xcb_send_event_checked(conn.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(conn.c, cookie), &std::free);
  return !error;
}

OtherClient::OtherClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
  // On failure no window is made, but c_ is kept for the destructor to release.
  if (xcb_connection_has_error(c_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  id_ = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const char* title = "another program";
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title), title);
  xcb_map_window(c_, id_);
  // XCB buffers requests and nothing here waits for a reply, so without the flush the window might
  // never reach the server.
  xcb_flush(c_);
}

// Closing the connection also makes the server destroy the window.
OtherClient::~OtherClient() { xcb_disconnect(c_); }

}  // namespace x11_test
