/*
 * Keeps one root state per account and swaps which of them fills the main window, saving the
 * sign-ins without holding up the UI thread. Roots emit events, on_root_event answers by parking,
 * resuming or replacing the active root, and finish then settles selection, focus and
 * subscriptions. Changes to the sign-ins are noted in a wrapper around the credential store,
 * written by spawned tasks, and their outcomes reach the banner in the order asked. A root whose
 * account is to be kept must be parked before it is replaced, and the new one assigned before
 * finish runs.
 */
#include "desktop.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/methods.h"
#include "api/utf8.h"
#include "api/http.h"
#include "controls.h"
#include "icons.h"
#include "input.h"
#include "markdown.h"
#include "ui/div.h"
#include "ui/elements.h"
#include "ui/open_url.h"
#include "zoom.h"

namespace {

// The credential store as the accounts see it. A write or removal is only noted here, to be done
// off the UI thread, where a keyring prompt may keep it for as long as the user takes; a read while
// a change of that entry is pending answers with that change, so it never sees a list older than
// one already asked to be stored. The writes hold one lock, each in its turn, and one noted before
// a write already done is skipped: it would put the older list back.
class DeferredStore final : public platform::CredentialStore {
 public:
  using Entry = std::pair<std::string, std::string>;  // service, user
  // Orders start at 1, since note increments before use, so the first change passes the check
  // against `written`, which starts at 0.
  struct Change {
    std::uint64_t order = 0;
    Entry entry;
    std::optional<std::string> secret;  // none: remove
  };
  // Held by shared_ptr because a background task may still be using it after the call that spawned
  // it has returned. The two locks are never held together, so a read that looks for a pending
  // change doesn't wait behind a keyring prompt.
  struct Shared {
    std::mutex writing;       // held through each write
    std::uint64_t written = 0;  // the latest change written, under `writing`
    std::mutex pending_lock;  // never held through a write
    std::map<Entry, Change> pending;  // the latest change of each entry not yet done
  };

  explicit DeferredStore(std::shared_ptr<platform::CredentialStore> store) : store_(std::move(store)) {}

  // The pending lock is released before the wrapped store is asked. That leaves no gap, because
  // perform erases a pending change only after its write has ended.
  corvane::Result<std::string, platform::CredentialError> read(const std::string& service,
                                                               const std::string& user) override {
    {
      std::lock_guard hold(shared_->pending_lock);
      if (auto it = shared_->pending.find({service, user}); it != shared_->pending.end()) {
        // A pending removal has no secret and must answer NotFound here; passing it on to the
        // store could bring back the entry that is about to go.
        if (it->second.secret) return *it->second.secret;
        return corvane::err(platform::CredentialError{platform::CredentialError::Kind::NotFound, "no such credential"});
      }
    }
    return store_->read(service, user);
  }
  corvane::Result<void, platform::CredentialError> write(const std::string& service, const std::string& user,
                                                         const std::string& secret) override {
    // Success here means only that the change was noted. Whether the store took it is known later,
    // from what perform returns.
    note({service, user}, secret);
    return {};
  }
  corvane::Result<void, platform::CredentialError> remove(const std::string& service, const std::string& user) override {
    note({service, user}, std::nullopt);
    return {};
  }

  // The changes noted since the last call.
  std::vector<Change> take() { return std::exchange(noted_, {}); }

