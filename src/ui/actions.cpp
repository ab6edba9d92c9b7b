/*
 * Turns key presses into actions. Keystroke::parse reads the keys written in bindings and from_qt
 * reads Qt's events; both yield the same lower-case key names, so a binding and a typed key can be
 * compared. Keymap narrows the bindings by key name, then checks modifiers and the context
 * predicate, and returns the matches with the strongest first. The action registry stands apart:
 * it builds actions by name from JSON. Parsing failures come back as error results, except in
 * make_checked, which ends the program.
 */
#include "ui/actions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "ui/qstring.h"

namespace ui {

// ---- registry -------------------------------------------------------------------------------

corvane::Result<void, std::string> ActionRegistry::add(std::string_view name, std::type_index type, Builder build) {
  // Adding the same name and type again succeeds and keeps the first builder, so repeated
  // registration is harmless. Only a different type under a taken name is an error.
  if (auto it = entries_.find(name); it != entries_.end()) {
    if (it->second.type == type) return {};
    return corvane::err("the action name " + std::string(name) + " is taken by another action");
  }
  entries_.emplace(std::string(name), Entry{type, std::move(build)});
  return {};
}

corvane::Result<std::unique_ptr<Action>, std::string> ActionRegistry::build(std::string_view name,
                                                                            const nlohmann::ordered_json& value) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return corvane::err("no action is named " + std::string(name));
  return it->second.build(value);
}

// The views point at the names stored in the registry, so they must not outlive its entries.
std::vector<std::string_view> ActionRegistry::names() const {
  std::vector<std::string_view> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

ActionRegistry& action_registry() {
  static ActionRegistry registry;
  return registry;
}

// ---- keystrokes -----------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "enter", "escape", "tab", "backspace", "delete", "insert", "home", "end",
    "pageup", "pagedown", "up", "down", "left", "right", "space", "menu"};

// Accepts f1 to f24 without a leading zero: "f01" and "f0" fail on the '0' check and "f25" on the
// range. The length limit keeps n to two digits.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return key[1] != '0' && n >= 1 && n <= 24;
}

// True for one printable ASCII character that is neither a letter, a digit nor a space. matches
// uses it to decide when Shift may be ignored.
bool is_symbol(std::string_view key) {
  if (key.size() != 1) return false;
  unsigned char c = static_cast<unsigned char>(key[0]);
  return c > 0x20 && c < 0x7f && !std::isalnum(c);
}

}  // namespace

// Strips modifier prefixes from the front until none fits, then checks that what remains is a
// single key.
corvane::Result<Keystroke, std::string> Keystroke::parse(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (text.empty()) return corvane::err(std::string("an empty keystroke"));
  if (text.find(' ') != std::string_view::npos) {
    return corvane::err("key sequences aren't supported: " + quoted);
  }
  Keystroke k;
  struct Name {
    std::string_view text;
    bool Modifiers::*flag;
  };
  // Three spellings share the platform flag, so "cmd-k", "super-k" and "win-k" parse to equal
  // keystrokes.
  static constexpr Name kModifiers[] = {{"ctrl", &Modifiers::control}, {"alt", &Modifiers::alt},
                                        {"shift", &Modifiers::shift},  {"cmd", &Modifiers::platform},
                                        {"super", &Modifiers::platform}, {"win", &Modifiers::platform},
                                        {"fn", &Modifiers::function}};
  std::string_view rest = text;
  // Each pass removes one prefix and starts over at the top of the table, so modifiers may come in
  // any order.
  for (bool more = true; more;) {
    more = false;
    for (const Name& m : kModifiers) {
      // "ctrl--": the modifier, then the key "-"; a modifier needs something after its "-".
      if (rest.size() > m.text.size() + 1 && rest.substr(0, m.text.size()) == m.text && rest[m.text.size()] == '-') {
        // The test is on the flag and not the spelling, so "cmd-win-k" is refused as well.
        if (k.modifiers.*m.flag) return corvane::err("a modifier given twice in " + quoted);
        k.modifiers.*m.flag = true;
        rest.remove_prefix(m.text.size() + 1);
        more = true;
        break;
      }
    }
  }
  // With "ctrl-" no prefix was removed, because nothing follows the dash; the whole text arrives
  // here and fails below as an unknown key name.
  std::string key(rest);
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (c <= 0x20 || c >= 0x7f) return corvane::err("no such key in " + quoted);
    // Letter case carries no Shift: "ctrl-A" becomes "ctrl-a" with the shift flag still off.
    key[0] = static_cast<char>(std::tolower(c));
  } else if (QString u = ui::to_qstring(key);
             static_cast<unsigned char>(key[0]) >= 0x80 && !u.contains(QChar::ReplacementCharacter) &&
             (u.size() == 1 || (u.size() == 2 && u[0].isHighSurrogate()))) {
    key = u.toLower().toStdString();  // a key of another script, as from_qt names it
  } else if (std::find(kNamedKeys.begin(), kNamedKeys.end(), key) == kNamedKeys.end() && !is_function_key(key)) {
    return corvane::err("no key named \"" + key + "\" in " + quoted);
  }
  k.key = std::move(key);
  return k;
}

