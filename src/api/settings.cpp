#include "api/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "api/errors.h"
#include "api/json_text.h"

namespace api {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::mutex settings_lock;

std::string os_error(int code) { return std::system_category().message(code); }

const char* type_words(const json& v) {
  switch (v.type()) {
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::null: return "null";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "another value";
  }
}

// Reads the whole file; nullopt when it does not exist.
corvane::Result<std::optional<std::string>, SettingsError> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    if (code == ENOENT) return std::optional<std::string>{};
    return corvane::err(SettingsError{os_error(code)});
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return corvane::err(SettingsError{os_error(code)});
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

// Writes `text` to `path` (created or truncated) and flushes it to the disk, so that the rename
// that follows can never put an empty or partial file in place of the settings after a crash.
std::optional<std::string> write_durably(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return os_error(code);
  }
  if (::close(fd) != 0) return os_error(errno);
  return std::nullopt;
}

void report(std::string_view key, const fs::path& path, std::string_view failure) {
  std::string line = "corvane: couldn't save ";
  line.append(key).append(" to ").append(path.string()).append(": ").append(failure);
  corvane::write_stderr_line(line);
}

// The read, change and write of one save, under the settings lock. `change` edits the object.
template <class Change>
void save_with(std::string_view key, Change&& change) {
  auto path = settings_path();
  if (!path) return;
  std::string failure;
  {
    std::lock_guard hold(settings_lock);
    auto settings = read_settings(*path);
    if (!settings) {
      failure = std::move(settings.error().message);
    } else {
      change(*settings);
      std::string text;
      try {
        text = settings->dump(2);
      } catch (const json::exception& e) {  // a caller's text that is not UTF-8
        text.clear();
        failure = json_reader_detail(e);
      }
      if (failure.empty()) {
        std::error_code ec;
        fs::create_directories(path->parent_path(), ec);
        fs::path tmp = path->parent_path() / "desktop.json.tmp";
        if (ec) {
          failure = ec.message();
        } else if (auto written = write_durably(tmp, text)) {
          failure = std::move(*written);
        } else if (::rename(tmp.c_str(), path->c_str()) != 0) {
          failure = os_error(errno);
        }
      }
    }
  }
  if (!failure.empty()) report(key, *path, failure);
}

}  // namespace

std::optional<fs::path> settings_path() {
  fs::path base;
  if (const char* appdata = std::getenv("APPDATA")) {
    if (*appdata == '\0') return std::nullopt;
    base = appdata;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;  // a relative XDG_CONFIG_HOME is to be ignored
  } else if (const char* home = std::getenv("HOME"); home && *home != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "Corvane" / "desktop.json";
}

corvane::Result<json, SettingsError> read_settings(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return corvane::err(std::move(bytes).error());
  if (!bytes->has_value()) return json::object();
  // Duplicate keys: the later value stays at the place of the first.
  auto parsed = parse_json(**bytes);
  if (!parsed) {
    std::string& detail = parsed.error().detail;
    if (parsed.error().kind == JsonFault::Kind::TooDeep) detail = "the file is " + detail;
    return corvane::err(SettingsError{std::move(detail)});
  }
  json value = std::move(parsed).value();
  if (!value.is_object()) {
    return corvane::err(SettingsError{std::string("expected a JSON object, found ") + type_words(value)});
  }
  return value;
}

std::optional<json> load_setting(std::string_view key) {
  auto path = settings_path();
  if (!path) return std::nullopt;
  auto settings = read_settings(*path);
  if (!settings) return std::nullopt;
  auto it = settings->find(key);
  if (it == settings->end()) return std::nullopt;
  return std::move(*it);
}

void save_setting(std::string_view key, json value) {
  save_with(key, [&](json& settings) { settings[std::string(key)] = std::move(value); });
}

void save_nested_setting(std::string_view section, std::string_view key, json value) {
  save_with(section, [&](json& settings) {
    json& slot = settings[std::string(section)];
    if (!slot.is_object()) slot = json::object();
    slot[std::string(key)] = std::move(value);
  });
}

namespace {

struct QueuedSave {
  std::string section;
  std::string key;
  json value;
};

std::mutex queue_lock;
std::deque<QueuedSave> queued;  // under queue_lock
bool draining = false;          // under queue_lock: a job is writing the queue out

void drain_queue() {
  for (;;) {
    QueuedSave next;
    {
      std::lock_guard lock(queue_lock);
      if (queued.empty()) {
        draining = false;
        return;
      }
      next = std::move(queued.front());
      queued.pop_front();
    }
    save_nested_setting(next.section, next.key, std::move(next.value));
  }
}

}  // namespace

void queue_nested_setting(std::string section, std::string key, json value, const StartJob& start) {
  {
    std::lock_guard lock(queue_lock);
    auto same = std::find_if(queued.begin(), queued.end(),
                             [&](const QueuedSave& q) { return q.section == section && q.key == key; });
    if (same != queued.end()) {
      same->value = std::move(value);
    } else {
      queued.push_back(QueuedSave{std::move(section), std::move(key), std::move(value)});
    }
    if (draining) return;
    draining = true;
  }
  try {
    start(drain_queue);
  } catch (...) {
    // No job could be started: write here rather than leave the queue stuck.
    drain_queue();
  }
}

}  // namespace api