  // Runs on a background thread: true when the store took the change (or a later one was
  // written already).
  static bool perform(const std::shared_ptr<platform::CredentialStore>& store, const std::shared_ptr<Shared>& shared,
                      const Change& change) {
    bool stored = true;
    {
      // Held across the store call, so that checking the order and writing are one step and two
      // tasks can't interleave.
      std::lock_guard hold(shared->writing);
      // Tasks may get here out of order. If change 2 runs first, `written` becomes 2, and change 1
      // then fails 1 > 2, leaves the store alone and reports true, so no failure is shown for it.
      if (change.order > shared->written) {
        shared->written = change.order;
        const auto& [service, user] = change.entry;
        if (change.secret) {
          stored = static_cast<bool>(store->write(service, user, *change.secret));
        } else {
          auto r = store->remove(service, user);
          // Removing an entry that isn't there counts as stored, since the wanted state is already
          // reached.
          stored = r || r.error().not_found();
        }
      }
    }
    // The order is compared because a newer change of the same entry may have been noted during
    // the write. If change 3 finishes while 4 is pending, 4 stays and goes on answering reads. A
    // failed change is erased too, after which reads show what the store really holds.
    std::lock_guard hold(shared->pending_lock);
    if (auto it = shared->pending.find(change.entry); it != shared->pending.end() && it->second.order == change.order) {
      shared->pending.erase(it);
    }
    return stored;
  }
  const std::shared_ptr<platform::CredentialStore>& store() const { return store_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  void note(Entry entry, std::optional<std::string> secret) {
    // The change goes to two places: the pending map keeps just the latest one of each entry for
    // reads, while the noted list keeps each one until take hands it over for writing.
    Change change{++order_, std::move(entry), std::move(secret)};
    {
      std::lock_guard hold(shared_->pending_lock);
      shared_->pending.insert_or_assign(change.entry, change);
    }
    noted_.push_back(std::move(change));
  }

  std::shared_ptr<platform::CredentialStore> store_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // This list and the counter below are not covered by a lock, so note and take have to be called
  // from one thread.
  std::vector<Change> noted_;
  std::uint64_t order_ = 0;
};

// One for each store the app was given, kept for the whole run: a Desktop made later reads what an
// earlier one stored, and the accounts of a Desktop never outlive the wrapper they point to.
struct DeferredStoreGlobal {
  std::vector<std::shared_ptr<DeferredStore>> stores;
};

// Finds the wrapper of the app's current store, first installing the system's store if none was
// given. Later calls must get the same wrapper, as it holds the pending changes and the order
// counter.
DeferredStore& credential_store(ui::App& app) {
  if (!app.has_global<CredentialStoreGlobal>() || !app.global<CredentialStoreGlobal>().store) {
    app.set_global(CredentialStoreGlobal{std::shared_ptr<platform::CredentialStore>(platform::system_credential_store())});
  }
  const auto& store = app.global<CredentialStoreGlobal>().store;
  if (!app.has_global<DeferredStoreGlobal>()) app.set_global(DeferredStoreGlobal{});
  auto& stores = app.global<DeferredStoreGlobal>().stores;
  for (const auto& deferred : stores) {
    // Wrappers are matched by the identity of the store they wrap. The vector holds pointers, so a
    // returned reference stays good when the vector grows.
    if (deferred->store() == store) return *deferred;
  }
  return *stores.emplace_back(std::make_shared<DeferredStore>(store));
}

// The did alone is not enough: a root may have a client for this account while its session is
// still starting, and such a root doesn't count as showing the account.
bool is_ready_with(const Corvane& root, const std::string& did) {
  return root.session_ready && root.client && root.client->login().did == did;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

std::string desktop::base_url_from_environment() {
  // An unset variable and one that isn't valid UTF-8 both give the default. The trimming below
  // applies to the default as well.
  const char* v = std::getenv("CORVANE_URL");
  const std::string url = (v && api::is_valid_utf8(v)) ? std::string(v) : std::string(kDefaultBaseUrl);
  return trim_trailing_slashes(url);
}

// Works in two steps: the first builds the Desktop with its sign-ins and window handle, the second
// creates the root, which needs both of them in place.
ui::Entity<Desktop> Desktop::create(ui::Window& window, ui::App& app) {
  const std::string base = desktop::base_url_from_environment();
  auto& store = credential_store(app);
  auto entity = app.make<Desktop>([&](Cx& cx) {
    Desktop d;
    d.base_url = base;
    d.accounts = Accounts::load(store, base);
    if (auto h = app.extension<ui::Windows>().handle_of(window)) d.window_ = *h;
    // The handle is weak because the Desktop itself owns this subscription; a strong one would
    // keep the Desktop alive through its own member.
    d.focus_lost_ = window.on_focus_lost([weak = cx.weak_entity()](ui::Window&, ui::App& app) {
      if (auto s = weak.upgrade()) app.update(*s, [](Desktop& d, Cx& cx) { d.focus_active_root(cx); });
    });
    return d;
  });
  app.update(entity, [&](Desktop& d, Cx& cx) {
    // The root has to exist before a session starts, since start_account_session works on
    // `active`. Without a saved account to start on, this root simply stays without a client.
    d.active = d.create_root(base, cx);
    if (auto start = d.accounts.start_account()) d.start_account_session(*start, cx);
    markdown::selection(cx).clear();
    d.focus_active_root(cx);
  });
  return entity;
}

// Makes a root with no client and listens to its events, but leaves `active` alone; the caller
// assigns it.
ui::Entity<Corvane> Desktop::create_root(const std::string& url, Cx& cx) {
  auto root = Corvane::create(window_, cx);
  cx.update(root, [&](Corvane& r, Corvane::Cx&) {
    r.base_url = url;
    // A weak link back, as the Desktop owns its roots and a strong one would form a cycle.
    r.desktop_link = cx.weak_entity();
    r.accounts_from_environment = accounts.source == AccountSource::Environment;
  });
  // Filed under the root's id, so that finish can find and drop the subscriptions of roots no
  // longer in use.
  root_events_[root.id()] = cx.subscribe(root, [](Desktop& d, const ui::Entity<Corvane>& emitter,
                                                   const DesktopEvent& event, Cx& cx) {
    d.on_root_event(emitter, event, cx);
  });
  return root;
}

// ---- parking and the events -----------------------------------------------------------------

void Desktop::park_active(Cx& cx) {
  // Stays empty unless the root has a ready session. In that case nothing is parked,
  // `previous_did` is cleared, and the root goes away once the caller replaces `active`. Until
  // then `active` still points to the root just parked.
  std::optional<std::string> did;
  cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) {
    // Done before the readiness check, so a sign-in under way is given up even when there is no
    // session to park.
    r.sign_in_task = ui::Task<void>();
    if (!r.session_ready || !r.client) return;
    r.suspend(rcx);
    if (r.second_pane) rcx.update(*r.second_pane, [](Corvane& p, Corvane::Cx& pcx) { p.suspend(pcx); });
    did = r.client->login().did;
  });
  previous_did = did;
  if (did) parked.insert_or_assign(*did, active);
}

// A did alone doesn't identify a usable sign-in: the login must also pass the accounts' own match,
// so one saved for another service is not returned.
std::optional<api::Login> Desktop::find_login(const std::string& did) const {
  for (const auto& l : accounts.logins) {
    if (accounts.matches(l) && l.did == did) return l;
  }
  return std::nullopt;
}

// The last step of each change of the active root. It must run after `active` is assigned: a new
// root that is neither active nor parked would lose its subscription here, and its events with it.
void Desktop::finish(Cx& cx) {
  markdown::selection(cx).clear();
  focus_active_root(cx);
  std::erase_if(root_events_, [&](const auto& entry) {
    if (entry.first == active.id()) return false;
    for (const auto& [did, root] : parked) {
      if (root.id() == entry.first) return false;
    }
    return true;
  });
  cx.notify();
}

// A sign-out is taken from the active root or a parked one, as a suspended account can be signed
// out too. The other events count only when they come from the active root.
void Desktop::on_root_event(const ui::Entity<Corvane>& emitter, const DesktopEvent& event, Cx& cx) {
  const bool from_active = emitter.id() == active.id();
  if (const auto* out = std::get_if<DesktopEvent::SignedOut>(&event.value)) {
    auto it = parked.find(out->login.did);
    // The ids are compared because another root may by now be parked under the same did; an event
    // from a discarded root must not sign that one out.
    const bool from_parked = it != parked.end() && it->second.id() == emitter.id();
    if (!from_active && !from_parked) return;
    // An expiry keeps the account's unsent messages; a sign-out the user chose drops them.
    if (out->unsent) {
      unsent[{out->login.url, out->login.did}] = out->unsent;
    } else {
      unsent.erase({out->login.url, out->login.did});
    }
    if (it != parked.end()) parked.erase(it);
    avatars.erase(out->login.did);
    // A false result with the list unchanged, say 2 before and 2 after, passes as accepted because
    // nothing was taken out. Only a list that shrank, from 2 to 1, together with a false result
    // shows the removal notice.
    const std::size_t before = accounts.logins.size();
    const bool removed = accounts.remove_where(out->login);
    write_accounts(removed || accounts.logins.size() == before, kRemoveFailedNotice, cx);
    if (from_active) {
      SignInState taken;
      // The sign-in state is taken out before `active` is replaced and handed to the new root, so
      // what it held survives the change of root.
      cx.update(active, [&](Corvane& r, Corvane::Cx&) { taken = std::exchange(r.sign_in, SignInState{}); });
      active = create_root(base_url, cx);
      cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) {
        r.sign_in = std::move(taken);
        rcx.notify();
      });
      finish(cx);
    } else {
      cx.notify();
    }
    return;
  }
  if (!from_active) return;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, DesktopEvent::AddAccount>) {
          // Accounts that come from the environment are fixed for the run, so none can be added.
          if (accounts.source == AccountSource::Environment) return;
          park_active(cx);
          active = create_root(base_url, cx);
          cx.update(active, [](Corvane& r, Corvane::Cx& rcx) { r.start_sign_in(rcx); });
          finish(cx);
        } else if constexpr (std::is_same_v<E, DesktopEvent::Leave>) {
          // Leaving makes sense only from a root without a session, such as one opened for a
          // sign-in.
          if (cx.read(active).session_ready) return;
          std::optional<api::Login> back;
          // Must be read before park_active, which overwrites `previous_did`, here with none
          // because the root being left has no ready session. If that account is no longer parked
          // or saved, an empty root takes its place.
          if (previous_did && parked.count(*previous_did)) back = find_login(*previous_did);
          park_active(cx);
          if (back) {
            auto node = parked.extract(back->did);
            active = std::move(node.mapped());
            resume_account(*back, cx);
          } else {
            active = create_root(base_url, cx);
          }
          finish(cx);
        } else if constexpr (std::is_same_v<E, DesktopEvent::Switch>) {
          // Both checks come before parking, so an unknown account, or the one already shown,
          // leaves everything as it was.
          auto login = find_login(e.did);
          if (!login) return;
          if (is_ready_with(cx.read(active), e.did)) return;
          park_active(cx);
          // An account used earlier in this run gets its suspended root back with its data. It
          // leaves the parked map, so that a root is not both active and parked.
          if (auto it = parked.find(e.did); it != parked.end()) {
            active = it->second;
            parked.erase(it);
            resume_account(*login, cx);
          } else {
            // `previous_did` stays set on this path, unlike in resume_account, so a Leave before
            // the new session is ready can still return to the account just parked.
            active = create_root(base_url, cx);
            start_account_session(*login, cx);
          }
          finish(cx);
        } else if constexpr (std::is_same_v<E, DesktopEvent::SignedIn>) {
          const auto& root = cx.read(active);
          if (!root.client) return;
          // Works on copies, because `active` may be replaced below. The did comes from the
          // confirmed session, and so does the handle unless it is empty, in which case the known
          // one is kept.
          api::Client changed = *root.client;
          api::Login login = changed.login();
          login.did = e.session.did;
          if (!e.session.handle.empty()) login.handle = e.session.handle;
          // Someone may add an account and sign in as one that is already parked. Its old root
          // then returns with the new login, and the root used for the sign-in is dropped.
          if (auto it = parked.find(login.did); it != parked.end()) {
            active = it->second;
            parked.erase(it);
            resume_account(login, cx);
          } else {
            remember_login(login, cx);
            // The client is rebuilt from the corrected login, so the root and the saved entry
            // agree on did and handle.
            api::Client confirmed(login);
            cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) {
              r.apply_confirmed_session(std::move(confirmed), e.session, rcx);
            });
          }
          // Another account's sign-in drops what expired sign-ins left; the same account's takes it.
          auto kept = unsent.find({login.url, login.did});
          // The pointer is copied out first, since clearing the map would otherwise destroy the
          // messages about to be restored.
          std::shared_ptr<UnsentMessages> back = kept != unsent.end() ? kept->second : nullptr;
          unsent.clear();
          if (back) cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) { r.restore_unsent(std::move(*back), rcx); });
          check_for_update(cx);
          load_avatars(cx);
          finish(cx);
        }
      },
      event.value);
}

