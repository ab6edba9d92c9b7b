// Entities: the state objects and views of the program, owned by the App and reached by handles.
//
// - Entity<T> is a strong handle: while one exists, the T lives. Copies are cheap (a counter).
// - WeakEntity<T> does not keep the T alive; upgrade() gives a strong handle, or nothing once the
//   last strong handle is gone. Long-lived work (continuations, timers, listeners) holds weak handles,
//   and a view never holds a strong handle of its owner (that would be a cycle).
// - EntityId names an entity for the app's lifetime (ids are never reused); it and both handles
//   hash and compare by id.
// - Subscription is the RAII end of an observer or event handler: dropping it unsubscribes;
//   detach() keeps the handler for as long as both of its ends exist.
//
// Threading: strong handles are made, copied and dropped on the UI thread only (dropping the last one
// off it is a fatal error). Weak handles may be copied and dropped on any thread, but upgraded only
// on the UI thread. When the last strong handle goes, the entity is released at the end of the
// current effect cycle: its on_release callbacks run, its observers and subscriptions go, then the T
// is destroyed.
//
// The operations that need the App (update, read) are defined in app.h; include that.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

namespace ui {

class App;
template <class T>
class Context;
template <class T>
class Entity;
template <class T>
class WeakEntity;

struct EntityId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(EntityId, EntityId) = default;
  friend auto operator<=>(EntityId, EntityId) = default;
};

namespace detail {

struct EntityBox {
  virtual ~EntityBox() = default;
  virtual void* value_ptr() = 0;
};

struct BuildTag {};

template <class T>
struct TypedBox final : EntityBox {
  // Builds the value in place from a builder's result, so T need not be movable.
  template <class G>
  TypedBox(BuildTag, G&& build) : value(build()) {}
  void* value_ptr() override { return &value; }
  T value;
};

struct EntityRecord {
  EntityId id;
  const std::type_info* type = nullptr;
  App* app = nullptr;  // cleared when the app goes away
  std::atomic<long> strong{0};
  std::unique_ptr<EntityBox> box;  // absent while being built and after release
  bool leased = false;             // inside an update (UI thread only)
};

// Called when the strong count of a record reaches zero (app.cpp).
void last_strong_dropped(std::shared_ptr<EntityRecord> record);

// The callback behind a Subscription: an observer, an event handler, a global observer or a
// notification hook. Killing it destroys the callable at once (or, while it runs, right after).
struct Handler {
  virtual ~Handler() = default;
  EntityId owner;                            // whose callback it is; zero for the app's own
  const std::type_info* event = nullptr;     // the event type of an event handler
  bool dead = false;
  int running = 0;

  void invoke(App& app, const void* arg) {
    if (dead) return;
    ++running;
    call(app, arg);
    if (--running == 0 && dead) destroy_callable();
  }
  void kill() {
    if (dead) return;
    dead = true;
    if (running == 0) destroy_callable();
  }

