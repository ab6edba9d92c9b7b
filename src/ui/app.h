// App: the owner of every entity, the typed globals, the executors and the clock; Context<T>: what an
// entity's code gets while it is being updated.
//
// Threading: one thread, the UI thread (the one that made the App), owns the App and everything in
// it. Background work never touches them; it returns values that a continuation applies on the UI
// thread (`cx.spawn(work).then(weak, apply)`).
//
// Updates: `app.update(entity, f)` calls f(T&, Context<T>&) with exclusive access to the T. Updating
// or reading an entity that is already being updated is a fatal error: an update never re-enters
// its own entity; hand the work to `cx.defer` instead.
//
// Effects and their order:
// - notify(), emit() and global changes are queued, not delivered: they go out in the order they
//   were made once the outermost update has returned (the effect cycle). Several notifies of one
//   entity before its delivery are delivered once.
// - Observers and subscribers run inside updates of their own entities and may queue more effects;
//   those are delivered in the same cycle, after the ones already queued.
// - Entities whose last strong handle went are released once the queue is empty: their on_release
//   callbacks run, their subscriptions and observers go, then the value is destroyed.
// - defer(f) runs f at the end of the current effect cycle: after every effect queued so far (and
//   those they cause) has been delivered, when no update is on the stack. Deferred calls run in the
//   order they were made. A defer outside any update runs at once.
//
// Lifetimes: handlers made through a Context belong to that entity and to the entity they watch;
// they end with the Subscription, or when either entity is released. When the App is destroyed, its
// extensions go first (windows and the like), then the queued work, the globals and the entities.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "result.h"
#include "ui/clock.h"
#include "ui/entity.h"
#include "ui/executor.h"
#include "ui/task.h"

namespace ui {

class App;

namespace detail {

// The argument types of a non-generic callable, for deducing an event type from a handler.
template <class F>
struct callable_args : callable_args<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct callable_args<R (C::*)(A...) const> {
  using type = std::tuple<A...>;
};
template <class C, class R, class... A>
struct callable_args<R (C::*)(A...)> {
  using type = std::tuple<A...>;
};
template <std::size_t I, class F>
using callable_arg_t = std::decay_t<std::tuple_element_t<I, typename callable_args<std::decay_t<F>>::type>>;

struct GlobalBox {
  virtual ~GlobalBox() = default;
  bool leased = false;
};
template <class G>
struct TypedGlobal final : GlobalBox {
  explicit TypedGlobal(G v) : value(std::move(v)) {}
  G value;
};

struct ExtensionBox {
  virtual ~ExtensionBox() = default;
};
template <class X>
struct TypedExtension final : ExtensionBox {
  explicit TypedExtension(App& app) : value(app) {}
  X value;
};

[[noreturn]] void entity_fatal(const char* what, const EntityRecord& rec);
std::string type_name(const std::type_info& t);

}  // namespace detail

// A handle of the app for work that outlives the current call (long-lived closures, Qt slots): it
// tells whether the app still exists. UI thread only.
class AsyncApp {
 public:
  AsyncApp() = default;
  App* get() const { return anchor_ ? *anchor_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }

  // Updates the entity when both it and the app still exist; says whether it did.
  template <class T, class F>
  bool update(const WeakEntity<T>& weak, F&& f) const;
  // A background call; a timer on the app's clock. Both are cancelled tasks once the app is gone.
  template <class W>
  auto spawn(W&& work) const;
  // A job on the blocking-work pool (see App::blocking).
  template <class W>
  auto spawn_blocking(W&& work) const;
  Task<void> timer(Duration d) const;