// Expects `active` to be this account's root already. The login is saved again because it may be
// newer than the stored one, as after a repeated sign-in.
void Desktop::resume_account(const api::Login& login, Cx& cx) {
  previous_did.reset();
  write_accounts(accounts.upsert(login), kSaveFailedNotice, cx);
  cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) { r.resume_with_login(login, rcx); });
}

void Desktop::start_account_session(const api::Login& login, Cx& cx) {
  cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) {
    // The client is set first, as the session is started with it. Nothing is saved here; that
    // waits for the SignedIn event.
    r.client = api::Client(login);
    r.start_session(rcx);
  });
}

void Desktop::remember_login(const api::Login& login, Cx& cx) {
  previous_did.reset();
  write_accounts(accounts.upsert(login), kSaveFailedNotice, cx);
}

// `failure` is kept as a bare pointer until the write has ended, so it must be text that lives for
// the whole run, like the two notice constants.
void Desktop::write_accounts(bool accepted, const char* failure, Cx& cx) {
  if (!accepted) {
    // No notify here: the event branches that lead to this point end in finish or in a notify of
    // their own.
    notice_ = failure;
    return;
  }
  auto& deferred = credential_store(cx.app());
  for (auto& change : deferred.take()) {
    // This number counts the writes of this Desktop and is separate from the change's own order,
    // which belongs to the store's wrapper.
    const std::uint64_t order = ++account_writes_;
    cx.spawn([store = deferred.store(), shared = deferred.shared(),
              change = std::move(change)] { return DeferredStore::perform(store, shared, change); },
             [order, failure](Desktop& d, bool stored, Cx& cx) {
               d.apply_account_write(order, stored ? nullptr : failure, cx);
             })
        .detach();
  }
}

