/*
 * Registers system-wide hotkeys by grabbing keys on the X root window, over a connection of its
 * own that lasts as long as the manager. Registration records each key and modifier set under an
 * id; next_event() later reads the connection, matches key events against those records and queues
 * presses and releases for the caller. Nothing runs in the background, so events wait on the
 * connection until the caller polls. The lock-key variants are computed the same way for grabbing
 * and for releasing, which keeps the two in step.
 */
#include "platform/hotkey.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace platform {
namespace {

constexpr xcb_keysym_t kKeysymSpace = 0x0020;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;
constexpr std::uint8_t kBadAccess = 10;

xcb_keysym_t keysym_of(Key key) {
  switch (key) {
    case Key::Space: return kKeysymSpace;
  }
  return kKeysymSpace;
}

std::uint16_t x_modifiers(unsigned modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

// An empty variable counts as unset.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

class XcbHotKeys final : public HotKeyManager {
 public:
  XcbHotKeys(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {
    // The symbol table comes first: finding the Num Lock modifier looks up keycodes in it. Num
    // Lock's bit is read just once, so later ungrabs cover the same variants as the grabs did.
    symbols_ = xcb_key_symbols_alloc(conn_);
    numlock_ = modifier_of(kKeysymNumLock);
  }

  ~XcbHotKeys() override {
    for (const auto& grab : grabs_) {
      for (std::uint16_t extra : lock_variants()) xcb_ungrab_key(conn_, grab.keycode, root_, grab.modifiers | extra);
    }
    xcb_flush(conn_);
    // The table was made on this connection, so it is freed before the disconnect.
    if (symbols_) xcb_key_symbols_free(symbols_);
    xcb_disconnect(conn_);
  }

  corvane::Result<std::uint32_t, std::string> register_hotkey(HotKey key) override {
    if (!symbols_) return corvane::err(std::string("the X server gave no keyboard mapping"));
    std::vector<xcb_keycode_t> keycodes = keycodes_of(keysym_of(key.key));
    if (keycodes.empty()) return corvane::err(std::string("the keyboard has no key for the combination"));
    std::uint16_t mods = x_modifiers(key.modifiers);

    // The grab is per exact modifier state, so Caps Lock and Num Lock each need their own.
    struct Pending {
      xcb_keycode_t keycode;
      std::uint16_t modifiers;
      xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    // All requests are sent before any reply is awaited, which saves a round trip per grab. With
    // Num Lock on 0x10, Control and one keycode give four grabs: 0x04, 0x06, 0x14 and 0x16.
    for (xcb_keycode_t code : keycodes) {
      for (std::uint16_t extra : lock_variants()) {
        std::uint16_t m = mods | extra;
        pending.push_back({code, m, xcb_grab_key_checked(conn_, 1, root_, m, code, XCB_GRAB_MODE_ASYNC,
                                                          XCB_GRAB_MODE_ASYNC)});
      }
    }
    std::optional<std::uint8_t> failure;
    std::vector<Pending> granted;
    for (auto& p : pending) {
      // A null result means the grab was granted; an error is allocated by xcb and must be freed
      // here. The first code is kept for the message, but the loop goes on so that every granted
      // grab is known.
      if (xcb_generic_error_t* e = xcb_request_check(conn_, p.cookie)) {
        if (!failure) failure = e->error_code;
        std::free(e);
      } else {
        granted.push_back(p);
      }
    }
    if (failure) {
      // Registration is all or nothing: a hotkey that worked only with Caps Lock off would be
      // worse than a refusal. Nothing was recorded yet, so the grabs are undone from `granted`.
      for (const auto& g : granted) xcb_ungrab_key(conn_, g.keycode, root_, g.modifiers);
      xcb_flush(conn_);
      if (*failure == kBadAccess) {
        return corvane::err(std::string("the key combination is already taken by another program"));
      }
      return corvane::err("the X server refused the key grab (error " + std::to_string(*failure) + ")");
    }
    std::uint32_t id = next_id_++;
    // Records the modifiers without lock bits, since take() compares them with a state stripped of
    // those. A key found at several keycodes gives several records with one id.
    for (xcb_keycode_t code : keycodes) grabs_.push_back({id, code, mods});
    return id;
  }

  std::optional<HotKeyEvent> next_event() override {
    // Loops because take() may discard an event without queueing anything. The poll does not
    // block, so an empty connection ends the loop and gives nullopt.
    while (queue_.empty()) {
      xcb_generic_event_t* event = xcb_poll_for_event(conn_);
      if (!event) break;
      take(event);
      std::free(event);
    }
    if (queue_.empty()) return std::nullopt;
    HotKeyEvent e = queue_.front();
    queue_.pop_front();
    return e;
  }

 private:
  struct Grab {
    std::uint32_t id;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
  };

  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> v{0, XCB_MOD_MASK_LOCK};
    if (numlock_) {
      v.push_back(numlock_);
      v.push_back(static_cast<std::uint16_t>(numlock_ | XCB_MOD_MASK_LOCK));
    }
    return v;
  }

  std::vector<xcb_keycode_t> keycodes_of(xcb_keysym_t sym) const {
    std::vector<xcb_keycode_t> out;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym)) {
      // The array ends with XCB_NO_SYMBOL and belongs to the caller, hence the free below.
      for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) out.push_back(*c);
      std::free(codes);
    }
    return out;
  }