 private:
  explicit AsyncApp(std::shared_ptr<App*> anchor) : anchor_(std::move(anchor)) {}
  std::shared_ptr<App*> anchor_;
  friend class App;
};

template <class T>
class Context;

class App {
 public:
  struct Options {
    std::unique_ptr<Clock> clock;        // null: the real clock
    bool qt_event_loop = true;           // off: nothing runs until someone drains the queue (TestApp)
    std::size_t background_threads = 0;  // 0: the default pool size
  };
  // The program's app: the real clock, the foreground queue on Qt's event loop (a QCoreApplication
  // must exist on this thread), the background pool.
  App() : App(Options{}) {}
  explicit App(Options options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- entities ---------------------------------------------------------------------------
  // A new entity built by build(Context<T>&) -> T; the builder may subscribe, spawn and so on.
  template <class T, class F>
    requires std::is_invocable_r_v<T, F&, Context<T>&>
  Entity<T> make(F&& build);
  // A new entity constructed from `args`.
  template <class T, class... A>
    requires(std::is_constructible_v<T, A...> && !(sizeof...(A) == 1 && (std::is_invocable_v<A&, Context<T>&> && ...)))
  Entity<T> make(A&&... args) {
    return make<T>([&](Context<T>&) { return T(std::forward<A>(args)...); });
  }

  template <class T, class F>
  decltype(auto) update(const Entity<T>& entity, F&& f);
  template <class T>
  const T& read(const Entity<T>& entity) const;
  std::size_t entity_count() const { return entities_.size(); }

  // Queues a notification of `id` (what Context::notify does), for the layer's own use.
  void notify(EntityId id);

  // ---- globals ----------------------------------------------------------------------------
  template <class G>
  void set_global(G value);
  template <class G>
  G& global();
  template <class G>
  const G& global() const;
  template <class G>
  bool has_global() const {
    return globals_.count(typeid(G)) != 0;
  }
  template <class G>
  G* try_global();
  // f(G&, App&) with exclusive access to the global; its observers run after the update.
  template <class G, class F>
  decltype(auto) update_global(F&& f);
  // f(App&) after every set_global / update_global of G.
  template <class G, class F>
  Subscription observe_global(F&& f);

  // ---- subscriptions that belong to the app itself ---------------------------------------
  // f(const Entity<U>&, const E&, App&) for every E that `emitter` emits.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F&& f);
  // f(const Entity<U>&, App&) for every notification of `observed`.
  template <class U, class F>
  Subscription observe(const Entity<U>& observed, F&& f);
  // f(EntityId, App&) for every notification delivered, after the entity's observers. For the
  // layer's windows, which redraw when an entity they drew changes.
  Subscription on_notify(std::function<void(EntityId, App&)> f);

  // See the ordering rules above.
  void defer(detail::UniqueFunction<void(App&)> f);

  // ---- executors and time -----------------------------------------------------------------
  ForegroundExecutor& foreground() { return foreground_; }
  BackgroundExecutor& background() { return *background_; }
  // Six threads for slow blocking work (picture downloads) that must not hold back service calls.
  BackgroundExecutor& blocking() { return *blocking_; }
  const Clock& clock() const { return *clock_; }
  Instant now() const { return clock_->now(); }
  // A task that finishes `d` from now on the app's clock.
  Task<void> timer(Duration d) { return foreground_.timer(d); }
  // Runs `work` on the background pool.
  template <class W>
  auto spawn(W&& work) {
    return background_->spawn(std::forward<W>(work));
  }

  AsyncApp to_async() const { return AsyncApp(anchor_); }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // ---- extensions -------------------------------------------------------------------------
  // A part of the layer that lives in its own file and belongs to the app: windows, keymap, menus,
  // clipboard. Made on first use as X(App&); destroyed, newest first, before anything else when the
  // app goes.
  template <class X>
  X& extension();

  // ---- the program ------------------------------------------------------------------------
  // Runs Qt's event loop until quit(); returns its exit code.
  int run();
  void quit();

 private:
  template <class T>
  friend class Context;
  friend void detail::last_strong_dropped(std::shared_ptr<detail::EntityRecord>);

  enum class EffectKind { Notify, Emit, GlobalChanged };
  struct Effect {
    EffectKind kind;
    EntityId entity;
    const std::type_info* type = nullptr;
    std::shared_ptr<const void> payload;
  };
  using HandlerList = std::vector<std::shared_ptr<detail::Handler>>;

  std::shared_ptr<detail::EntityRecord> new_record(const std::type_info& type);
  void begin_update() { ++depth_; }
  void end_update() {
    if (--depth_ == 0) flush_effects();
  }
  void flush_effects();
  void deliver(const Effect& e);
  void release_dropped();
  void entity_dropped(std::shared_ptr<detail::EntityRecord> rec);
  void push_effect(Effect e);
  void emit_effect(EntityId emitter, const std::type_info& type, std::shared_ptr<const void> payload);
  void global_changed(const std::type_info& type);
  void invoke_all(const HandlerList& snapshot, const void* arg, const std::type_info* event);
  Subscription add_handler(std::unordered_map<EntityId, HandlerList>& map, EntityId key,
                           std::shared_ptr<detail::Handler> h);
  Subscription add_global_handler(const std::type_info& type, std::shared_ptr<detail::Handler> h);
  void own(EntityId owner, const std::shared_ptr<detail::Handler>& h);
  void add_release_handler(EntityId id, detail::UniqueFunction<void(void*, App&)> f);
  template <class G>
  detail::TypedGlobal<G>& global_box() const;

  std::thread::id ui_thread_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Dispatcher> dispatcher_;
  ForegroundExecutor foreground_;
  std::unique_ptr<BackgroundExecutor> background_;
  std::unique_ptr<BackgroundExecutor> blocking_;
  std::shared_ptr<App*> anchor_;

  std::uint64_t next_entity_ = 0;
  std::unordered_map<EntityId, std::shared_ptr<detail::EntityRecord>> entities_;
  std::vector<std::shared_ptr<detail::EntityRecord>> pending_releases_;
  std::unordered_map<EntityId, std::vector<detail::UniqueFunction<void(void*, App&)>>> release_handlers_;

  std::unordered_map<EntityId, HandlerList> observers_;
  std::unordered_map<EntityId, HandlerList> event_handlers_;
  std::unordered_map<std::type_index, HandlerList> global_observers_;
  std::unordered_map<EntityId, std::vector<std::weak_ptr<detail::Handler>>> owned_;
  HandlerList notify_hooks_;

  std::unordered_map<std::type_index, std::unique_ptr<detail::GlobalBox>> globals_;
  std::vector<std::pair<std::type_index, std::unique_ptr<detail::ExtensionBox>>> extensions_;

  std::deque<Effect> effects_;
  std::unordered_set<EntityId> pending_notifies_;
  std::unordered_set<std::type_index> pending_globals_;
  std::vector<detail::UniqueFunction<void(App&)>> deferred_;
  int depth_ = 0;
  bool flushing_ = false;
  bool shutting_down_ = false;
};

// What an entity's code gets while the entity is being updated. Valid only during that update;
// never store it. Everything that outlives the update goes through weak handles.
template <class T>
class Context {
 public:
  Context(App& app, std::shared_ptr<detail::EntityRecord> rec) : app_(app), rec_(std::move(rec)) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  App& app() const { return app_; }
  operator App&() const { return app_; }  // NOLINT: a Context is usable wherever an App is