 protected:
  virtual void call(App& app, const void* arg) = 0;
  virtual void destroy_callable() = 0;
};

template <class F>
struct HandlerImpl final : Handler {
  template <class G>
  explicit HandlerImpl(G&& g) : fn(std::forward<G>(g)) {}
  void call(App& app, const void* arg) override { (*fn)(app, arg); }
  void destroy_callable() override { fn.reset(); }
  std::optional<F> fn;
};

}  // namespace detail

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::weak_ptr<detail::Handler> h) : handler_(std::move(h)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      unsubscribe();
      handler_ = std::move(o.handler_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { unsubscribe(); }

  void unsubscribe() {
    if (auto h = handler_.lock()) h->kill();
    handler_.reset();
  }
  // Keeps the handler until its owner or its source is released.
  void detach() { handler_.reset(); }

 private:
  std::weak_ptr<detail::Handler> handler_;
};

// A strong handle of an entity of any type.
class AnyEntity {
 public:
  AnyEntity() = default;
  AnyEntity(const AnyEntity& o) : rec_(o.rec_) { retain(); }
  AnyEntity(AnyEntity&& o) noexcept : rec_(std::move(o.rec_)) {}
  AnyEntity& operator=(const AnyEntity& o) {
    if (this != &o) {
      AnyEntity copy(o);
      swap(copy);
    }
    return *this;
  }
  AnyEntity& operator=(AnyEntity&& o) noexcept {
    if (this != &o) {
      AnyEntity old(std::move(*this));
      rec_ = std::move(o.rec_);
    }
    return *this;
  }
  ~AnyEntity() { release(); }

  EntityId id() const { return rec_ ? rec_->id : EntityId{}; }
  explicit operator bool() const { return rec_ != nullptr; }
  const std::type_info& type() const { return rec_ ? *rec_->type : typeid(void); }
  // The app that owns the entity; fatal once the app is gone.
  App& app() const;

  template <class T>
  std::optional<Entity<T>> downcast() const;

  friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.id() == b.id(); }

  const std::shared_ptr<detail::EntityRecord>& record() const { return rec_; }

 protected:
  struct Adopt {};
  // Takes over a strong count that the caller already added.
  AnyEntity(std::shared_ptr<detail::EntityRecord> rec, Adopt) : rec_(std::move(rec)) {}
  void swap(AnyEntity& o) noexcept { rec_.swap(o.rec_); }
  void retain() {
    if (rec_) rec_->strong.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (!rec_) return;
    auto rec = std::move(rec_);
    if (rec->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::last_strong_dropped(std::move(rec));
  }
  // A strong handle for `rec` when it still has one, else an empty one.
  static std::shared_ptr<detail::EntityRecord> try_retain(const std::shared_ptr<detail::EntityRecord>& rec) {
    if (!rec || !rec->app) return nullptr;
    long c = rec->strong.load(std::memory_order_acquire);
    while (c > 0) {
      if (rec->strong.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return rec;
    }
    return nullptr;
  }

  std::shared_ptr<detail::EntityRecord> rec_;

  template <class U>
  friend class WeakEntity;
  template <class U>
  friend class Context;
  friend class App;
};

template <class T>
class Entity : public AnyEntity {
 public:
  Entity() = default;

  WeakEntity<T> downgrade() const { return WeakEntity<T>(rec_); }

  // app.update(*this, f): f(T&, Context<T>&) with exclusive access.
  template <class F>
  decltype(auto) update(App& app, F&& f) const;
  const T& read(const App& app) const;

  friend bool operator==(const Entity& a, const Entity& b) { return a.id() == b.id(); }

 private:
  Entity(std::shared_ptr<detail::EntityRecord> rec, Adopt a) : AnyEntity(std::move(rec), a) {}
  friend class App;
  friend class AnyEntity;
  template <class U>
  friend class WeakEntity;
  template <class U>
  friend class Context;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::shared_ptr<detail::EntityRecord> rec) : rec_(std::move(rec)) {}

  // UI thread only.
  std::optional<Entity<T>> upgrade() const {
    if (auto rec = AnyEntity::try_retain(rec_)) return Entity<T>(std::move(rec), AnyEntity::Adopt{});
    return std::nullopt;
  }
  // Updates the entity when it still exists; returns whether it did.
  template <class F>
  bool update(App& app, F&& f) const;

  EntityId id() const { return rec_ ? rec_->id : EntityId{}; }
  bool is_empty() const { return rec_ == nullptr; }
  // The owning app, or null once the app is gone (or for an empty handle).
  App* app() const { return rec_ ? rec_->app : nullptr; }

  friend bool operator==(const WeakEntity& a, const WeakEntity& b) { return a.id() == b.id(); }

 private:
  std::shared_ptr<detail::EntityRecord> rec_;
};

template <class T>
std::optional<Entity<T>> AnyEntity::downcast() const {
  if (!rec_ || *rec_->type != typeid(T)) return std::nullopt;
  rec_->strong.fetch_add(1, std::memory_order_relaxed);
  return Entity<T>(rec_, Adopt{});
}

}  // namespace ui

template <>
struct std::hash<ui::EntityId> {
  std::size_t operator()(ui::EntityId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
template <>
struct std::hash<ui::AnyEntity> {
  std::size_t operator()(const ui::AnyEntity& e) const noexcept { return std::hash<ui::EntityId>{}(e.id()); }
};
template <class T>
struct std::hash<ui::Entity<T>> {
  std::size_t operator()(const ui::Entity<T>& e) const noexcept { return std::hash<ui::EntityId>{}(e.id()); }
};
template <class T>
struct std::hash<ui::WeakEntity<T>> {
  std::size_t operator()(const ui::WeakEntity<T>& e) const noexcept { return std::hash<ui::EntityId>{}(e.id()); }
};
