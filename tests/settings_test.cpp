/*
 * Tests for the loading and saving of settings in a JSON file, run against real files. The fixture
 * points APPDATA at a scratch folder of its own, so the api calls find their file there without
 * being handed a path. A test usually puts raw bytes in place, calls the api, then compares the
 * resulting bytes, the loaded values and the text on standard error. Saves return nothing that is
 * checked here, so standard error is where their failures show. The last tests cover how the path
 * is chosen and what happens when threads save at once.
 */
#include "api/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/utf8.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Keeps an environment variable's value and restores it at the end of the test.
class EnvVar {
 public:
  // The old value is copied because a later setenv may invalidate the pointer from getenv. The
  // name is kept as a bare pointer, so it must outlive the object; string literals do.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvVar() {
    // A variable that was set but empty gets its empty value back; one that was absent is removed
    // again. The tests tell these two states apart.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  void set(const std::string& v) { ::setenv(name_, v.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Puts a second key after each nested value, so two levels give {"a":{"a":1,"b":1},"b":1}. A
// reader that gives up at the deepest point still has input left at every level.
std::string deep_objects(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += "{\"a\":";
  out += '1';
  for (std::size_t i = 0; i < levels; ++i) out += ",\"b\":1}";
  return out;
}

// {"zoom":1,"pad":"xx…"} of exactly `bytes` bytes.
std::string sized_object(std::size_t bytes) {
  // The head takes 17 bytes and the tail 2, so `bytes` must be at least 19; a smaller count would
  // wrap around in the unsigned subtraction.
  const std::string head = "{\"zoom\":1,\"pad\":\"", tail = "\"}";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folder.
    root_ = fs::temp_directory_path() / ("corvane-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left. The appdata folder
    // itself is not created, so a first save has to make it.
    fs::remove_all(root_);
    fs::create_directories(root_);
    appdata_.set((root_ / "appdata").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "appdata" / "Corvane"; }
  fs::path file() const { return folder() / "desktop.json"; }
  // Replaces the whole file. The stream is a temporary, so it is flushed and closed by the end of
  // the statement and the next api call sees all the bytes.
  void put(const std::string& bytes) const {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // A missing file gives an empty string, just as an empty one does.
  std::string bytes() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs `save` and gives what it wrote to standard error.
  template <class F>
  static std::string stderr_of(F&& save) {
    ::testing::internal::CaptureStderr();
    // googletest allows one capture of standard error at a time, so `save` must not call stderr_of
    // itself.
    save();
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path root_;
  // Built with the fixture, before SetUp changes the variable, and destroyed after TearDown, which
  // is when the old APPDATA returns.
  EnvVar appdata_{"APPDATA"};
};

TEST_F(SettingsFile, FirstSaveCreatesTheFolderAndAThreeLineFile) {
  EXPECT_EQ(stderr_of([] { api::save_setting("railLabels", true); }), "");
  EXPECT_EQ(bytes(), "{\n  \"railLabels\": true\n}");
  EXPECT_FALSE(fs::exists(folder() / "desktop.json.tmp"));
  EXPECT_EQ(api::load_setting("railLabels"), json(true));
}

TEST_F(SettingsFile, SavesChangeOneKeyAndKeepTheOrder) {
  struct Row {
    const char* name;
    const char* before;
    // A plain function pointer, so the lambdas in the table capture nothing and cannot reach the
    // fixture's members.
    void (*save)();
    // Compared byte for byte, which fixes the key order, the two-space indent and the lack of a
    // final newline.
    const char* after;
  };
  const Row rows[] = {
      {"replaced key keeps its place", R"({"zoom":1.5,"launch":null})",
       [] { api::save_setting("launch", json{{"did:plc:a", {{"agent", "ada"}, {"thread", "t1"}}}}); },
       "{\n  \"zoom\": 1.5,\n  \"launch\": {\n    \"did:plc:a\": {\n      \"agent\": \"ada\",\n"
       "      \"thread\": \"t1\"\n    }\n  }\n}"},
      {"new key is appended", R"({"zoom":1.5,"launch":null})", [] { api::save_setting("railLabels", false); },
       "{\n  \"zoom\": 1.5,\n  \"launch\": null,\n  \"railLabels\": false\n}"},
      {"duplicate key: later value, first place, written once",
       " {\"launch\" : 1,\n\t\"zoom\":2, \"launch\":{\"x\":[1,{}]}} ", [] { api::save_setting("zoom", 1.1); },
       "{\n  \"launch\": {\n    \"x\": [\n      1,\n      {}\n    ]\n  },\n  \"zoom\": 1.1\n}"},
      {"nested: a section that is no object is replaced in its place",
       R"({"zoom":1,"messenger":true,"railLabels":true})",
       [] { api::save_nested_setting("messenger", "did:plc:a", true); },
       "{\n  \"zoom\": 1,\n  \"messenger\": {\n    \"did:plc:a\": true\n  },\n  \"railLabels\": true\n}"},
      {"nested: a missing section is appended", R"({"zoom":1})",
       [] { api::save_nested_setting("messengerRead", "did:plc:a", json{{"ada", "t1/4"}}); },
       "{\n  \"zoom\": 1,\n  \"messengerRead\": {\n    \"did:plc:a\": {\n      \"ada\": \"t1/4\"\n    }\n  }\n}"},
      {"nested: members keep their places, new ones go last", R"({"messenger":{"a":true,"b":true}})",
       [] {
         api::save_nested_setting("messenger", "a", false);
         api::save_nested_setting("messenger", "c", true);
       },
       "{\n  \"messenger\": {\n    \"a\": false,\n    \"b\": true,\n    \"c\": true\n  }\n}"},
      {"texts carry only the escapes JSON requires", "{}",
       [] { api::save_setting("launch", "q\"b\\s/\x01\t\n é — ✓\x7f"); },
       "{\n  \"launch\": \"q\\\"b\\\\s/\\u0001\\t\\n é — ✓\x7f\"\n}"},
      {"empty object and array", "{}", [] { api::save_setting("launch", json{{"a", json::object()}, {"b", json::array()}}); },
       "{\n  \"launch\": {\n    \"a\": {},\n    \"b\": []\n  }\n}"},
      {"a leftover temporary file is overwritten", R"({"zoom":1})",
       [] {
         // Finds the folder through APPDATA because the lambda has no access to the fixture. The
         // folder exists by now, since put() runs before the save.
         std::ofstream(fs::path(std::getenv("APPDATA")) / "Corvane" / "desktop.json.tmp") << "stale";
         api::save_setting("railLabels", true);
       },
       "{\n  \"zoom\": 1,\n  \"railLabels\": true\n}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put(row.before);
    EXPECT_EQ(stderr_of(row.save), "");
    EXPECT_EQ(bytes(), row.after);
    EXPECT_FALSE(fs::exists(folder() / "desktop.json.tmp"));
  }
}

TEST_F(SettingsFile, UnreadableFileIsNeverOverwritten) {
  const std::string files[] = {
      "[1,2]", "\"x\"", "42", "null", "{\"zoom\":", "{\"zoom\":1} {}", "{\"zoom\":1}x",
      "{\"a\":\"\xff\"}", "{\"\xC3\":1}", "", "{'zoom':1}",
      // Nested past any settings, with a key after the deepest point at every level.
      deep_objects(100'000), "{\"a\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + ",\"b\":1}",
      // A valid object one byte over the cap: refused unread.
      sized_object(api::kMaxSettingsBytes + 1)};
  const std::string prefix = "corvane: couldn't save railLabels to " + file().string() + ": ";
  for (const std::string& content : files) {
    // Cut to 40 bytes so that a failure does not print inputs of a megabyte or more.
    SCOPED_TRACE(content.substr(0, 40));
    put(content);
    EXPECT_EQ(api::load_setting("zoom"), std::nullopt);
    auto read = api::read_settings(file());
    // The lines below use read.error(), which is there only when the read failed.
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().message.empty());
    // Some inputs hold broken UTF-8, and the message must stay valid text even then.
    EXPECT_TRUE(api::is_valid_utf8(read.error().message)) << read.error().message;

    std::string line = stderr_of([] { api::save_setting("railLabels", true); });
    EXPECT_EQ(line, prefix + read.error().message + "\n");
    EXPECT_EQ(bytes(), content);

    // A nested save names the section, not the member.
    line = stderr_of([] { api::save_nested_setting("messenger", "did:plc:a", true); });
    // rfind with position 0 matches only at the start, so a result of 0 means the line begins with
    // this text.
    EXPECT_EQ(line.rfind("corvane: couldn't save messenger to " + file().string() + ": ", 0), 0u) << line;
    EXPECT_EQ(bytes(), content);
    if (content.size() > api::kMaxSettingsBytes) {
      EXPECT_EQ(read.error().message, "the file is larger than 16 MiB");
    } else if (content.size() > 100'000) {
      EXPECT_EQ(read.error().message, "the file is nested more than 512 levels deep");
    }
  }
}

TEST_F(SettingsFile, FailuresOfTheFilesystemLeaveTheOldFile) {
  struct Row {
    const char* name;
    void (*arrange)(const fs::path& folder);
    bool old_file_kept;  // otherwise nothing may be written at all
  };
  const Row rows[] = {
      {"the settings file is a folder", [](const fs::path& f) { fs::create_directories(f / "desktop.json" / "x"); },
       false},
      {"the temporary file cannot be created",
       [](const fs::path& f) {
         // A folder holds the temporary file's name, and the entry inside it keeps a plain remove
         // from clearing the way.
         fs::create_directories(f / "desktop.json.tmp" / "x");
         std::ofstream(f / "desktop.json") << R"({"zoom":1})";
       },
       true},
      {"the folder cannot be created",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         std::ofstream(f) << "a file where the folder should be";
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row leaves its obstacle behind, so the next one starts from an empty appdata folder.
    fs::remove_all(root_ / "appdata");
    fs::create_directories(root_ / "appdata");
    row.arrange(folder());
    std::string line = stderr_of([] { api::save_setting("zoom", 2); });
    EXPECT_EQ(line.rfind("corvane: couldn't save zoom to " + file().string() + ": ", 0), 0u) << line;
    // Longer than the prefix and newline alone, so some reason must be given.
    EXPECT_GT(line.size(), ("corvane: couldn't save zoom to " + file().string() + ": \n").size());
    EXPECT_EQ(line.back(), '\n');
    if (row.old_file_kept) {
      EXPECT_EQ(bytes(), R"({"zoom":1})");
    }
    // The kept file gives 1, and the rows without a readable file give none, which becomes 1 here.
    // Only a value from the failed save, 2, would not match.
    EXPECT_EQ(api::load_setting("zoom").value_or(json(1)), json(1));
  }
}

TEST_F(SettingsFile, ATextThatIsNotUtf8IsReportedNotWritten) {
  put(R"({"zoom":1})");
  // The file on disk is fine here; the new value is what cannot be written as JSON.
  std::string line = stderr_of([] { api::save_nested_setting("messengerRead", "did:plc:a", "bad \xff text"); });
  EXPECT_EQ(line.rfind("corvane: couldn't save messengerRead to ", 0), 0u) << line;
  EXPECT_EQ(bytes(), R"({"zoom":1})");
}

// The value kept from the last parse or save is that of the file as it is now: one changed behind
// the program's back (same size, same second) is read again; one at the cap is still read.
TEST_F(SettingsFile, KeptValueFollowsTheFile) {
  put(R"({"zoom":1.25})");
  EXPECT_EQ(api::load_setting("zoom"), json(1.25));
  put(R"({"zoom":1.50})");
  EXPECT_EQ(api::load_setting("zoom"), json(1.5));
  EXPECT_EQ(stderr_of([] { api::save_setting("railLabels", true); }), "");
  EXPECT_EQ(api::load_setting("railLabels"), json(true));
  put(R"({"zoom":2})");
  EXPECT_EQ(api::load_setting("railLabels"), std::nullopt);
  // The save must start from the file as replaced, with zoom 2, and not from the value kept after
  // the earlier save.
  EXPECT_EQ(stderr_of([] { api::save_setting("railLabels", false); }), "");
  EXPECT_EQ(bytes(), "{\n  \"zoom\": 2,\n  \"railLabels\": false\n}");
  fs::remove(file());
  EXPECT_EQ(api::load_setting("zoom"), std::nullopt);

  put(sized_object(api::kMaxSettingsBytes));
  EXPECT_EQ(api::load_setting("zoom"), json(1));
}

TEST_F(SettingsFile, LoadsGiveNoneWithoutFileOrKey) {
  EXPECT_EQ(api::load_setting("zoom"), std::nullopt);
  // A missing file reads as an empty object, whereas an existing file of zero bytes is an error.
  auto empty = api::read_settings(file());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, json::object());
  put(R"({"zoom":1.25,"launch":null})");
  EXPECT_EQ(api::load_setting("railLabels"), std::nullopt);
  EXPECT_EQ(api::load_setting("launch"), json(nullptr));  // a null is a value, not an absent key
  EXPECT_EQ(api::load_setting("zoom"), json(1.25));
}

TEST_F(SettingsFile, EmptyAppdataMeansNoSettingsFile) {
  appdata_.set("");
  fs::path cwd = fs::current_path();
  // If an empty APPDATA were taken as a relative path, the file would land in the current folder.
  // Moving into the empty root_ lets the last check catch that.
  fs::current_path(root_);
  EXPECT_EQ(api::settings_path(), std::nullopt);
  EXPECT_EQ(stderr_of([] {
              api::save_setting("zoom", 2);
              api::save_nested_setting("messenger", "did:plc:a", true);
            }),
            "");
  EXPECT_EQ(api::load_setting("zoom"), std::nullopt);
  // Leaves root_ before TearDown deletes it.
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(SettingsFile, WithoutAppdataTheConfigFolderStandsIn) {
  EnvVar xdg("XDG_CONFIG_HOME");
  EnvVar home("HOME");
  appdata_.unset();
  xdg.set("/xdg/config");
  home.set("/home/ada");
  EXPECT_EQ(api::settings_path(), fs::path("/xdg/config/Corvane/desktop.json"));
  xdg.set("relative/config");  // ignored, as a relative XDG_CONFIG_HOME must be
  EXPECT_EQ(api::settings_path(), fs::path("/home/ada/.config/Corvane/desktop.json"));
  xdg.unset();
  EXPECT_EQ(api::settings_path(), fs::path("/home/ada/.config/Corvane/desktop.json"));
  home.unset();
  EXPECT_EQ(api::settings_path(), std::nullopt);
  appdata_.set("/roaming");
  EXPECT_EQ(api::settings_path(), fs::path("/roaming/Corvane/desktop.json"));
}

TEST_F(SettingsFile, ConcurrentSavesNeverLoseAChange) {
  constexpr int kThreads = 8, kSaves = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kSaves; ++i) {
        // Every key is different, so a save that overwrites another thread's change lowers the
        // final count.
        if (t % 2 == 0) api::save_setting("k" + std::to_string(t) + "-" + std::to_string(i), i);
        else api::save_nested_setting("messenger", std::to_string(t) + "-" + std::to_string(i), true);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto settings = api::read_settings(file());
  ASSERT_TRUE(settings);
  // Four threads with 20 saves each give 80 top-level keys, and the shared messenger section makes
  // 81. The other four threads put 80 members into that section.
  EXPECT_EQ(settings->size(), static_cast<std::size_t>(kThreads / 2 * kSaves + 1));
  EXPECT_EQ(settings->at("messenger").size(), static_cast<std::size_t>(kThreads / 2 * kSaves));
}

}  // namespace