  EntityId entity_id() const { return rec_->id; }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(rec_); }
  // A strong handle of this entity (also while App::make builds it).
  Entity<T> entity() const {
    rec_->strong.fetch_add(1, std::memory_order_relaxed);
    return Entity<T>(rec_, AnyEntity::Adopt{});
  }

  // Observers of this entity (and the windows that drew it) hear of it after the update.
  void notify() { app_.notify(rec_->id); }

  // Subscribers get the event after the update.
  template <class E>
  void emit(E event) {
    app_.emit_effect(rec_->id, typeid(E), std::make_shared<const E>(std::move(event)));
  }

  // f(T&, const Entity<U>&, const E&, Context<T>&) for every E that `emitter` emits. E is deduced
  // from f's third parameter unless given.
  template <class E = void, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F&& f) {
    using Event = std::conditional_t<std::is_void_v<E>, detail::callable_arg_t<2, F>, E>;
    auto h = std::make_shared<detail::HandlerImpl<Fn>>(
        [self = weak_entity(), source = emitter.downgrade(), fn = std::forward<F>(f)](App& app, const void* ev) mutable {
          auto s = self.upgrade();
          auto src = source.upgrade();
          if (!s || !src) return;
          app.update(*s, [&](T& t, Context<T>& cx) { fn(t, *src, *static_cast<const Event*>(ev), cx); });
        });
    h->owner = rec_->id;
    h->event = &typeid(Event);
    return app_.add_handler(app_.event_handlers_, emitter.id(), std::move(h));
  }