  // The modifier bit that a lock key such as Num Lock sets; 0 when it sets none.
  std::uint16_t modifier_of(xcb_keysym_t sym) const {
    if (!symbols_) return 0;
    std::vector<xcb_keycode_t> codes = keycodes_of(sym);
    if (codes.empty()) return 0;
    std::uint16_t mask = 0;
    auto cookie = xcb_get_modifier_mapping(conn_);
    if (auto* reply = xcb_get_modifier_mapping_reply(conn_, cookie, nullptr)) {
      const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
      int per = reply->keycodes_per_modifier;
      // The mapping is eight rows of `per` keycodes, one row per modifier in bit order. A key
      // found in row 4 sets 1 << 4, which is 0x10, the Mod2 bit.
      for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < per; ++i) {
          for (xcb_keycode_t c : codes) {
            if (map[mod * per + i] == c) mask |= static_cast<std::uint16_t>(1u << mod);
          }
        }
      }
      std::free(reply);
    }
    return mask;
  }

  void take(xcb_generic_event_t* event) {
    // The top bit only marks events sent by another client; it is masked off to compare the type.
    // X errors arrive here too, with type 0, and are dropped by the test below.
    std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    // Press and release events share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (type == XCB_KEY_RELEASE) {
      // The modifiers may already be up when the key comes up: a release belongs to the press.
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->keycode == key->detail) {
          queue_.push_back({it->id, HotKeyEvent::State::Released});
          held_.erase(it);
          return;
        }
      }
      return;
    }
    // Must contain every bit x_modifiers() can produce, or such a hotkey would never match. Lock
    // and mouse button bits fall away: Control with Num Lock arrives as 0x14 and compares as 0x04.
    const std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    std::uint16_t held = key->state & relevant;
    for (const auto& g : grabs_) {
      if (g.keycode == key->detail && g.modifiers == held) {
        queue_.push_back({g.id, HotKeyEvent::State::Pressed});
        bool repeat = false;
        // A press of a key already held still queues Pressed, but `held_` keeps one entry per
        // keycode, so one release clears it.
        for (const auto& h : held_) repeat = repeat || h.keycode == g.keycode;
        if (!repeat) held_.push_back(g);
        return;
      }
    }
  }

  xcb_connection_t* conn_;
  xcb_window_t root_;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::uint16_t numlock_ = 0;
  std::vector<Grab> grabs_;
  std::vector<Grab> held_;  // pressed and not yet released
  std::deque<HotKeyEvent> queue_;
  std::uint32_t next_id_ = 1;
};

}  // namespace

corvane::Result<std::unique_ptr<HotKeyManager>, std::string> system_hotkeys() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  // Tested before DISPLAY because a Wayland session commonly sets that as well, for its X11
  // compatibility server.
  if (env_set("WAYLAND_DISPLAY") || (session && std::strcmp(session, "wayland") == 0)) {
    return corvane::err(
        std::string("this is a Wayland session, where X11 key grabs work only while one of our windows has the focus"));
  }
  if (!env_set("DISPLAY")) return corvane::err(std::string("no X display (DISPLAY is not set)"));
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(conn)) {
    // xcb_connect returns an object even on failure, and it has to be released all the same.
    xcb_disconnect(conn);
    return corvane::err("cannot connect to the X display " + std::string(std::getenv("DISPLAY")));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // xcb_connect took the screen number from the display name: for ":0.1" it is 1, so the iterator
  // moves one screen on. Running out of screens leaves `rem` at 0.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return corvane::err(std::string("the X display has no such screen"));
  }
  // The manager takes over the connection and disconnects it in its destructor.
  return std::unique_ptr<HotKeyManager>(std::make_unique<XcbHotKeys>(conn, it.data->root));
}

}  // namespace platform
