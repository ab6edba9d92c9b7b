// The avatar disk cache in a folder of the test's own: where it lives, what counts as a hit, how
// writes and the wipe meet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "bluesky/pictures.h"
#include "service/service.h"
#include "support/own_settings.h"
#include "support/qt_app.h"
#include "ui/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pictures::AvatarDisk;
using pictures::Digest;

// Only the URL and the handle vary here, and these two decide an account's folder; the fixed did
// and token take no part in the digest checked below.
api::Login login(std::string url, std::string handle) {
  api::Login l;
  l.url = std::move(url);
  l.did = "did:plc:x";
  l.token = "t";
  l.handle = std::move(handle);
  return l;
}

// Member order matters, since each initializer uses earlier ones: the settings must redirect the
// cache folder before the disk is opened, and the bucket path needs both the open disk and the
// URL's digest.
struct Disk : ::testing::Test {
  test_support::OwnSettings own;  // XDG_CACHE_HOME under a folder of its own
  fs::path cache = own.dir / "cache";
  std::shared_ptr<AvatarDisk> disk = pictures::open_avatar_disk(login("https://corvane.test", "me.test"));
  const std::string url = "https://cdn.bsky.app/img/avatar/plain/did:plc:a/x@jpeg";
  const Digest digest = pictures::sha256(url);
  // Two digest bytes pick one of 2,048 buckets, so different URLs can share a file. The full
  // digest at the start of the file tells them apart.
  fs::path file = pictures::avatar_file_name(disk->folder, digest[0], digest[1]);

  void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A cache file begins with these 32 raw digest bytes, and the picture follows directly after
  // them.
  std::string header() const { return std::string(reinterpret_cast<const char*>(digest.data()), digest.size()); }
  // Sorted because directory iteration has no fixed order. A missing folder sets the error code
  // and gives an empty list instead of an exception.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(disk->folder, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Disk, OneFolderPerAccountUnderTheCacheFolderNamedByDigestsOnly) {
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->folder.parent_path(), cache / "CorvaneDesktop" / "bluesky-avatars-v1");
  // The explicit length keeps the zero byte between URL and handle, where a plain literal would
  // end: 20 + 1 + 7 = 28 bytes.
  EXPECT_EQ(disk->folder.filename().string(), pictures::hex(pictures::sha256(std::string("https://corvane.test\0me.test", 28))));
  EXPECT_FALSE(fs::exists(disk->folder)) << "opening creates nothing";

  EXPECT_FALSE(pictures::open_avatar_disk(std::nullopt));
  EXPECT_FALSE(pictures::open_avatar_disk(login("https://corvane.test", "")));
  auto other = pictures::open_avatar_disk(login("https://other.test", "me.test"));
  ASSERT_TRUE(other);
  EXPECT_NE(other->folder, disk->folder);
  // A handle that looks like a path changes nothing but the digest.
  auto odd = pictures::open_avatar_disk(login("https://corvane.test", "../../etc"));
  EXPECT_EQ(odd->folder.parent_path(), disk->folder.parent_path());

  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  const char* home = std::getenv("HOME");
  // A relative XDG_CACHE_HOME is ignored and the folder moves under HOME. Three parents up from
  // the account's folder lead past both cache levels to .cache.
  auto fallback = pictures::open_avatar_disk(login("https://corvane.test", "me.test"));
  if (home && *home) {
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->folder.parent_path().parent_path().parent_path(), fs::path(home) / ".cache");
  }
  ::setenv("HOME", "", 1);
  // With the relative cache path still set and HOME empty, no base folder is left, so no disk is
  // opened.
  EXPECT_FALSE(pictures::open_avatar_disk(login("https://corvane.test", "me.test")));
  if (home) ::setenv("HOME", home, 1);

  // The name is the low three bits of the first byte, then the whole second byte, in hex. 0x12 & 7
  // is 2, so 0x12, 0x34 gives 234; 0xf8 has none of those bits set and gives 000.
  struct Bucket {
    unsigned char d0, d1;
    const char* name;
  };
  for (const Bucket& b : {Bucket{0, 5, "005"}, Bucket{0x07, 0xff, "7ff"}, Bucket{0xff, 0xff, "7ff"}, Bucket{0xf8, 0, "000"},
                          Bucket{0x12, 0x34, "234"}})
    EXPECT_EQ(pictures::avatar_file_name("/f", b.d0, b.d1), fs::path("/f") / b.name) << b.name;
}