  // f(T&, const Entity<U>&, Context<T>&) after every notification of `observed`.
  template <class U, class F>
  Subscription observe(const Entity<U>& observed, F&& f) {
    auto h = std::make_shared<detail::HandlerImpl<Fn>>(
        [self = weak_entity(), source = observed.downgrade(), fn = std::forward<F>(f)](App& app, const void*) mutable {
          auto s = self.upgrade();
          auto src = source.upgrade();
          if (!s || !src) return;
          app.update(*s, [&](T& t, Context<T>& cx) { fn(t, *src, cx); });
        });
    h->owner = rec_->id;
    return app_.add_handler(app_.observers_, observed.id(), std::move(h));
  }

  // f(T&, Context<T>&) after every change of the global G.
  template <class G, class F>
  Subscription observe_global(F&& f) {
    auto h = std::make_shared<detail::HandlerImpl<Fn>>(
        [self = weak_entity(), fn = std::forward<F>(f)](App& app, const void*) mutable {
          if (auto s = self.upgrade()) app.update(*s, [&](T& t, Context<T>& cx) { fn(t, cx); });
        });
    h->owner = rec_->id;
    return app_.add_global_handler(typeid(G), std::move(h));
  }

  // f(T&, App&) when this entity is released, before the T is destroyed.
  template <class F>
  void on_release(F&& f) {
    app_.add_release_handler(rec_->id, [fn = std::forward<F>(f)](void* value, App& app) mutable {
      fn(*static_cast<T*>(value), app);
    });
  }

  // f(T&, Context<T>&) at the end of the effect cycle, when this entity still exists.
  template <class F>
  void defer(F&& f) {
    app_.defer([self = weak_entity(), fn = std::forward<F>(f)](App& app) mutable {
      if (auto s = self.upgrade()) app.update(*s, [&](T& t, Context<T>& cx) { fn(t, cx); });
    });
  }

  // Runs `work` on the background pool: Task<R> for R = work().
  template <class W>
  auto spawn(W&& work) {
    return app_.background().spawn(std::forward<W>(work));
  }
  // Runs `work` on the background pool, then apply(T&, R, Context<T>&) on the UI thread while this
  // entity exists.
  template <class W, class A>
  Task<void> spawn(W&& work, A&& apply) {
    return spawn(std::forward<W>(work)).then(weak_entity(), std::forward<A>(apply));
  }
  // f(T&, Context<T>&) `d` from now on the app's clock, while this entity exists.
  template <class F>
  Task<void> after(Duration d, F&& f) {
    return app_.timer(d).then(weak_entity(), std::forward<F>(f));
  }
  Task<void> timer(Duration d) { return app_.timer(d); }

  // A callable for event handlers outside the entity (element listeners, Qt slots): called with
  // (args...), it runs f(T&, args..., Context<T>&) in an update of this entity while it exists.
  template <class F>
  auto listener(F&& f) const {
    return [self = weak_entity(), fn = std::forward<F>(f)](auto&&... args) mutable {
      if (auto s = self.upgrade()) {
        s->app().update(*s, [&](T& t, Context<T>& cx) { fn(t, args..., cx); });
      }
    };
  }

  // What the app offers, for convenience.
  template <class U, class F>
  decltype(auto) update(const Entity<U>& e, F&& f) {
    return app_.update(e, std::forward<F>(f));
  }
  template <class U>
  const U& read(const Entity<U>& e) const {
    return app_.read(e);
  }
  template <class U, class... A>
  Entity<U> make(A&&... args) {
    return app_.template make<U>(std::forward<A>(args)...);
  }
  template <class G>
  G& global() {
    return app_.global<G>();
  }
  template <class G>
  bool has_global() const {
    return app_.has_global<G>();
  }
  template <class G>
  void set_global(G value) {
    app_.set_global<G>(std::move(value));
  }
  template <class G, class F>
  decltype(auto) update_global(F&& f) {
    return app_.update_global<G>(std::forward<F>(f));
  }
  const Clock& clock() const { return app_.clock(); }
  Instant now() const { return app_.now(); }
  AsyncApp to_async() const { return app_.to_async(); }
  ForegroundExecutor& foreground() { return app_.foreground(); }
  BackgroundExecutor& background() { return app_.background(); }

 private:
  using Fn = detail::UniqueFunction<void(App&, const void*)>;

  App& app_;
  std::shared_ptr<detail::EntityRecord> rec_;
};

