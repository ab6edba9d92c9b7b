// The pictures a Bluesky feed page names (avatars, post pictures, link-card thumbnails): their
// queue, at most six loads at a time on the blocking-work pool, the decoded images by URL, and the
// account's avatar disk cache; plus the single download of one avatar that other views use.
//
// The tables live on the UI thread; a load gets copies and shares only the HTTP agent and the disk.
// Picture bytes come from outside, so every step is bounded: 4 MiB a body, 4096 × 4096 pixels a
// picture (checked before a pixel is decoded), 32 KiB an avatar file on disk.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "api/http.h"
#include "api/records_feed.h"
#include "api/records_login.h"
#include "ui/app.h"
#include "ui/image.h"
#include "ui/task.h"

class Corvane;

namespace pictures {

// A decoded picture, shared by the places that show it.
using Picture = std::shared_ptr<const ui::RenderImage>;

inline constexpr int kPictureSide = 128;  // avatars fit within this square
inline constexpr const char* kCdnHost = "cdn.bsky.app";
inline constexpr std::size_t kMaxBody = 4'194'304;         // bytes of one picture's body
inline constexpr std::size_t kMaxDiskPicture = 32'768;     // bytes of an avatar kept on disk
inline constexpr std::int64_t kDiskFreshSeconds = 604'800;  // seven days from the file's last write
inline constexpr std::size_t kUnwantedAllowance = 16'777'216;  // pixel bytes of unwanted pictures kept
inline constexpr std::size_t kMaxPending = 6;

// "https://" + the CDN host + "/": only URLs beginning with it are queued or loaded.
std::string cdn_prefix();

using Digest = std::array<unsigned char, 32>;
Digest sha256(std::string_view text);
std::string hex(const Digest& digest);

// The settings of every picture agent: 8 s for the whole exchange, redirects handed back, six idle
// connections per host, bodies past 4 MiB cut off.
api::HttpSettings agent_settings();

struct PictureRequest {
  std::string url;  // as the feed gives it; the key of the result
  bool avatar = false;
  bool retried = false;
  bool operator==(const PictureRequest&) const = default;
};

// ---- the avatar disk cache ------------------------------------------------------------------

// One account's avatar folder. Writes hold `lock` throughout; the wipe takes it to set `closed`,
// after which nothing is written again. Reads take no lock: files are only replaced by renames.
struct AvatarDisk {
  explicit AvatarDisk(std::filesystem::path folder) : folder(std::move(folder)) {}
  const std::filesystem::path folder;
  std::mutex lock;
  bool closed = false;      // under `lock`
  bool swept = false;       // under `lock`: stale temporary files were looked for
};

// The user's cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache (Windows: the local
// application-data folder); none when the system doesn't say.
std::optional<std::filesystem::path> user_cache_folder();
// The account's disk: <cache>/CorvaneDesktop/bluesky-avatars-v1/<hex of SHA-256(url NUL handle)>.
// None without a login, with an empty handle, or without a cache folder. Creates nothing.
std::shared_ptr<AvatarDisk> open_avatar_disk(const std::optional<api::Login>& login);
// The bucket file of a URL whose digest begins with `d0`, `d1`: three hex digits, 000 to 7ff.
std::filesystem::path avatar_file_name(const std::filesystem::path& folder, unsigned char d0, unsigned char d1);
// The picture bytes of a valid bucket file for `digest` at `now`, or none.
std::optional<std::string> read_avatar(const AvatarDisk& disk, const Digest& digest,
                                       std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
// Writes `body` (at most 32 KiB) under `digest` through a temporary file; failures are quiet.
void write_avatar(AvatarDisk& disk, const Digest& digest, const std::string& body);
// Closes the disk (waiting for a write under way), then removes its folder.
void wipe_avatar_disk(AvatarDisk& disk);
ui::Task<void> wipe_task(ui::AsyncApp app, std::shared_ptr<AvatarDisk> disk);

// ---- loading ----------------------------------------------------------------------------------

// The body of a reply when it is whole and within 4 MiB.
std::optional<std::string> read_body(const api::HttpReply& reply);
// PNG, JPEG or WebP by their leading bytes, within 4096 × 4096, turned as recorded; an avatar fit
// within 128 × 128. None for anything else.
Picture decode_image(const std::string& bytes, bool avatar);
// One load, blocking: the disk for an avatar, else the CDN (an avatar's first try at its thumbnail).
Picture load_picture(const PictureRequest& request, const std::shared_ptr<AvatarDisk>& disk,
                     api::HttpAgent& agent, const std::string& prefix);
ui::Task<void> load_task(ui::AsyncApp app, PictureRequest request, std::shared_ptr<api::HttpAgent> agent,
                         std::shared_ptr<AvatarDisk> disk, std::string prefix, std::uint64_t session_generation,
                         ui::WeakEntity<Corvane> root);

// GET `url` (not bound to the CDN; no credentials; https, or http to this computer) on a fresh
// agent; only status 200 and a PNG, JPEG or WebP body within the caps, fit within 128 × 128.
// Blocks: call it off the UI thread.
Picture download_image(const std::string& url);

// The picture loads and loaded pictures of one root state. UI thread only.
class PictureCache {
 public:
  PictureCache() : PictureCache(cdn_prefix()) {}
  // `prefix` stands in for the CDN's (tests point it at a stand-in).
  explicit PictureCache(std::string prefix) : prefix_(std::move(prefix)) {}

  // Adds the page's URLs to `wanted` and queues the new ones: per group of six posts their
  // avatars, then their first four pictures and link thumbnail; then the notices' avatars.
  void queue_feed_pictures(const api::Feed& page);
  // Drops loaded pictures nobody wants beyond 16 MiB of pixels, in the map's order.
  void release_unwanted();
  // The pump's step: the front request, now pending, while fewer than six are.
  std::optional<PictureRequest> next_request();
  // Stores a wanted result, re-queues a failed avatar once; true when a picture was stored.
  bool finish_load(PictureRequest request, Picture image);
  Picture image(const std::string& url) const;
  // A tab switch: nothing queued or wanted; running loads go on, loaded pictures stay.
  void clear_queue();
  // Sign-out or account switch: everything forgotten and released, the account's folder wiped
  // (the open disk's, else the one `login` names) on the blocking-work pool.
  void reset(const std::optional<api::Login>& login, ui::App& app);

  const std::string& prefix() const { return prefix_; }

  std::deque<PictureRequest> queue;
  std::unordered_set<std::string> pending;
  std::unordered_set<std::string> wanted;
  std::unordered_map<std::string, Picture> loaded;
  std::shared_ptr<api::HttpAgent> agent;
  std::shared_ptr<AvatarDisk> disk;

 private:
  void consider(const std::string& url, bool avatar);
  std::string prefix_;
};

}  // namespace pictures
