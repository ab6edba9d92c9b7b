// Random bytes into every record reader and the strict text reader. Besides not crashing or
// leaking: a record that has a writer reads back, from what it writes, as an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/records.h"

namespace {

using api::Json;

void require(bool ok) {
  if (!ok) std::abort();
}

void check_saved(std::string_view text) {
  auto saved = api::Saved::from_text(text);
  if (!saved) {
    require(!saved.error().message.empty());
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

template <class R>
void read(const Json& value) {
  auto got = R::from_json(value);
  if (!got) require(!got.error().message.empty());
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
  (void)api::LoginStart::from_text(text);

  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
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
