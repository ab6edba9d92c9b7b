/*
 * Keeps the entity records and carries changes from the code that makes them to the handlers that
 * watch for them. Notifications, events, global changes, deferred calls and dropped entities are
 * queued first; flush_effects drains the queues once depth_ is 0 and no other flush is running.
 * Delivery works on copies of the handler lists, and handlers killed meanwhile are skipped, then
 * swept out. Everything here shares one thread's state without locks, so entities must be made and
 * finally dropped on the UI thread.
 */
#include "ui/app.h"

#include <QCoreApplication>

#include <cxxabi.h>

#include <cstdlib>
#include <string>

namespace ui {
namespace detail {

// The demangled name comes from malloc, hence the free; when demangling fails, the raw name is
// used.
std::string type_name(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name) ? name : t.name();
  std::free(name);
  return out;
}

void entity_fatal(const char* what, const EntityRecord& rec) {
  std::string msg = "ui: entity " + type_name(*rec.type) + " #" + std::to_string(rec.id.value) + " " + what;
  corvane::fatal(msg.c_str());
}

// The app is null once App's destructor has run through the records, so a handle outliving the App
// does nothing here.
void last_strong_dropped(std::shared_ptr<EntityRecord> record) {
  if (App* app = record->app) app->entity_dropped(std::move(record));
}

}  // namespace detail

App::App(Options options)
    : ui_thread_(std::this_thread::get_id()),
      clock_(options.clock ? std::move(options.clock) : std::make_unique<RealClock>()),
      foreground_(std::make_shared<detail::ForegroundQueue>(), *clock_),
      background_(std::make_unique<BackgroundExecutor>(options.background_threads)),
      blocking_(std::make_unique<BackgroundExecutor>(6)),
      anchor_(std::make_shared<App*>(this)) {
  for (auto* pool : {background_.get(), blocking_.get()}) {
    // The hook holds the queue weakly, so a job that ends after the queue is gone notifies nobody.
    pool->set_job_done_hook([q = std::weak_ptr<detail::ForegroundQueue>(foreground_.queue())] {
      if (auto queue = q.lock()) queue->notify_waiters();
    });
  }
  if (options.qt_event_loop) {
    if (!QCoreApplication::instance()) corvane::fatal("ui: the program's App needs a QCoreApplication first");
    dispatcher_ = make_qt_dispatcher([this] { foreground_.run_ready(); },
                                     [this] {
                                       foreground_.fire_due_timers();
                                       foreground_.queue()->rearm();
                                     });
    foreground_.queue()->set_dispatcher(dispatcher_.get());
  }
}

App::~App() {
  // Windows and the other extensions first, while everything they use still works.
  while (!extensions_.empty()) {
    // Taken off the list before it is destroyed, so its destructor never meets a half-destroyed
    // entry in extensions_.
    auto last = std::move(extensions_.back().second);
    extensions_.pop_back();
    last.reset();
  }
  // From here entity_dropped and flush_effects return at once, so handles dropped by the clearing
  // below start no releases.
  shutting_down_ = true;
  *anchor_ = nullptr;
  // The queue holds a raw pointer to the dispatcher, so it is closed before the dispatcher goes.
  foreground_.queue()->close();
  dispatcher_.reset();
  effects_.clear();
  deferred_.clear();
  pending_releases_.clear();
  for (auto& [id, rec] : entities_) rec->app = nullptr;
  globals_.clear();
  // The map is emptied before any handler is killed, so destructors that reach back into it don't
  // disturb the iteration.
  auto kill_all = [](auto& map) {
    auto lists = std::move(map);
    map.clear();
    for (auto& [key, list] : lists) {
      for (auto& h : list) h->kill();
    }
  };
  kill_all(observers_);
  kill_all(event_handlers_);
  kill_all(global_observers_);
  for (auto& h : notify_hooks_) h->kill();
  notify_hooks_.clear();
  owned_.clear();
  release_handlers_.clear();
  auto entities = std::move(entities_);
  entities_.clear();
  // Values are destroyed while all the records still exist, since one value may hold handles to
  // others.
  for (auto& [id, rec] : entities) rec->box.reset();
  entities.clear();
  blocking_->shutdown();
  background_->shutdown();
}

std::shared_ptr<detail::EntityRecord> App::new_record(const std::type_info& type) {
  if (!on_ui_thread()) corvane::fatal("ui: entities are made on the UI thread only");
  auto rec = std::make_shared<detail::EntityRecord>();
  rec->id = EntityId{++next_entity_};
  rec->type = &type;
  rec->app = this;
  rec->strong.store(1, std::memory_order_relaxed);
  entities_.emplace(rec->id, rec);
  return rec;
}

