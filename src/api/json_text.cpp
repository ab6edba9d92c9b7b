#include "api/json_text.h"

#include <string>

#include <unordered_map>
#include <utility>
#include <vector>

#include "api/errors.h"
#include "api/utf8.h"

namespace api {

namespace {

// The event handler that builds the value bottom-up: a container's elements are gathered in its
// frame and become a value when it closes. Frames are kept for reuse, one per depth.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(const ElementSink* sink) : sink_(sink) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(number_integer_t n) { return put(Json(n)); }
  bool number_unsigned(number_unsigned_t n) { return put(Json(n)); }
  bool number_float(number_float_t x, const string_t&) { return put(Json(x)); }
  bool string(string_t& s) { return put(Json(std::move(s))); }
  bool binary(binary_t& b) { return put(Json::binary(std::move(b))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(string_t& k) {
    if (sink_ && depth_ == 1 && k == sink_->key) sink_->start();
    frames_[depth_ - 1].members.emplace_back(std::move(k), Json());
    return true;
  }

  bool end_array() {
    Frame& f = frames_[--depth_];
    return put(Json(std::move(f.elements)));
  }

  bool end_object() {
    Frame& f = frames_[--depth_];
    Json value(Json::value_t::object);
    gather(f.members, value.get_ref<Json::object_t&>());
    f.members.clear();
    return put(std::move(value));
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    fault_ = JsonFault{JsonFault::Kind::Syntax, json_reader_detail(e)};
    return false;
  }

  Json& root() { return root_; }
  JsonFault& fault() { return fault_; }

 private:
  struct Frame {
    bool object = false;
    bool streamed = false;  // its elements go to the sink
    Json::array_t elements;
    std::vector<std::pair<std::string, Json>> members;
  };

  bool open(bool object) {
    if (depth_ == kMaxNesting) {
      fault_ = JsonFault{JsonFault::Kind::TooDeep, "nested more than " + std::to_string(kMaxNesting) + " levels deep"};
      return false;
    }
    if (depth_ == frames_.size()) frames_.emplace_back();
    // The list the sink takes: an array that is the value of the root object's member `key`.
    const bool streamed = sink_ && !object && depth_ == 1 && frames_[0].object && frames_[0].members.back().first == sink_->key;
    Frame& f = frames_[depth_++];
    f.object = object;
    f.streamed = streamed;
    return true;
  }

  bool put(Json&& value) {
    if (depth_ == 0) {
      root_ = std::move(value);
    } else if (Frame& f = frames_[depth_ - 1]; f.object) {
      f.members.back().second = std::move(value);
    } else if (f.streamed) {
      sink_->take(std::move(value));
    } else {
      f.elements.push_back(std::move(value));
    }
    return true;
  }

  // Moves the members into the object in one go (room made first, so nothing is copied); a
  // repeated key puts its value at the place of the key's first member.
  static void gather(std::vector<std::pair<std::string, Json>>& members, Json::object_t& into) {
    into.reserve(members.size());
    auto add = [&into](std::pair<std::string, Json>& m) {
      into.Json::object_t::Container::emplace_back(std::move(m.first), std::move(m.second));
    };
    constexpr std::size_t kScan = 16;  // below this, looking back is cheaper than an index
    if (members.size() <= kScan) {
      for (auto& m : members) {
        auto it = into.begin();
        while (it != into.end() && it->first != m.first) ++it;
        if (it == into.end()) {
          add(m);
        } else {
          it->second = std::move(m.second);
        }
      }
      return;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(members.size());
    for (auto& m : members) {
      if (auto it = index.find(m.first); it != index.end()) {
        (into.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(m.second);
        continue;
      }
      add(m);
      index.emplace(std::string_view(into.back().first), into.size() - 1);
    }
  }

  const ElementSink* sink_;
  Json root_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  JsonFault fault_;
};

}  // namespace

corvane::Result<Json, JsonFault> parse_json(std::string_view text, const ElementSink* sink) {
  // JSON never holds a raw NUL (not even inside a string), and what follows one must not be lost
  // unseen.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return corvane::err(JsonFault{JsonFault::Kind::Syntax, "a NUL byte at byte " + std::to_string(nul)});
  try {
    Builder builder(sink);
    if (!Json::sax_parse(text, &builder)) return corvane::err(std::move(builder.fault()));
    return std::move(builder.root());
  } catch (const std::bad_alloc&) {
    return corvane::err(JsonFault{JsonFault::Kind::Syntax, "out of memory"});
  }
}

}  // namespace api