TEST_F(Disk, AHitIsAFreshFileWithTheUrlsDigestAndAtMost32KiB) {
  // One instant serves both for setting a file's time and for reading it, so ages are exact and
  // the one-second difference at the limit can't blur.
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::chrono::seconds age;
    bool hit;
  };
  const std::string png = service::picture(20, 20);
  // Seven days are 604,800 seconds, and that age still counts. The size limit applies to the
  // picture without its header, so a file of 32 + 32,768 = 32,800 bytes is a hit. A bare header is
  // a hit too, with empty content.
  const Case cases[] = {
      {"no file", std::nullopt, 0s, false},
      {"fresh", header() + png, 0s, true},
      {"seven days to the second", header() + png, 604'800s, true},
      {"a second older", header() + png, 604'801s, false},
      {"written in the future", header() + png, -5s, false},
      {"31 bytes", header().substr(0, 31), 0s, false},
      {"header only", header(), 0s, true},
      {"another URL's digest", std::string(32, 'x') + png, 0s, false},
      {"32,768 picture bytes", header() + std::string(32'768, 'p'), 0s, true},
      {"32,769 picture bytes", header() + std::string(32'769, 'p'), 0s, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(file, ec);
    if (c.content) {
      write_file(file, *c.content);
      // Must follow the write, which sets the time to the present itself.
      fs::last_write_time(file, now - c.age);
    }
    auto bytes = pictures::read_avatar(*disk, digest, now);
    EXPECT_EQ(bytes.has_value(), c.hit) << c.name;
    if (bytes && c.content) {
      EXPECT_EQ(*bytes, c.content->substr(32)) << c.name;
    }
  }
  // The last case left a file at this path, which would keep the folder from being created there.
  fs::remove(file);
  fs::create_directories(file);  // a folder where the file should be
  EXPECT_FALSE(pictures::read_avatar(*disk, digest, now));
}

TEST_F(Disk, WritesGoThroughATemporaryFileAndNeverPast32KiB) {
  pictures::write_avatar(*disk, digest, std::string(32'769, 'p'));
  EXPECT_FALSE(fs::exists(disk->folder)) << "too large: not even the folder";
  pictures::write_avatar(*disk, digest, std::string(32'768, 'p'));
  EXPECT_EQ(fs::file_size(file), 32u + 32'768u);
  EXPECT_EQ(*pictures::read_avatar(*disk, digest), std::string(32'768, 'p'));
  EXPECT_EQ(names(), std::vector<std::string>{file.filename().string()});

  // Two URLs of one bucket: each write replaces the other's file, each lookup then misses.
  std::string twin;
  // Looks for a URL with the same three low bits and the same second byte, about one in 2,048.
  // SHA-256 makes the search end at the same suffix on each run.
  for (int i = 0;; ++i) {
    twin = url + "?" + std::to_string(i);
    auto d = pictures::sha256(twin);
    if (((d[0] & 7) == (digest[0] & 7)) && d[1] == digest[1]) break;
  }
  const Digest twin_digest = pictures::sha256(twin);
  pictures::write_avatar(*disk, twin_digest, "twin");
  EXPECT_FALSE(pictures::read_avatar(*disk, digest));
  EXPECT_EQ(*pictures::read_avatar(*disk, twin_digest), "twin");
  pictures::write_avatar(*disk, digest, "first");
  EXPECT_FALSE(pictures::read_avatar(*disk, twin_digest));
  EXPECT_EQ(*pictures::read_avatar(*disk, digest), "first");

  // A failed rename (a folder in the file's place) keeps the folder and leaves no temporary file.
  fs::remove(file);
  // A file can't be renamed over a folder, so the write gets as far as its temporary file and then
  // has to clean up.
  fs::create_directories(file / "inside");
  pictures::write_avatar(*disk, digest, "lost");
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(names(), std::vector<std::string>{file.filename().string()});
}

TEST_F(Disk, ACrashedRunsTemporaryFilesGoAtTheFirstWrite) {
  const auto now = fs::file_time_type::clock::now();
  write_file(disk->folder / ".tmpold123", "half");
  // Age decides what is swept: the two-hour-old file goes, while the fresh one may belong to a
  // process still writing it. In the sorted list the dot comes before hex digits.
  fs::last_write_time(disk->folder / ".tmpold123", now - 2h);
  write_file(disk->folder / ".tmpnew123", "another run's, now");
  pictures::write_avatar(*disk, digest, "x");
  EXPECT_EQ(names(), (std::vector<std::string>{".tmpnew123", file.filename().string()}));
}

TEST_F(Disk, TheWipeWaitsForAWriteThenRemovesTheFolderAndNothingIsWrittenAfter) {
  pictures::write_avatar(*disk, digest, "x");
  std::atomic<bool> wiped = false;
  // Declared outside the block because the join has to come after the lock is released; joining
  // while holding it would wait forever.
  std::thread wipe;
  {
    std::lock_guard writing(disk->lock);  // a write under way
    wipe = std::thread([&] {
      pictures::wipe_avatar_disk(*disk);
      wiped = true;
    });
    // Gives a wipe that ignored the lock time to finish. A wipe that does wait passes however slow
    // the machine is.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(wiped) << "the wipe didn't wait for the write";
    // Written directly, while the test itself holds the lock. The wipe must remove this file as
    // well, so it can't settle what to delete before it has the lock.
    write_file(disk->folder / "123", "written meanwhile");
  }
  wipe.join();
  EXPECT_FALSE(fs::exists(disk->folder));
  pictures::write_avatar(*disk, digest, "late");
  EXPECT_FALSE(fs::exists(disk->folder)) << "a closed disk is never written again";
  EXPECT_FALSE(pictures::read_avatar(*disk, digest));
}

TEST_F(Disk, AResetWithoutAnOpenDiskStillWipesTheAccountsFolder) {
  test_support::qt_app();
  ui::TestApp app;
  pictures::write_avatar(*disk, digest, "x");
  const auto account = login("https://corvane.test", "me.test");
  pictures::PictureCache cache;
  cache.loaded["u"] = pictures::decode_image(service::picture(4, 4), false);
  // This cache has no disk open, so the folder has to be found from the account passed in. Memory
  // is empty on return, but the folder is checked only after the app's jobs have run.
  cache.reset(account, app.app());
  EXPECT_TRUE(cache.loaded.empty() && !cache.disk);
  app.run_until_parked();
  EXPECT_FALSE(fs::exists(disk->folder));

  // No account, or one without a handle: nothing to wipe, nothing else removed.
  pictures::write_avatar(*pictures::open_avatar_disk(account), digest, "y");
  // The write above went through a newly opened disk, so an earlier wipe doesn't bar the account's
  // folder for good. Both resets must leave that file alone.
  cache.reset(std::nullopt, app.app());
  cache.reset(login("https://corvane.test", ""), app.app());
  app.run_until_parked();
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