// Only queues the record: the value is destroyed later by release_dropped, never in the middle of
// the code that let go of the handle.
void App::entity_dropped(std::shared_ptr<detail::EntityRecord> rec) {
  if (shutting_down_) return;
  if (!on_ui_thread()) detail::entity_fatal("lost its last strong handle off the UI thread", *rec);
  pending_releases_.push_back(std::move(rec));
  if (depth_ == 0 && !flushing_) flush_effects();
}

void App::push_effect(Effect e) {
  effects_.push_back(std::move(e));
  if (depth_ == 0 && !flushing_) flush_effects();
}

// Repeated calls before delivery collapse into one effect: three notifies of one entity run its
// observers once. Events from emit_effect are not merged.
void App::notify(EntityId id) {
  if (pending_notifies_.insert(id).second) push_effect(Effect{EffectKind::Notify, id, nullptr, nullptr});
}

void App::emit_effect(EntityId emitter, const std::type_info& type, std::shared_ptr<const void> payload) {
  push_effect(Effect{EffectKind::Emit, emitter, &type, std::move(payload)});
}

void App::global_changed(const std::type_info& type) {
  if (pending_globals_.insert(type).second) push_effect(Effect{EffectKind::GlobalChanged, {}, &type, nullptr});
}

void App::defer(detail::UniqueFunction<void(App&)> f) {
  deferred_.push_back(std::move(f));
  if (depth_ == 0 && !flushing_) flush_effects();
}

// Each round starts again at the top, so effects go before releases and releases before deferred
// calls. A nested call returns at once, and what handlers queue is picked up by this loop. A batch
// of deferred calls runs whole: if the first of two notifies, the second still runs before that
// notification is delivered.
void App::flush_effects() {
  if (flushing_ || shutting_down_) return;
  flushing_ = true;
  for (;;) {
    if (!effects_.empty()) {
      Effect e = std::move(effects_.front());
      effects_.pop_front();
      deliver(e);
      continue;
    }
    if (!pending_releases_.empty()) {
      release_dropped();
      continue;
    }
    if (!deferred_.empty()) {
      auto batch = std::move(deferred_);
      deferred_.clear();
      for (auto& f : batch) {
        f(*this);
        // Destroys the captures right after the call instead of at the end of the batch.
        f = nullptr;
      }
      continue;
    }
    break;
  }
  flushing_ = false;
}

void App::invoke_all(const HandlerList& snapshot, const void* arg, const std::type_info* event) {
  for (const auto& h : snapshot) {
    // Checked at each step, because an earlier handler in the same snapshot may have killed this
    // one.
    if (h->dead) continue;
    // A handler without an event type receives every event of its emitter.
    if (event && h->event && *h->event != *event) continue;
    h->invoke(*this, arg);
  }
}

namespace {

template <class Map, class Key>
void prune(Map& map, const Key& key) {
  auto it = map.find(key);
  if (it == map.end()) return;
  std::erase_if(it->second, [](const auto& h) { return h->dead; });
  if (it->second.empty()) map.erase(it);
}

template <class List>
bool any_dead(const List& list) {
  for (const auto& h : list) {
    if (h->dead) return true;
  }
  return false;
}

}  // namespace

void App::deliver(const Effect& e) {
  switch (e.kind) {
    case EffectKind::Notify: {
      // Cleared before the observers run, so a notify made by one of them queues a new effect
      // instead of being swallowed.
      pending_notifies_.erase(e.entity);
      if (auto it = observers_.find(e.entity); it != observers_.end()) {
        // The copy keeps the handlers alive and the loop valid while they subscribe or
        // unsubscribe; one added now is first called for the next effect.
        HandlerList snapshot = it->second;
        invoke_all(snapshot, nullptr, nullptr);
        // Looks the key up again, since the handlers may have changed the map and left the
        // iterator stale.
        if (any_dead(snapshot)) prune(observers_, e.entity);
      }
      if (!notify_hooks_.empty()) {
        HandlerList snapshot = notify_hooks_;
        invoke_all(snapshot, &e.entity, nullptr);
        if (any_dead(snapshot)) std::erase_if(notify_hooks_, [](const auto& h) { return h->dead; });
      }
      break;
    }
    case EffectKind::Emit: {
      if (auto it = event_handlers_.find(e.entity); it != event_handlers_.end()) {
        HandlerList snapshot = it->second;
        invoke_all(snapshot, e.payload.get(), e.type);
        if (any_dead(snapshot)) prune(event_handlers_, e.entity);
      }
      break;
    }
    case EffectKind::GlobalChanged: {
      std::type_index type(*e.type);
      pending_globals_.erase(type);
      if (auto it = global_observers_.find(type); it != global_observers_.end()) {
        HandlerList snapshot = it->second;
        invoke_all(snapshot, nullptr, nullptr);
        if (any_dead(snapshot)) prune(global_observers_, type);
      }
      break;
    }
  }
}

