// The settings file: a few per-user preferences in one JSON object, "desktop.json" in the folder
// "Corvane" under the roaming application-data folder.
//
// Each top-level key belongs to the part of the program that writes it. A save reads the whole
// file, changes one key and replaces the file through "desktop.json.tmp" and a rename, under one
// process-wide lock, so saves of different keys never lose each other's change and a load (which
// takes no lock) sees either the old or the new file. A file that cannot be read as a JSON object
// is never overwritten: the save reports one line on standard error instead. Nor is a file over
// kMaxSettingsBytes, which is refused unread. The file is parsed once for each content it has: a
// load or save that reads the same bytes again takes the value kept from the last parse or save.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace api {

inline constexpr std::size_t kMaxSettingsBytes = std::size_t{16} << 20;

// Why the settings file could not be read; the text comes from the OS or the JSON reader.
struct SettingsError {
  std::string message;
  bool operator==(const SettingsError&) const = default;
};

// APPDATA/Corvane/desktop.json. Where APPDATA is not set, the platform's roaming configuration
// folder stands in for it ($XDG_CONFIG_HOME, else ~/.config). APPDATA set to the empty text means
// there is no settings file.
std::optional<std::filesystem::path> settings_path();

// The settings object of the file at `path`; a missing file gives an empty object.
corvane::Result<nlohmann::ordered_json, SettingsError> read_settings(const std::filesystem::path& path);

// The value of one top-level key, or none (no settings file, an unreadable file, no such key).
std::optional<nlohmann::ordered_json> load_setting(std::string_view key);

// Sets one top-level key: an existing key keeps its place, a new one is appended. Blocks for the
// lock and the write; failures go only to standard error.
void save_setting(std::string_view key, nlohmann::ordered_json value);

// Sets the member `key` of the top-level object `section` (created, or replacing a value that is
// not an object, in its place); otherwise as save_setting.
void save_nested_setting(std::string_view section, std::string_view key, nlohmann::ordered_json value);

// Hands a job to a background executor.
using StartJob = std::function<void(std::function<void()>)>;

// save_nested_setting in the order of the calls: saves wait in one queue that a single background
// job (started through `start` when none is draining) writes out one by one, so an older value can
// never land after a newer one. A value still waiting is replaced by a newer one for the same member.
void queue_nested_setting(std::string section, std::string key, nlohmann::ordered_json value, const StartJob& start);

}  // namespace api