void Desktop::apply_account_write(std::uint64_t order, const char* failure, Cx& cx) {
  // Outcomes may come back in any order and wait here for their turn. If write 2 fails before
  // write 1 is back, its text is held; when 1 arrives, both are applied, the counter goes from 0
  // to 2 and the notice shows. A success doesn't clear a notice, and of several failures the
  // latest stays.
  account_outcomes_[order] = failure;
  bool shown = false;
  for (auto it = account_outcomes_.begin(); it != account_outcomes_.end() && it->first == account_applied_ + 1;
       it = account_outcomes_.erase(it)) {
    ++account_applied_;
    if (it->second) {
      notice_ = it->second;
      shown = true;
    }
  }
  if (shown) cx.notify();
}

void Desktop::focus_active_root(Cx& cx) {
  ui::Window* window = window_.get(cx);
  if (!window) return;
  const auto& root = cx.read(active);
  // The composer takes the focus only on the pages listed here, with a ready session; otherwise
  // the root's own handle does, so key presses still reach the view.
  const bool composing = root.page == Page::Home || root.page == Page::Conversation;
  if (root.session_ready && composing && root.composer) {
    window->focus(cx.read(root.composer).focus_handle());
  } else {
    window->focus(root.focus_handle);
  }
}

// ---- the update check -----------------------------------------------------------------------