void App::release_dropped() {
  auto batch = std::move(pending_releases_);
  pending_releases_.clear();
  for (auto& rec : batch) {
    // A count above zero means the entity was picked up again after it was queued. A missing box
    // means an earlier entry already released it, as when it was dropped, revived and dropped
    // again before the flush.
    if (rec->strong.load(std::memory_order_acquire) > 0 || !rec->box) continue;
    EntityId id = rec->id;
    if (auto it = release_handlers_.find(id); it != release_handlers_.end()) {
      auto fns = std::move(it->second);
      release_handlers_.erase(it);
      // Marks the value as in use while the release handlers work on a raw pointer to it.
      rec->leased = true;
      for (auto& f : fns) f(rec->box->value_ptr(), *this);
      rec->leased = false;
    }
    auto kill_key = [id](std::unordered_map<EntityId, HandlerList>& map) {
      auto it = map.find(id);
      if (it == map.end()) return;
      auto list = std::move(it->second);
      map.erase(it);
      for (auto& h : list) h->kill();
    };
    kill_key(observers_);
    kill_key(event_handlers_);
    // These are handlers the entity registered on other sources. They are killed here and stay in
    // those sources' lists until a later sweep.
    if (auto it = owned_.find(id); it != owned_.end()) {
      auto list = std::move(it->second);
      owned_.erase(it);
      for (auto& w : list) {
        if (auto h = w.lock()) h->kill();
      }
    }
    pending_notifies_.erase(id);
    // Removed before the value is destroyed, so add_handler refuses a subscription to this id from
    // the value's destructor. The batch still holds the record.
    entities_.erase(id);
    auto box = std::move(rec->box);
    box.reset();  // may drop further handles; they queue behind this batch
  }
}

Subscription App::add_handler(std::unordered_map<EntityId, HandlerList>& map, EntityId key,
                              std::shared_ptr<detail::Handler> h) {
  if (!entities_.count(key)) {
    h->kill();  // the source is gone: nothing will ever call it
    return Subscription();
  }
  auto& list = map[key];
  std::erase_if(list, [](const auto& x) { return x->dead; });
  list.push_back(h);
  if (h->owner) own(h->owner, h);
  return Subscription(h);
}

Subscription App::add_global_handler(const std::type_info& type, std::shared_ptr<detail::Handler> h) {
  auto& list = global_observers_[std::type_index(type)];
  std::erase_if(list, [](const auto& x) { return x->dead; });
  list.push_back(h);
  if (h->owner) own(h->owner, h);
  return Subscription(h);
}

void App::own(EntityId owner, const std::shared_ptr<detail::Handler>& h) {
  auto& list = owned_[owner];
  // Sweeps only when the size is a power of two from 16 up: 16 & 15 is 0, but 24 & 23 is 16. If
  // all entries are live at 16, the next sweep comes at 32, which keeps the average cost of adding
  // low.
  if (list.size() >= 16 && (list.size() & (list.size() - 1)) == 0) {
    std::erase_if(list, [](const auto& w) {
      auto s = w.lock();
      return !s || s->dead;
    });
  }
  list.push_back(h);
}

void App::add_release_handler(EntityId id, detail::UniqueFunction<void(void*, App&)> f) {
  release_handlers_[id].push_back(std::move(f));
}

Subscription App::on_notify(std::function<void(EntityId, App&)> f) {
  using Fn = detail::UniqueFunction<void(App&, const void*)>;
  // The argument is the address of the effect's entity id, passed by deliver, so the cast must
  // match what is handed over there.
  auto h = std::make_shared<detail::HandlerImpl<Fn>>(
      [fn = std::move(f)](App& app, const void* id) { fn(*static_cast<const EntityId*>(id), app); });
  std::erase_if(notify_hooks_, [](const auto& x) { return x->dead; });
  notify_hooks_.push_back(h);
  return Subscription(h);
}

int App::run() { return QCoreApplication::exec(); }

void App::quit() { QCoreApplication::quit(); }

}  // namespace ui