// ---- App templates ----------------------------------------------------------------------------

template <class T, class F>
  requires std::is_invocable_r_v<T, F&, Context<T>&>
Entity<T> App::make(F&& build) {
  auto rec = new_record(typeid(T));
  Entity<T> handle(rec, AnyEntity::Adopt{});
  rec->leased = true;
  begin_update();
  {
    Context<T> cx(*this, rec);
    rec->box = std::make_unique<detail::TypedBox<T>>(detail::BuildTag{}, [&]() -> T { return build(cx); });
  }
  rec->leased = false;
  end_update();
  return handle;
}

template <class T, class F>
decltype(auto) App::update(const Entity<T>& entity, F&& f) {
  auto rec = entity.record();  // a copy: the caller's handle may go during the update
  if (!rec) corvane::fatal("ui: update of an empty entity handle");
  if (rec->app != this) detail::entity_fatal("updated through an app that does not own it", *rec);
  if (rec->leased) detail::entity_fatal("is already being updated; an update may not re-enter its own entity", *rec);
  if (!rec->box) detail::entity_fatal("was updated after its release", *rec);
  rec->leased = true;
  begin_update();
  struct Done {
    App& app;
    detail::EntityRecord& rec;
    ~Done() {
      rec.leased = false;
      app.end_update();
    }
  } done{*this, *rec};
  Context<T> cx(*this, rec);
  return f(static_cast<detail::TypedBox<T>&>(*rec->box).value, cx);
}

template <class T>
const T& App::read(const Entity<T>& entity) const {
  const auto& rec = entity.record();
  if (!rec) corvane::fatal("ui: read of an empty entity handle");
  if (rec->app != this) detail::entity_fatal("read through an app that does not own it", *rec);
  if (rec->leased) detail::entity_fatal("was read while it is being updated", *rec);
  if (!rec->box) detail::entity_fatal("was read after its release", *rec);
  return static_cast<const detail::TypedBox<T>&>(*rec->box).value;
}

template <class G>
detail::TypedGlobal<G>& App::global_box() const {
  auto it = globals_.find(typeid(G));
  if (it == globals_.end()) {
    std::string msg = "ui: no global of type " + detail::type_name(typeid(G));
    corvane::fatal(msg.c_str());
  }
  if (it->second->leased) {
    std::string msg = "ui: the global " + detail::type_name(typeid(G)) + " is being updated";
    corvane::fatal(msg.c_str());
  }
  return static_cast<detail::TypedGlobal<G>&>(*it->second);
}

template <class G>
void App::set_global(G value) {
  auto it = globals_.find(typeid(G));
  if (it == globals_.end()) {
    globals_.emplace(typeid(G), std::make_unique<detail::TypedGlobal<G>>(std::move(value)));
  } else {
    global_box<G>();  // fatal while it is being updated
    auto old = std::exchange(it->second, std::make_unique<detail::TypedGlobal<G>>(std::move(value)));
  }
  global_changed(typeid(G));
}

template <class G>
G& App::global() {
  return global_box<G>().value;
}
template <class G>
const G& App::global() const {
  return global_box<G>().value;
}
template <class G>
G* App::try_global() {
  auto it = globals_.find(typeid(G));
  if (it == globals_.end()) return nullptr;
  return &global_box<G>().value;
}

template <class G, class F>
decltype(auto) App::update_global(F&& f) {
  auto& box = global_box<G>();
  box.leased = true;
  begin_update();
  struct Done {
    App& app;
    detail::GlobalBox& box;
    ~Done() {
      box.leased = false;
      app.global_changed(typeid(G));
      app.end_update();
    }
  } done{*this, box};
  return f(box.value, *this);
}

template <class G, class F>
Subscription App::observe_global(F&& f) {
  using Fn = detail::UniqueFunction<void(App&, const void*)>;
  auto h = std::make_shared<detail::HandlerImpl<Fn>>(
      [fn = std::forward<F>(f)](App& app, const void*) mutable { fn(app); });
  return add_global_handler(typeid(G), std::move(h));
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& emitter, F&& f) {
  using Fn = detail::UniqueFunction<void(App&, const void*)>;
  auto h = std::make_shared<detail::HandlerImpl<Fn>>(
      [source = emitter.downgrade(), fn = std::forward<F>(f)](App& app, const void* ev) mutable {
        if (auto src = source.upgrade()) fn(*src, *static_cast<const E*>(ev), app);
      });
  h->event = &typeid(E);
  return add_handler(event_handlers_, emitter.id(), std::move(h));
}