// Named keys are mapped first, then function keys, then character codes, and the typed text is the
// last resort. The names must stay the ones parse accepts, or a binding could never match.
std::optional<Keystroke> Keystroke::from_qt(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  Keystroke k;
  k.modifiers.control = modifiers.testFlag(Qt::ControlModifier);
  k.modifiers.alt = modifiers.testFlag(Qt::AltModifier);
  k.modifiers.shift = modifiers.testFlag(Qt::ShiftModifier);
  k.modifiers.platform = modifiers.testFlag(Qt::MetaModifier);
  switch (key) {
    // A modifier or lock key pressed by itself is not a keystroke.
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock: case Qt::Key_Super_L:
    case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R: case Qt::Key_unknown: case 0:
      return std::nullopt;
    case Qt::Key_Return: case Qt::Key_Enter: k.key = "enter"; return k;
    case Qt::Key_Escape: k.key = "escape"; return k;
    case Qt::Key_Tab: k.key = "tab"; return k;
    // Qt reports Shift+Tab as a key of its own; naming it "tab" with shift set lets a "shift-tab"
    // binding match.
    case Qt::Key_Backtab: k.key = "tab"; k.modifiers.shift = true; return k;
    case Qt::Key_Backspace: k.key = "backspace"; return k;
    case Qt::Key_Delete: k.key = "delete"; return k;
    case Qt::Key_Insert: k.key = "insert"; return k;
    case Qt::Key_Home: k.key = "home"; return k;
    case Qt::Key_End: k.key = "end"; return k;
    case Qt::Key_PageUp: k.key = "pageup"; return k;
    case Qt::Key_PageDown: k.key = "pagedown"; return k;
    case Qt::Key_Up: k.key = "up"; return k;
    case Qt::Key_Down: k.key = "down"; return k;
    case Qt::Key_Left: k.key = "left"; return k;
    case Qt::Key_Right: k.key = "right"; return k;
    case Qt::Key_Space: k.key = "space"; return k;
    case Qt::Key_Menu: k.key = "menu"; return k;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
    // Qt numbers the function keys consecutively, so Key_F5 - Key_F1 + 1 gives 5 and the name
    // "f5".
    k.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
    return k;
  }
  // In this range Qt's key codes are ASCII with letters in upper case: Key_A is 0x41 and becomes
  // "a".
  if (key > 0x20 && key < 0x7f) {
    k.key = std::string(1, static_cast<char>(std::tolower(key)));
    return k;
  }
  // The upper bound keeps out Qt's special keys, whose codes start at 0x01000000, and the
  // surrogate range holds no characters of its own.
  if (key > 0x7f && key < 0x110000 && !(key >= 0xD800 && key <= 0xDFFF)) {
    // Other characters: Qt gives the upper-case code point; the key is its lower case.
    char32_t cp = static_cast<char32_t>(key);
    k.key = QString::fromUcs4(&cp, 1).toLower().toStdString();
    return k;
  }
  // No key code we know (a dead key, a media key): the typed text names it when it is one character.
  if (text.size() == 1 && text[0].isPrint()) {
    k.key = text.toLower().toStdString();
    return k;
  }
  return std::nullopt;
}

// Writes modifiers in a fixed order and one spelling, so "win-shift-k" once parsed comes out as
// "shift-cmd-k".
std::string Keystroke::to_string() const {
  std::string s;
  if (modifiers.control) s += "ctrl-";
  if (modifiers.alt) s += "alt-";
  if (modifiers.shift) s += "shift-";
  if (modifiers.platform) s += "cmd-";
  if (modifiers.function) s += "fn-";
  return s + key;
}

// Call it on the binding with the typed keystroke as argument; the Shift rule below isn't
// symmetric.
bool Keystroke::matches(const Keystroke& typed) const {
  if (key != typed.key) return false;
  Modifiers wanted = modifiers, got = typed.modifiers;
  // Typing a symbol may itself need Shift, depending on the layout. A binding "ctrl-?" thus
  // accepts Ctrl+Shift+?, while "shift-?" still insists on Shift. Letters and digits get no such
  // leniency.
  if (is_symbol(key) && !wanted.shift) got.shift = false;
  return wanted == got;
}

// ---- key contexts ---------------------------------------------------------------------------

