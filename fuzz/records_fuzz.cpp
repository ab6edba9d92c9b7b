// Random bytes into the bounded JSON read, every record reader and the strict text reader.
// Besides not crashing or leaking at any depth: the bounded read refuses exactly the values
// nested past its limit and otherwise builds what the library builds, its faults are valid
// UTF-8, and a record that has a writer reads back, from what it writes, as an equal record.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "api/json_text.h"
#include "api/records.h"
#include "api/utf8.h"

namespace {

using api::Json;

void require(bool ok) {
  if (!ok) std::abort();
}

void check_saved(std::string_view text) {
  auto saved = api::Saved::from_text(text);
  if (!saved) {
    require(!saved.error().message.empty() && api::is_valid_utf8(saved.error().message));
    return;
  }
  auto logins = saved->logins();
  auto again = api::Saved::from_text(api::Saved::to_text(logins));
  require(again.has_value() && *again == api::Saved{api::Saved::List{logins}});
  for (const api::Login& login : logins) {
    auto one = api::Saved::from_text(login.to_json());
    require(one.has_value() && *one == api::Saved{api::Saved::One{login}});
  }
}

// The deepest nesting of brackets outside strings; exact for the text a reader got through.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The bounded read; the value when there is one.
std::optional<Json> parse(std::string_view text) {
  auto value = api::parse_json(text);
  // The library stops at a NUL as at the end; the bounded read refuses any.
  if (text.find('\0') != std::string_view::npos) {
    require(!value && value.error().kind == api::JsonFault::Kind::Syntax);
    return std::nullopt;
  }
  const std::size_t deepest = nesting(text);
  if (value) {
    require(deepest <= api::kMaxNesting);
    // Within the limit the library's own reader is safe to compare with.
    require(*value == Json::parse(text));
    return std::move(value).value();
  }
  require(!value.error().detail.empty() && api::is_valid_utf8(value.error().detail));
  if (value.error().kind == api::JsonFault::Kind::TooDeep) {
    require(deepest > api::kMaxNesting);
  } else if (deepest <= api::kMaxNesting) {
    require(Json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded());
  }
  return std::nullopt;
}

template <class R>
void read(const Json& value) {
  auto got = R::from_json(value);
  if (!got) require(!got.error().message.empty() && api::is_valid_utf8(got.error().message));
}

void read_all(const Json& value) {
  read<api::Update>(value);
  read<api::Session>(value);
  read<api::ThreadInfo>(value);
  read<api::Home>(value);
  read<api::Idea>(value);
  read<api::AgentState>(value);
  read<api::Picker>(value);
  read<api::PickerGroup>(value);
  read<api::PickerModel>(value);
  read<api::Messenger>(value);
  read<api::MessengerRow>(value);
  read<api::MessengerThread>(value);
  read<api::Step>(value);
  read<api::Turn>(value);
  read<api::MemoryBlock>(value);
  read<api::Routine>(value);
  read<api::RoutineValue>(value);
  read<api::LastRun>(value);
  read<api::Approval>(value);
  read<api::History>(value);
  read<api::KivJob>(value);
  read<api::Waiting>(value);
  read<api::Started>(value);
  read<api::RunEvent>(value);
  read<api::RunStatus>(value);
  read<api::Feed>(value);
  read<api::Post>(value);
  read<api::Author>(value);
  read<api::Picture>(value);
  read<api::External>(value);
  read<api::Quote>(value);
  read<api::Ref>(value);
  read<api::Notice>(value);
  read<api::NoticePost>(value);
  read<api::Activity>(value);
  read<api::StepState>(value);
  (void)api::ThreadInfo::list_from_json(value);
  (void)api::MemoryBlock::list_from_json(value);
  (void)api::Approval::list_from_json(value);
  (void)api::Turn::list_from_json(value);
  (void)api::KivJob::list_from_json(value);
  if (auto values = api::value_list_from_json(value)) {
    for (const api::Routine& routine : api::Routine::list_from_values(std::move(*values))) {
      require(routine.value.trigger.has_value());
    }
  }
  if (value.is_string()) (void)api::ApprovalMode::from_word(value.get_ref<const std::string&>());

  // The one record with a writer: what it writes reads back as the same sign-in.
  if (auto login = api::Login::from_json(value)) {
    auto back = api::Saved::from_text(login->to_json());
    require(back.has_value() && back->logins() == std::vector<api::Login>{*login});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_saved(text);
  if (auto start = api::LoginStart::from_text(text); !start) require(api::is_valid_utf8(start.error().message));

  auto parsed = parse(text);
  if (!parsed) return 0;
  const Json& value = *parsed;
  read_all(value);
  // One level down as well, so that nested records meet the values around them.
  if (value.is_structured()) {
    std::size_t n = 0;
    for (const Json& child : value) {
      if (++n > 8) break;
      read_all(child);
    }
  }
  return 0;
}