template <class U, class F>
Subscription App::observe(const Entity<U>& observed, F&& f) {
  using Fn = detail::UniqueFunction<void(App&, const void*)>;
  auto h = std::make_shared<detail::HandlerImpl<Fn>>(
      [source = observed.downgrade(), fn = std::forward<F>(f)](App& app, const void*) mutable {
        if (auto src = source.upgrade()) fn(*src, app);
      });
  return add_handler(observers_, observed.id(), std::move(h));
}

template <class X>
X& App::extension() {
  for (auto& [type, box] : extensions_) {
    if (type == std::type_index(typeid(X))) return static_cast<detail::TypedExtension<X>&>(*box).value;
  }
  auto box = std::make_unique<detail::TypedExtension<X>>(*this);
  X& x = box->value;
  extensions_.emplace_back(typeid(X), std::move(box));
  return x;
}

// ---- handles ----------------------------------------------------------------------------------

inline App& AnyEntity::app() const {
  if (!rec_ || !rec_->app) corvane::fatal("ui: entity handle used after its app is gone");
  return *rec_->app;
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  return app.update(*this, std::forward<F>(f));
}
template <class T>
const T& Entity<T>::read(const App& app) const {
  return app.read(*this);
}

template <class T>
template <class F>
bool WeakEntity<T>::update(App& app, F&& f) const {
  auto strong = upgrade();
  if (!strong) return false;
  app.update(*strong, std::forward<F>(f));
  return true;
}

template <class T, class F>
bool AsyncApp::update(const WeakEntity<T>& weak, F&& f) const {
  App* app = get();
  if (!app) return false;
  return weak.update(*app, std::forward<F>(f));
}

template <class W>
auto AsyncApp::spawn(W&& work) const {
  using R = std::invoke_result_t<std::decay_t<W>&>;
  if (App* app = get()) return app->background().spawn(std::forward<W>(work));
  auto dead = std::make_shared<detail::TaskState<R>>();
  dead->cancel();
  return Task<R>(std::move(dead));
}

template <class W>
auto AsyncApp::spawn_blocking(W&& work) const {
  using R = std::invoke_result_t<std::decay_t<W>&>;
  if (App* app = get()) return app->blocking().spawn(std::forward<W>(work));
  auto dead = std::make_shared<detail::TaskState<R>>();
  dead->cancel();
  return Task<R>(std::move(dead));
}

inline Task<void> AsyncApp::timer(Duration d) const {
  if (App* app = get()) return app->timer(d);
  auto dead = std::make_shared<detail::TaskState<void>>();
  dead->cancel();
  return Task<void>(std::move(dead));
}

// ---- continuations ----------------------------------------------------------------------------

template <class T>
template <class E, class F>
Task<void> Task<T>::then(const WeakEntity<E>& weak, F&& apply) && {
  auto up = release_state();
  if (!up) corvane::fatal("ui: Task::then on an empty task");
  auto down = std::make_shared<detail::TaskState<void>>();
  App* app = weak.app();
  if (!app) {
    up->cancel();
    down->cancel();
    return Task<void>(std::move(down));
  }
  down->on_cancel([w = std::weak_ptr<detail::TaskState<T>>(up)] {
    if (auto u = w.lock()) u->cancel();
  });
  up->set_continuation([queue = app->foreground().queue(), down, weak, fn = std::forward<F>(apply)](
                           typename detail::TaskState<T>::Value v) mutable {
    queue->post([down = std::move(down), weak = std::move(weak), fn = std::move(fn), v = std::move(v)]() mutable {
      if (down->cancelled()) return;
      if (auto self = weak.upgrade()) {
        self->app().update(*self, [&](E& target, Context<E>& cx) {
          if constexpr (std::is_void_v<T>) {
            fn(target, cx);
          } else {
            fn(target, std::move(v), cx);
          }
        });
      }
      down->complete({});
    });
  });
  return Task<void>(std::move(down));
}

}  // namespace ui

#include "ui/task_coro.h"  // IWYU pragma: export
