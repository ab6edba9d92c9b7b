// Actions and key bindings.
//
// An action is a named value ("corvane::Quit"); its type is its identity. Keys reach actions through
// the keymap: a keystroke typed with the focus somewhere in the element tree is matched against
// the key contexts declared along the focus path, which gives the ordered list of actions to
// dispatch. Matching is pure (Keymap::match); the window dispatches the list along the focus path.
#pragma once

#include <QString>
#include <Qt>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "result.h"
#include "ui/keys.h"

namespace ui {

// ---- actions --------------------------------------------------------------------------------

class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::unique_ptr<Action> clone() const = 0;
  virtual std::type_index type() const = 0;
  // Actions carry no data: two are equal when they are of one type.
  bool operator==(const Action& other) const { return type() == other.type(); }
  template <class A>
  bool is() const {
    return type() == std::type_index(typeid(A));
  }
};

// The base of a concrete action type; `A::kName` is its name.
template <class A>
class ActionOf : public Action {
 public:
  std::string_view name() const override { return A::kName; }
  std::unique_ptr<Action> clone() const override { return std::make_unique<A>(static_cast<const A&>(*this)); }
  std::type_index type() const override { return std::type_index(typeid(A)); }
};

// Declares an action type: UI_ACTION(Quit, "corvane::Quit");
#define UI_ACTION(Type, Name)                               \
  struct Type : ::ui::ActionOf<Type> {                      \
    static constexpr std::string_view kName = Name;         \
  }

// Action types by name, so that actions can be built from text (a keymap file, a command line).
class ActionRegistry {
 public:
  using Builder = std::function<std::unique_ptr<Action>(const nlohmann::ordered_json&)>;

  // Registers `A` under `A::kName`. A name taken by another type is refused.
  template <class A>
  corvane::Result<void, std::string> add() {
    return add(A::kName, std::type_index(typeid(A)), [](const nlohmann::ordered_json&) -> std::unique_ptr<Action> {
      return std::make_unique<A>();
    });
  }
  corvane::Result<void, std::string> add(std::string_view name, std::type_index type, Builder build);

  // The action named `name`, built from `value` (which actions without data ignore).
  corvane::Result<std::unique_ptr<Action>, std::string> build(std::string_view name,
                                                              const nlohmann::ordered_json& value) const;
  bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  std::vector<std::string_view> names() const;

 private:
  struct Entry {
    std::type_index type;
    Builder build;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// The registry of the process; filled before the application starts.
ActionRegistry& action_registry();

// ---- keystrokes -----------------------------------------------------------------------------


// One key press with its modifiers, in the notation "ctrl-shift-z": modifier names (ctrl, alt,
// shift, cmd, fn) joined by "-" before the key. Keys are lower-case letters and digits, printable
// ASCII symbols ("ctrl--", "ctrl-=", "ctrl-+") and named keys: enter, escape, tab, backspace,
// delete, insert, home, end, pageup, pagedown, up, down, left, right, space, f1 … f24.
struct Keystroke {
  Modifiers modifiers;
  std::string key;

  static corvane::Result<Keystroke, std::string> parse(std::string_view text);
  // From a Qt key event; none for a press of a modifier alone or a key we have no name for.
  static std::optional<Keystroke> from_qt(int key, Qt::KeyboardModifiers modifiers, const QString& text = {});
  // The canonical text: modifiers in the order ctrl, alt, shift, cmd, fn.
  std::string to_string() const;

  // Whether this keystroke of a binding matches `typed`. A symbol typed with Shift is reported as
  // the shifted symbol ("+" for shift-=), so a binding that names a symbol without "shift" ignores
  // Shift: "ctrl-+" matches ctrl-shift-+ too. Letters and named keys compare Shift exactly.
  bool matches(const Keystroke& typed) const;

  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// ---- key contexts ---------------------------------------------------------------------------

// What an element of the focus path declares: one or more identifiers ("Corvane", "TextInput").
class KeyContext {
 public:
  KeyContext() = default;
  KeyContext(std::initializer_list<std::string_view> ids);
  // Identifiers separated by spaces.
  static corvane::Result<KeyContext, std::string> parse(std::string_view text);
  void add(std::string_view id);
  bool contains(std::string_view id) const;
  bool empty() const { return ids_.empty(); }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
};

// A condition on key contexts: identifiers combined with "!", "&&", "||" and parentheses. It is
// tested against one element of the focus path (the context that element declares).
class KeyContextPredicate {
 public:
  static corvane::Result<KeyContextPredicate, std::string> parse(std::string_view text);
  bool eval(const KeyContext& context) const;
  const std::string& text() const { return text_; }

 private:
  struct Node;
  std::shared_ptr<const Node> root_;
  std::string text_;
};

// ---- bindings and the keymap ----------------------------------------------------------------

class KeyBinding {
 public:
  // `context` empty or absent: the binding applies everywhere.
  static corvane::Result<KeyBinding, std::string> create(std::string_view keystroke,
                                                         std::unique_ptr<Action> action,
                                                         std::optional<std::string_view> context = std::nullopt);
  // For the program's fixed tables, whose texts can't fail to parse; a failure ends the program.
  template <class A>
  static KeyBinding make(std::string_view keystroke, A action, std::optional<std::string_view> context = std::nullopt) {
    return make_checked(keystroke, std::make_unique<A>(std::move(action)), context);
  }

  const Keystroke& keystroke() const { return keystroke_; }
  const Action& action() const { return *action_; }
  std::shared_ptr<const Action> shared_action() const { return action_; }
  const std::optional<KeyContextPredicate>& predicate() const { return predicate_; }

 private:
  static KeyBinding make_checked(std::string_view keystroke, std::unique_ptr<Action> action,
                                 std::optional<std::string_view> context);
  KeyBinding() = default;
  Keystroke keystroke_;
  std::shared_ptr<const Action> action_;
  std::optional<KeyContextPredicate> predicate_;
};

// One binding that matched, in dispatch order.
struct KeyMatch {
  std::shared_ptr<const Action> action;
  // 0 for a binding without context; otherwise 1 + the index along the focus path (root = 0) of the
  // deepest element whose context satisfies the binding's predicate.
  std::size_t depth = 0;
  std::size_t binding = 0;  // index of the binding in the keymap, in the order added
};

class Keymap {
 public:
  // Adds bindings after those already present, at launch or at run time.
  void add(std::vector<KeyBinding> bindings);

  // The bindings that `typed` triggers with the focus path's contexts (root first, the focused
  // element last; an element without a context stands as an empty one). Ordered by precedence: a
  // deeper context before a shallower one, any context before none, and at one depth the binding
  // added last first. The window dispatches the first and goes on down the list while the action
  // was not handled.
  std::vector<KeyMatch> match(const Keystroke& typed, std::span<const KeyContext> path) const;

  // Bindings of an action, in the order added (for the key text of a menu item); valid until the
  // next add.
  std::vector<const KeyBinding*> bindings_for(std::string_view action_name) const;
  std::size_t size() const { return bindings_.size(); }
  const KeyBinding& binding(std::size_t i) const { return bindings_[i]; }

 private:
  std::vector<KeyBinding> bindings_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
};

}  // namespace ui