void Desktop::check_for_update(Cx& cx) {
  cx.spawn([base = base_url] { return api::check_update(base); },
           [](Desktop& d, api::Call<std::optional<api::Update>> result, Cx& cx) {
             if (!result) return;  // a failed check keeps what was offered
             // A check that succeeds but finds no update passes none on, which withdraws an
             // earlier offer.
             d.apply_update(std::move(*result), cx);
           })
      .detach();
}

void Desktop::apply_update(std::optional<api::Update> offer, Cx& cx) {
  update = std::move(offer);
  // The root is an entity of its own, so it is told to redraw separately from the Desktop.
  cx.update(active, [](Corvane&, Corvane::Cx& rcx) { rcx.notify(); });
  cx.notify();
}

// ---- avatars --------------------------------------------------------------------------------

std::string desktop::avatar_url(const std::string& base, const std::string& did) {
  static const char* hex = "0123456789ABCDEF";
  std::string segment;
  // Goes byte by byte, unsigned so that bytes above 127 give valid indexes into the hex digits. A
  // slash, 0x2F, becomes %2F from 2 and 15, and so can't split the segment; a two-byte letter
  // becomes two escapes.
  for (unsigned char c : did) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == ':' || c == '@';
    if (keep) {
      segment += static_cast<char>(c);
    } else {
      segment += '%';
      segment += hex[c >> 4];
      segment += hex[c & 15];
    }
  }
  return base + "/avatar/" + segment;
}

