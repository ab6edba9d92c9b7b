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
#include <memory>
#include <mutex>
#include <string>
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

// Reads the whole file; nullopt when it does not exist. A file over kMaxSettingsBytes is refused
// before it is read (and if it grows past the cap while it is read).
corvane::Result<std::optional<std::string>, SettingsError> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    if (code == ENOENT) return std::optional<std::string>{};
    return corvane::err(SettingsError{os_error(code)});
  }
  const SettingsError too_large{"the file is larger than " + std::to_string(kMaxSettingsBytes >> 20) + " MiB"};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kMaxSettingsBytes)) {
    ::close(fd);
    return corvane::err(too_large);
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
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxSettingsBytes) {
      ::close(fd);
      return corvane::err(too_large);
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

// The file's bytes as last read or written and what they parse to: a load or save whose read gives
// the same bytes takes the kept value instead of parsing them again.
struct Parsed {
  fs::path path;
  std::optional<std::string> bytes;  // none: no file
  corvane::Result<json, SettingsError> value;
};
std::mutex parsed_lock;
std::shared_ptr<const Parsed> last_parsed;  // under parsed_lock

void keep_parsed(std::shared_ptr<const Parsed> p) {
  std::lock_guard hold(parsed_lock);
  last_parsed = std::move(p);
}

corvane::Result<json, SettingsError> parse_settings(const std::string& bytes) {
  // Duplicate keys: the later value stays at the place of the first.
  auto parsed = parse_json(bytes);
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

// The settings at `path` as they are in the file now, parsed once for each content.
std::shared_ptr<const Parsed> current_settings(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::make_shared<const Parsed>(Parsed{path, std::nullopt, corvane::err(std::move(bytes).error())});
  {
    std::lock_guard hold(parsed_lock);
    if (last_parsed && last_parsed->path == path && last_parsed->bytes == *bytes) return last_parsed;
  }
  auto value = bytes->has_value() ? parse_settings(**bytes) : corvane::Result<json, SettingsError>(json::object());
  auto p = std::make_shared<const Parsed>(Parsed{path, std::move(*bytes), std::move(value)});
  keep_parsed(p);
  return p;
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
    auto current = current_settings(*path);
    if (!current->value) {
      failure = current->value.error().message;
    } else {
      auto settings = current->value;  // a copy: the kept value stays that of the file until the rename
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
        } else {
          keep_parsed(std::make_shared<const Parsed>(Parsed{*path, std::move(text), std::move(settings)}));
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

corvane::Result<json, SettingsError> read_settings(const fs::path& path) { return current_settings(path)->value; }

std::optional<json> load_setting(std::string_view key) {
  auto path = settings_path();
  if (!path) return std::nullopt;
  auto settings = current_settings(*path);
  if (!settings->value) return std::nullopt;
  auto it = settings->value->find(key);
  if (it == settings->value->end()) return std::nullopt;
  return *it;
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
