// least body until its own module lands: the find bar's open and step, and the part of a query a
// message holds.
#include "find.h"

#include <QRegularExpression>
#include <QString>
#include <memory>

#include "api/texts.h"
#include "api/utf8.h"
#include "corvane.h"
#include "messenger.h"

namespace find {

namespace {

bool holds(std::string_view text, std::string_view part) {
  return api::lower_case(text).find(api::lower_case(part)) != std::string::npos;
}

}  // namespace

std::optional<std::string> matching_query(std::string_view query, std::string_view text) {
  const std::string t = api::trim_white_space(query);
  if (t.empty()) return std::nullopt;
  if (holds(text, t)) return t;
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t end = i;
    char32_t cp;
    while (end < t.size()) {
      const std::size_t len = api::decode_utf8(t, end, cp);
      if (len && api::is_white_space(cp)) break;
      end += len ? len : 1;
    }
    if (end > i && holds(text, std::string_view(t).substr(i, end - i))) return t.substr(i, end - i);
    i = end;
    while (i < t.size()) {
      const std::size_t len = api::decode_utf8(t, i, cp);
      if (!len || !api::is_white_space(cp)) break;
      i += len;
    }
  }
  return std::nullopt;
}

// least body until its own module lands
ui::AnyElement render_find_bar(Corvane&, const Theme&, Corvane::Cx&) { return ui::div().id("find-bar"); }

}  // namespace find

// The bar opens with the query's pattern.
void Corvane::open_find(std::optional<std::string> query, ui::Window&, Cx& cx) {
  if (page != Page::Conversation || !client || palette) return;
  jobs.open = false;
  if (!find) find = FindState{};
  if (query) {
    const std::string t = api::trim_white_space(*query);
    find->pattern = t.empty() ? nullptr
                              : std::make_shared<const QRegularExpression>(
                                    QRegularExpression::escape(QString::fromStdString(t)),
                                    QRegularExpression::CaseInsensitiveOption);
  }
  cx.notify();
}

void Corvane::find_step(int, Cx&) {}