void Desktop::load_avatars(Cx& cx) {
  for (const auto& l : accounts.logins) {
    if (!accounts.matches(l) || l.did.empty() || avatars.count(l.did)) continue;
    // The null entry marks the picture as requested, so a later call doesn't fetch it twice. It
    // also stays after a failed download, which is therefore not retried unless the account signs
    // out and its entry is erased.
    avatars[l.did] = nullptr;
    cx.spawn([url = desktop::avatar_url(base_url, l.did)] { return pictures::download_image(url); },
             [did = l.did](Desktop& d, pictures::Picture picture, Cx& cx) {
               d.apply_avatar(did, std::move(picture), cx);
             })
        .detach();
  }
}

void Desktop::apply_avatar(const std::string& did, pictures::Picture picture, Cx& cx) {
  auto it = avatars.find(did);
  if (it == avatars.end()) return;  // signed out meanwhile
  // Without a picture the entry stays null, and account_avatar goes on showing the letter.
  if (!picture) return;
  it->second = std::move(picture);
  cx.update(active, [](Corvane&, Corvane::Cx& rcx) { rcx.notify(); });
}

std::string desktop::avatar_letter(const std::string& handle) {
  if (handle.empty()) return "A";
  char32_t cp = 0;
  // Gives the length in bytes of the first character, so a multi-byte letter is not cut. For
  // "élan" it is 2 and the result is "É". Upper-casing can also lengthen the text: "ß" gives "SS".
  const std::size_t n = api::decode_utf8(handle, 0, cp);
  const QString first = QString::fromUtf8(handle.data(), static_cast<qsizetype>(n));
  return first.toUpper().toStdString();
}

ui::AnyElement desktop::account_avatar(const Desktop& d, const api::Login& login, float size, const Theme& theme) {
  const ui::Pixels side = zoom::scale(size);
  auto box = ui::div()
                 .w(side)
                 .h(side)
                 .flex_none()
                 .rounded_full()
                 .overflow_hidden()
                 .bg(theme.overlay);
  auto it = d.avatars.find(login.did);
  // A null entry means no picture yet or a failed download, and is treated like a missing one.
  if (it != d.avatars.end() && it->second) {
    return std::move(box).child(ui::img(it->second).w(ui::Length::relative(1)).h(ui::Length::relative(1)).rounded_full().cover());
  }
  return std::move(box)
      .flex()
      .items_center()
      .justify_center()
      .text_size(zoom::scale(12))
      .text_color(theme.text_muted)
      .child(ui::text(avatar_letter(login.handle)));
}

// Each call goes on from where the last one stopped and returns one row, passing over sign-ins
// that don't qualify. The object refers to the Desktop and the root without owning them, so it
// must not outlive either.
std::optional<ui::AnyElement> desktop::AccountRows::next() {
  const auto& logins = desktop_.accounts.logins;
  while (position_ < logins.size()) {
    const api::Login& l = logins[position_++];
    if (!desktop_.accounts.matches(l) || l.did.empty()) continue;
    // Counts the rows made, not the logins passed. With three logins of which the second is
    // skipped, the ids are 0 and 1, without a gap.
    const std::size_t index = made_++;
    const bool is_active = is_ready_with(root_, l.did);
    std::string name = l.handle.empty() ? std::string("Account") : l.handle;
    auto row = ui::div()
                   .id(ui::ElementId("account-row", index))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(zoom::scale(12))
                   .h(zoom::scale(40))
                   .pl(zoom::scale(12))
                   .pr(zoom::scale(12))
                   .rounded(zoom::scale(12))
                   .text_size(zoom::scale(14))
                   .text_color(theme_.text)
                   .child(account_avatar(desktop_, l, 24, theme_))
                   .child(ui::div().flex_1().min_w(0).overflow_hidden().whitespace_nowrap().child(ui::text(name)));
    // The account on show gets a mark and no click handler. One whose session isn't ready yet
    // still counts as another account here and can be clicked.
    if (is_active) {
      row = std::move(row).child(
          ui::svg("copied.svg").size(zoom::scale(16)).flex_none().color(theme_.text));
    } else {
      // The handlers below run after this call has returned, so they hold copies of the colour and
      // the did and a weak handle to the root, not references into the list.
      const ui::Rgba hover = theme_.overlay;
      row = std::move(row)
                .cursor_pointer()
                .hover([hover](ui::Style& s) { s.background = hover; })
                .on_click([weak = weak_root_, did = l.did](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                  if (auto r = weak.upgrade()) {
                    app.update(*r, [&](Corvane&, Corvane::Cx& cx) { cx.emit(DesktopEvent{DesktopEvent::Switch{did}}); });
                  }
                });
    }
    return ui::AnyElement(std::move(row));
  }
  return std::nullopt;
}