namespace {

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

}  // namespace

KeyContext::KeyContext(std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) add(id);
}

// Reads names separated by spaces; an empty or blank text gives an empty context, not an error.
corvane::Result<KeyContext, std::string> KeyContext::parse(std::string_view text) {
  KeyContext context;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (!is_ident_start(text[i])) return corvane::err("not a key context: \"" + std::string(text) + "\"");
    std::size_t start = i;
    while (i < text.size() && is_ident_char(text[i])) ++i;
    // The scan stops at the first character a name can't hold, and only a space may end a name, so
    // "a.b" is refused and not split in two.
    if (i < text.size() && text[i] != ' ') return corvane::err("not a key context: \"" + std::string(text) + "\"");
    context.add(text.substr(start, i - start));
  }
  return context;
}

void KeyContext::add(std::string_view id) {
  // Repeated names are dropped, so ids_ keeps each name once, in the order first added.
  if (!contains(id)) ids_.emplace_back(id);
}

bool KeyContext::contains(std::string_view id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

// One node of a parsed predicate. Ident uses only ident, Not uses only left, and And and Or need
// both children. Nodes are const once made, so copies of a predicate can share a tree.
struct KeyContextPredicate::Node {
  enum class Kind { Ident, Not, And, Or } kind;
  std::string ident;
  std::shared_ptr<const Node> left, right;

  bool eval(const KeyContext& c) const {
    switch (kind) {
      case Kind::Ident: return c.contains(ident);
      case Kind::Not: return !left->eval(c);
      case Kind::And: return left->eval(c) && right->eval(c);
      case Kind::Or: return left->eval(c) || right->eval(c);
    }
    return false;
  }
};

namespace {

// Recursive descent over: or := and ("||" and)* ; and := unary ("&&" unary)* ;
// unary := "!" unary | "(" or ")" | identifier.
class PredicateParser {
 public:
  explicit PredicateParser(std::string_view text) : text_(text) {}
  std::string_view text_;
  std::size_t pos_ = 0;
  // Counts the parse_unary calls in progress. Both "!" and "(" recurse through that function, so
  // it bounds all nesting.
  int depth_ = 0;

  void skip() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Skips spaces and consumes the token only if it comes next. Otherwise the position stays at the
  // next non-space character, which lets callers try one token after another.
  bool eat(std::string_view token) {
    skip();
    if (text_.substr(pos_, token.size()) == token) {
      pos_ += token.size();
      return true;
    }
    return false;
  }
};

}  // namespace

// The grammar makes "&&" bind tighter than "||": "a || b && !c" becomes Or(a, And(b, Not(c))). A
// null node signals failure at every level, with the reason left in error.
corvane::Result<KeyContextPredicate, std::string> KeyContextPredicate::parse(std::string_view text) {
  using Kind = Node::Kind;
  PredicateParser p(text);
  std::string error;
  auto make = [](Kind kind, std::string ident, std::shared_ptr<const Node> l, std::shared_ptr<const Node> r) {
    return std::make_shared<const Node>(Node{kind, std::move(ident), std::move(l), std::move(r)});
  };
  // These are std::function objects declared together because the lambdas call one another: a
  // parenthesis in parse_unary leads back to parse_or.
  std::function<std::shared_ptr<const Node>()> parse_or, parse_and, parse_unary;
  parse_unary = [&]() -> std::shared_ptr<const Node> {
    // The limit keeps a long run of "(" or "!" from exhausting the stack. The count isn't restored
    // here since the null result abandons the whole parse.
    if (++p.depth_ > 64) {
      error = "nested too deeply";
      return nullptr;
    }
    std::shared_ptr<const Node> out;
    if (p.eat("!")) {
      // A failed operand leaves out null, and the error it set is passed up unchanged.
      if (auto inner = parse_unary()) out = make(Kind::Not, {}, inner, nullptr);
    } else if (p.eat("(")) {
      out = parse_or();
      if (out && !p.eat(")")) {
        error = "a \"(\" without its \")\"";
        out = nullptr;
      }
    } else {
      p.skip();
      std::size_t start = p.pos_;
      if (p.pos_ < text.size() && is_ident_start(text[p.pos_])) {
        while (p.pos_ < text.size() && is_ident_char(text[p.pos_])) ++p.pos_;
        out = make(Kind::Ident, std::string(text.substr(start, p.pos_ - start)), nullptr, nullptr);
      } else if (error.empty()) {
        error = "expected a context name at " + std::to_string(start);
      }
    }
    --p.depth_;
    return out;
  };
  // Operands of `operand` joined by `op`, grouped from the left.
  auto chain = [&](const std::function<std::shared_ptr<const Node>()>& operand, std::string_view op, Kind kind) {
    auto left = operand();
    while (left && p.eat(op)) {
      auto right = operand();
      // A missing right operand discards the left one too, so "a &&" is an error and not just "a".
      left = right ? make(kind, {}, left, right) : nullptr;
    }
    return left;
  };
  parse_and = [&] { return chain(parse_unary, "&&", Kind::And); };
  parse_or = [&] { return chain(parse_and, "||", Kind::Or); };
  auto root = parse_or();
  p.skip();
  // A valid start isn't enough: "a b" parses "a", stops at the second name and reports unexpected
  // text at 2, a byte offset counted from zero.
  if (root && p.pos_ != text.size()) {
    root = nullptr;
    error = "unexpected text at " + std::to_string(p.pos_);
  }
  if (!root) return corvane::err("not a key context predicate: \"" + std::string(text) + "\": " + error);
  KeyContextPredicate out;
  out.root_ = std::move(root);
  out.text_ = std::string(text);
  return out;
}

// A predicate without a tree, as a default-constructed one is, holds in no context.
bool KeyContextPredicate::eval(const KeyContext& context) const { return root_ && root_->eval(context); }

// ---- bindings and the keymap ----------------------------------------------------------------

corvane::Result<KeyBinding, std::string> KeyBinding::create(std::string_view keystroke, std::unique_ptr<Action> action,
                                                            std::optional<std::string_view> context) {
  // The action is checked first, so a KeyBinding returned by create has one, and Keymap can use it
  // without testing.
  if (!action) return corvane::err(std::string("a key binding without an action"));
  auto k = Keystroke::parse(keystroke);
  if (!k) return corvane::err(std::move(k).error());
  KeyBinding b;
  b.keystroke_ = std::move(*k);
  b.action_ = std::move(action);
  // A context of nothing but spaces counts as none. The predicate parser would reject it, whereas
  // here the binding simply applies everywhere.
  if (context && context->find_first_not_of(' ') != std::string_view::npos) {
    auto pred = KeyContextPredicate::parse(*context);
    if (!pred) return corvane::err(std::move(pred).error());
    b.predicate_ = std::move(*pred);
  }
  return b;
}

// For bindings fixed in the program: a failure ends it with the parse error instead of returning
// one.
KeyBinding KeyBinding::make_checked(std::string_view keystroke, std::unique_ptr<Action> action,
                                    std::optional<std::string_view> context) {
  auto b = create(keystroke, std::move(action), context);
  if (!b) corvane::fatal(("a fixed key binding doesn't parse: " + b.error()).c_str());
  return std::move(*b);
}

void Keymap::add(std::vector<KeyBinding> bindings) {
  for (KeyBinding& b : bindings) {
    // The size before push_back is the index the binding is about to get, and its key must be read
    // before the move below empties it. Indices stay valid however far bindings_ grows.
    by_key_[b.keystroke().key].push_back(bindings_.size());
    bindings_.push_back(std::move(b));
  }
}

// Gives each binding at most one match. Depth is 0 without a predicate, otherwise one more than
// the index of the last context in path that satisfies it.
std::vector<KeyMatch> Keymap::match(const Keystroke& typed, std::span<const KeyContext> path) const {
  std::vector<KeyMatch> out;
  auto it = by_key_.find(typed.key);
  if (it == by_key_.end()) return out;
  for (std::size_t index : it->second) {
    const KeyBinding& b = bindings_[index];
    if (!b.keystroke().matches(typed)) continue;
    if (!b.predicate()) {
      out.push_back({b.shared_action(), 0, index});
      continue;
    }
    // Goes from the end of path and stops at the first hit: with a predicate true at indices 0 and
    // 2, the depth is 3. Each context is tested by itself, so "a && b" needs both names in the
    // same one.
    for (std::size_t i = path.size(); i-- > 0;) {
      if (b.predicate()->eval(path[i])) {
        out.push_back({b.shared_action(), i + 1, index});
        break;
      }
    }
  }
  // Deeper contexts win, and at equal depth the binding added later does, which lets later
  // bindings override earlier ones. No index occurs twice, so there are no ties for the unstable
  // sort to shuffle.
  std::sort(out.begin(), out.end(), [](const KeyMatch& a, const KeyMatch& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.binding > b.binding;
  });
  return out;
}

// Scans all bindings in the order they were added, whatever their context. The pointers refer to
// the keymap's own elements, so don't hold on to them across a later add.
std::vector<const KeyBinding*> Keymap::bindings_for(std::string_view action_name) const {
  std::vector<const KeyBinding*> out;
  for (const KeyBinding& b : bindings_) {
    if (b.action().name() == action_name) out.push_back(&b);
  }
  return out;
}

}  // namespace ui
