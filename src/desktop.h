// Desktop: the main window's root view and the owner of everything not tied to one account.
//
// It holds the saved sign-ins (`Accounts`), the base URL, one root state (`Corvane`) per account
// used in this run (the active one, whose view fills the window, and parked ones, suspended with
// their data), the accounts' avatars, the last update offer and the notice banner. Root states never
// change it directly: they emit `DesktopEvent`s, and it drives them through their operations.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "accounts.h"
#include "api/records_login.h"
#include "bluesky/pictures.h"
#include "corvane.h"
#include "platform/credentials.h"
#include "platform/notifications.h"
#include "theme.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/window.h"

// The credential store the Desktop keeps its sign-ins in, an app-wide global; without it the
// system's store is used.
struct CredentialStoreGlobal {
  std::shared_ptr<platform::CredentialStore> store;
};

inline constexpr const char* kSaveFailedNotice =
    "Your computer couldn\u2019t save this change. Check your keychain before you quit.";
inline constexpr const char* kRemoveFailedNotice =
    "Signed out here. Your computer couldn\u2019t remove the saved sign-in. Check your keychain before "
    "reopening Desktop.";

class Desktop {
 public:
  using Cx = ui::Context<Desktop>;

  Accounts accounts;
  std::string base_url;
  std::optional<std::string> previous_did;
  std::optional<api::Update> update;
  ui::Entity<Corvane> active;
  std::map<std::string, ui::Entity<Corvane>> parked;
  std::map<std::string, pictures::Picture> avatars;  // null: requested, no picture (yet)
  // The unsent messages of expired sign-ins, by the account's base URL and did, for this run only.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<UnsentMessages>> unsent;


  // The root view of `window`: loads the sign-ins and starts on the newest one of the base URL.
  static ui::Entity<Desktop> create(ui::Window& window, ui::App& app);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  ui::Entity<Corvane> create_root(const std::string& base_url, Cx& cx);
  void park_active(Cx& cx);
  void on_root_event(const ui::Entity<Corvane>& emitter, const DesktopEvent& event, Cx& cx);
  void resume_account(const api::Login& login, Cx& cx);
  void start_account_session(const api::Login& login, Cx& cx);
  void remember_login(const api::Login& login, Cx& cx);
  void focus_active_root(Cx& cx);

  // The update check and the avatars, after each confirmed session.
  void check_for_update(Cx& cx);
  void apply_update(std::optional<api::Update> offer, Cx& cx);
  void load_avatars(Cx& cx);
  void apply_avatar(const std::string& did, pictures::Picture picture, Cx& cx);

  // A press of the Quick Ask hot key while this is the main window's root view.
  void request_quick_ask(ui::Window& window, Cx& cx);
  std::size_t quick_ask_requests() const { return quick_ask_requests_; }

  // The banner above the account view; none hides it.
  const std::optional<std::string>& notice() const { return notice_; }
  void set_notice(std::optional<std::string> notice, Cx& cx);
  // The banner's "Dismiss" button.
  void dismiss_notice(Cx& cx) { set_notice(std::nullopt, cx); }

 private:
  void finish(Cx& cx);
  // After a change of `accounts`: what it asked to store is written off the UI thread; a refusal
  // (`accepted` false, nothing written) or a failed write shows `failure` in the banner.
  void write_accounts(bool accepted, const char* failure, Cx& cx);
  // A write's outcome, applied in the order the writes were asked for.
  void apply_account_write(std::uint64_t order, const char* failure, Cx& cx);
  std::optional<api::Login> find_login(const std::string& did) const;
  std::optional<std::string> notice_;
  std::size_t quick_ask_requests_ = 0;
  std::uint64_t account_writes_ = 0;   // writes asked for
  std::uint64_t account_applied_ = 0;  // outcomes applied
  std::map<std::uint64_t, const char*> account_outcomes_;  // back early: the failure text or null
  ui::WindowHandle window_;
  ui::Subscription focus_lost_;
  std::map<ui::EntityId, ui::Subscription> root_events_;
};

namespace desktop {

// The base URL of the service: CORVANE_URL when set (even empty), else the built-in default,
// trailing "/" removed.
std::string base_url_from_environment();

// base URL + "/avatar/" + the did as one path segment (":" and "@" stay, the rest percent-encoded).
std::string avatar_url(const std::string& base_url, const std::string& did);

// The account's picture, or the first letter of its handle upper-cased ("A" without a handle), in
// a round box of `size` logical pixels.
ui::AnyElement account_avatar(const Desktop& desktop, const api::Login& login, float size, const Theme& theme);

// The capitals of the handle's first character ("A" for an empty handle).
std::string avatar_letter(const std::string& handle);

// The rows of the accounts list: one per saved sign-in of the base URL with a did. A click on
// another account's row makes `root` emit Switch.
class AccountRows {
 public:
  AccountRows(const Desktop& desktop, const Corvane& root, ui::WeakEntity<Corvane> weak_root, Theme theme)
      : desktop_(desktop), root_(root), weak_root_(std::move(weak_root)), theme_(theme) {}
  // The next row, or none at the end.
  std::optional<ui::AnyElement> next();

 private:
  const Desktop& desktop_;
  const Corvane& root_;
  ui::WeakEntity<Corvane> weak_root_;
  Theme theme_;
  std::size_t position_ = 0;
  std::size_t made_ = 0;
};

// The account rows of `root` in order.
AccountRows account_rows(const Desktop& desktop, const Corvane& root, ui::WeakEntity<Corvane> weak_root,
                         const Theme& theme);

// A notification's action arrives outside any view: the active root of the main window's Desktop
// gets it; after the window closed it is dropped.
void route_notification_action(ui::App& app, ui::WindowHandle window, const ui::WeakEntity<Desktop>& desktop,
                               const platform::NotificationActivation& activation);

// Opens the stored update offer's page, only under the base URL; false when there is none to open.
bool open_update(const Desktop& desktop, ui::App& app);

}  // namespace desktop