desktop::AccountRows desktop::account_rows(const Desktop& d, const Corvane& root, ui::WeakEntity<Corvane> weak_root,
                                           const Theme& theme) {
  return AccountRows(d, root, std::move(weak_root), theme);
}

// ---- notifications and Quick Ask ------------------------------------------------------------

void desktop::route_notification_action(ui::App& app, ui::WindowHandle window, const ui::WeakEntity<Desktop>& desktop,
                                        const platform::NotificationActivation& activation) {
  ui::Window* w = window.get(app);
  auto d = desktop.upgrade();
  if (!w || !d) return;
  // The handle is copied, so the root stays alive even if the action makes the Desktop replace its
  // active root.
  auto root = app.read(*d).active;
  app.update(root, [&](Corvane& r, Corvane::Cx& cx) { r.notification_activated(activation, *w, cx); });
}

bool desktop::open_update(const Desktop& d, ui::App& app) {
  if (!d.update) return false;
  // The service names the page; it opens only as a path under the base URL, never as another host.
  auto url = api::service_url(d.base_url, d.update->url);
  if (!url) return false;
  return static_cast<bool>(ui::open_url(app, *url));
}

void Desktop::request_quick_ask(ui::Window& window, Cx& cx) {
  // Counts each press, whatever the active root then does with it.
  ++quick_ask_requests_;
  cx.update(active, [&](Corvane& r, Corvane::Cx& rcx) { r.request_quick_ask(window, rcx); });
}

// ---- the view -------------------------------------------------------------------------------

void Desktop::set_notice(std::optional<std::string> notice, Cx& cx) {
  notice_ = std::move(notice);
  cx.notify();
}

ui::AnyElement Desktop::render(ui::Window& window, Cx& cx) {
  // Set before anything is built, so that sizes relative to the text size follow the current zoom.
  window.set_rem_size(zoom::text_size());
  const Theme theme = Theme::global(cx);
  auto root = ui::div().id("desktop").size_full().flex().flex_col().bg(theme.background).text_color(theme.text);
  if (notice_) {
    auto dismiss = controls::pill_button(controls::ButtonKind::Ghost, "dismiss-notice", "Dismiss", false, theme)
                       .on_click(cx.listener([](Desktop& d, const ui::ClickEvent&, ui::Window&, ui::App&, Cx& cx) {
                         d.dismiss_notice(cx);
                       }));
    root = std::move(root).child(ui::div()
                                     .id("notice")
                                     .flex()
                                     .flex_row()
                                     .items_center()
                                     .justify_center()
                                     .gap(zoom::scale(12))
                                     .pt(zoom::scale(24))
                                     .pr(zoom::scale(24))
                                     .pb(zoom::scale(8))
                                     .pl(zoom::scale(24))
                                     .font_family("Libre Franklin")
                                     .text_size(zoom::scale(14))
                                     .text_color(theme.accent)
                                     .child(ui::text(*notice_))
                                     .child(std::move(dismiss)));
  }
  // The active account's view, which tracks its own focus handle and its composer's.
  auto place = ui::div().id("desktop-root").flex().flex_col().flex_1().min_h(0).min_w(0);
  // The handle is still empty between the two steps of create, when the Desktop exists but its
  // first root doesn't.
  if (active.id()) place = std::move(place).child(ui::AnyView(active));
  root = std::move(root).child(std::move(place));
  return root;
}
