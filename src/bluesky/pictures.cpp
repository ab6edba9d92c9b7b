/*
 * Fetches, checks, decodes and remembers the pictures a feed page names. URLs pass through
 * consider into the queue, next_request moves the front one to pending, load_task runs
 * load_picture off the UI thread and hands the result to the root, and finish_load files it under
 * the feed's own URL or queues an avatar for a second try. A request taken from the queue holds
 * its pending slot until finish_load gets it back. Avatars also go through a disk cache of shared
 * bucket files, which reset wipes along with the tables.
 */
#include "bluesky/pictures.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <system_error>

#include "api/methods.h"
#include "corvane.h"
#include "ui/task_coro.h"

namespace pictures {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSide = 4096;
constexpr std::size_t kMaxPicturesPerPost = 4;
constexpr const char* kAvatarPath = "img/avatar/";
// The closing slash keeps this from matching a URL that already names the thumbnail folder.
constexpr const char* kAvatarSegment = "/img/avatar/";
constexpr const char* kThumbnailSegment = "/img/avatar_thumbnail/";
constexpr const char* kDiskFolder = "CorvaneDesktop/bluesky-avatars-v1";
// A temporary file this old was left by a run that ended mid-write; none is that slow.
constexpr auto kStaleTemporary = std::chrono::hours(1);

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A view without a copy: the string must outlive it.
std::span<const std::byte> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Only these go to a decoder at all: a GIF or anything else is refused by its first bytes,
// whatever the URL or the content type claims.
bool has_picture_magic(std::string_view b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return true;
  if (starts_with(b, "\xff\xd8\xff")) return true;
  // WEBP stands at offset 8, after RIFF and four size bytes that vary. The length test comes first
  // because substr throws when the start lies past the end.
  return b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP";
}

// Six characters for a temporary file's name. The engine is per thread, so blocking-pool threads
// share no generator state.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 engine{std::random_device{}()};
  // The range is inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of the last
  // character.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(engine)];
  return out;
}

// Temporary files of a crashed run, so that the folder stays within its 2048 buckets.
void sweep_temporaries(const fs::path& folder) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!starts_with(name, ".tmp")) continue;
    // A code of its own, so that a file which vanished or can't be read is passed over without
    // ending the walk through ec.
    std::error_code tec;
    const auto when = fs::last_write_time(it->path(), tec);
    if (!tec && now - when > kStaleTemporary) fs::remove(it->path(), tec);
  }
}

}  // namespace

std::string cdn_prefix() { return std::string("https://") + kCdnHost + "/"; }

Digest sha256(std::string_view text) {
  const QByteArray d = QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                                QCryptographicHash::Sha256);
  Digest out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(d[static_cast<qsizetype>(i)]);
  return out;
}

// High nibble first: 0xa3 gives "a3", and the 32 bytes give 64 characters.
std::string hex(const Digest& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

api::HttpSettings agent_settings() {
  api::HttpSettings s;
  s.connect_timeout = std::chrono::milliseconds(8'000);
  s.timeout = std::chrono::milliseconds(8'000);
  s.max_reply = kMaxBody;
  // As many idle connections as loads may be pending, so six parallel loads from the one CDN host
  // can each find a kept connection.
  s.max_idle_per_host = kMaxPending;
  return s;
}

// ---- the avatar disk cache ------------------------------------------------------------------

std::optional<fs::path> user_cache_folder() {
#if defined(_WIN32)
  const char* local = std::getenv("LOCALAPPDATA");
  if (local && *local && fs::path(local).is_absolute()) return fs::path(local);
  return std::nullopt;
#else
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // An unset, empty or relative value is passed over; a relative one would put the cache under
  // whatever folder the process runs in.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".cache";
  return std::nullopt;
#endif
}

std::shared_ptr<AvatarDisk> open_avatar_disk(const std::optional<api::Login>& login) {
  if (!login || login->handle.empty()) return nullptr;
  auto base = user_cache_folder();
  if (!base) return nullptr;
  std::string key = login->url;
  // The NUL keeps the parts distinct: without it "ab" with "c" and "a" with "bc" would give the
  // same folder.
  key += '\0';
  key += login->handle;
  // The folder name is a digest, so no text of the service's ever becomes a path.
  return std::make_shared<AvatarDisk>(*base / kDiskFolder / hex(sha256(key)));
}

fs::path avatar_file_name(const fs::path& folder, unsigned char d0, unsigned char d1) {
  // The low 11 bits of the first two digest bytes: 0xff and 0x12 give 0xff12 & 0x7ff = 0x712, the
  // file "712".
  const unsigned bucket = ((static_cast<unsigned>(d0) << 8) | d1) & 0x7ffu;
  char name[8];
  std::snprintf(name, sizeof name, "%03x", bucket);
  return folder / name;
}

// Many URLs share a bucket, so the full digest at the head of the file tells whose picture it
// holds. Another URL's file, a stale one or a short one counts as a miss, and load_picture then
// asks the network.
std::optional<std::string> read_avatar(const AvatarDisk& disk, const Digest& digest, fs::file_time_type now) {
  const fs::path path = avatar_file_name(disk.folder, digest[0], digest[1]);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto written = fs::last_write_time(path, ec);
  // A file dated after now is refused as well: its age would be negative and pass the freshness
  // test.
  if (ec || written > now || now - written > std::chrono::seconds(kDiskFreshSeconds)) return std::nullopt;
  unsigned char header[32];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return std::nullopt;
  if (!std::equal(std::begin(header), std::end(header), digest.begin())) return std::nullopt;
  // Room for one byte more than is allowed, so that an oversized file shows itself as n = 32769
  // instead of being cut short and taken as whole.
  std::string body(kMaxDiskPicture + 1, '\0');
  const std::size_t n = std::fread(body.data(), 1, body.size(), f);
  if (std::ferror(f) || n > kMaxDiskPicture) return std::nullopt;
  body.resize(n);
  return body;
}

// The new file is built under a temporary name and renamed over the bucket at the end, so a
// failure on the way leaves the old bucket file in place and a reader meets either the old or the
// new one.
void write_avatar(AvatarDisk& disk, const Digest& digest, const std::string& body) {
  std::lock_guard lock(disk.lock);
  if (body.size() > kMaxDiskPicture || disk.closed) return;
  std::error_code ec;
  fs::create_directories(disk.folder, ec);
  if (ec) return;
  // Once per AvatarDisk, and after create_directories, so that there is a folder to walk.
  if (!disk.swept) {
    disk.swept = true;
    sweep_temporaries(disk.folder);
  }
  const fs::path tmp = disk.folder / (".tmp" + random_suffix());
  // The x makes fopen fail when the name is taken, so a temporary file of another writer is not
  // overwritten.
  std::FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (!f) return;
  bool ok = std::fwrite(digest.data(), 1, digest.size(), f) == digest.size() &&
            std::fwrite(body.data(), 1, body.size(), f) == body.size();
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // too, because buffered bytes may reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (ok) fs::rename(tmp, avatar_file_name(disk.folder, digest[0], digest[1]), ec);
  if (!ok || ec) fs::remove(tmp, ec);
}

// The lock is let go before the removal. That is enough: a write_avatar that comes later sees
// closed and returns before it would create the folder again.
void wipe_avatar_disk(AvatarDisk& disk) {
  {
    std::lock_guard lock(disk.lock);
    disk.closed = true;
  }
  std::error_code ec;
  fs::remove_all(disk.folder, ec);
}

ui::Task<void> wipe_task(ui::AsyncApp app, std::shared_ptr<AvatarDisk> disk) {
  // Named locals, never temporaries of the awaited expression: GCC 12 frees those too early.
  auto wipe = [disk] { wipe_avatar_disk(*disk); };
  auto pending = app.spawn_blocking(std::move(wipe));
  co_await std::move(pending);
}

// ---- loading ----------------------------------------------------------------------------------

std::optional<std::string> read_body(const api::HttpReply& reply) {
  // The agent stops reading past its cap, so no more than the cap and one byte is ever held.
  if (reply.body_failure || reply.too_large || reply.body.size() > kMaxBody) return std::nullopt;
  return reply.body;
}

// The leading bytes are tested before the decoder gets anything, and the decoded format is looked
// at once more afterwards. A null result stands for every kind of refusal.
Picture decode_image(const std::string& bytes, bool avatar) {
  if (!has_picture_magic(bytes)) return nullptr;
  const ui::ImageLimits limits{kMaxSide, std::int64_t{kMaxSide} * kMaxSide};
  ui::DecodeOptions options;
  options.apply_orientation = true;
  options.require_declared_size = true;
  options.fit_within = avatar ? kPictureSide : 0;
  auto decoded = ui::RenderImage::decode(bytes_of(bytes), limits, options);
  if (!decoded || (*decoded)->format() == ui::ImageFormat::Gif) return nullptr;
  return std::move(*decoded);
}

Picture load_picture(const PictureRequest& request, const std::shared_ptr<AvatarDisk>& disk, api::HttpAgent& agent,
                     const std::string& prefix) {
  if (!starts_with(request.url, prefix)) return nullptr;
  // Taken from the feed's URL before the thumbnail swap below, so that a picture fetched from
  // either address is stored and found under one key.
  const Digest digest = sha256(request.url);
  if (request.avatar && disk) {
    if (auto bytes = read_avatar(*disk, digest)) {
      // A disk file that passes its checks but doesn't decode falls through to the network, and a
      // good answer then replaces it.
      if (auto image = decode_image(*bytes, true)) return image;
    }
  }
  std::string url = request.url;
  // First try only: "img/avatar/x" after the prefix becomes "img/avatar_thumbnail/x". The retry
  // that finish_load queues skips the swap and asks for the address as the feed gave it.
  if (request.avatar && !request.retried && starts_with(url, prefix + kAvatarPath)) {
    const auto at = url.find(kAvatarSegment);
    if (at != std::string::npos) url.replace(at, std::string_view(kAvatarSegment).size(), kThumbnailSegment);
  }
  if (!starts_with(url, prefix)) return nullptr;
  api::HttpRequest get;
  get.url = url;
  auto reply = agent.send(get);
  // Redirects are handed back by the agent, so they end here as failures and can't lead a load
  // away from the prefix.
  if (!reply || reply->status != 200) return nullptr;
  auto body = read_body(*reply);
  if (!body) return nullptr;
  auto image = decode_image(*body, request.avatar);
  if (!image) return nullptr;
  // Written after decoding, so bytes that gave no picture don't reach the disk. A body above 32
  // KiB is still shown, just not kept.
  if (request.avatar && disk && body->size() <= kMaxDiskPicture) write_avatar(*disk, digest, *body);
  return image;
}

ui::Task<void> load_task(ui::AsyncApp app, PictureRequest request, std::shared_ptr<api::HttpAgent> agent,
                         std::shared_ptr<AvatarDisk> disk, std::string prefix, std::uint64_t session_generation,
                         ui::WeakEntity<Corvane> root) {
  // Captured by copy: the work runs on another thread, and request is needed again after the wait,
  // when it is moved into finish_picture.
  auto load = [request, agent, disk, prefix] { return load_picture(request, disk, *agent, prefix); };
  auto pending = app.spawn_blocking(std::move(load));
  Picture image = co_await std::move(pending);
  app.update(root, [&](Corvane& self, Corvane::Cx& cx) {
    self.finish_picture(std::move(request), std::move(image), session_generation, cx);
  });
}

Picture download_image(const std::string& url) {
  api::HttpAgent agent(agent_settings());
  auto body = api::download(agent, url);
  if (!body || body->size() > kMaxBody) return nullptr;
  return decode_image(*body, true);
}

// ---- the cache --------------------------------------------------------------------------------

void PictureCache::consider(const std::string& url, bool avatar) {
  if (!starts_with(url, prefix_)) return;
  // Marked as wanted even when it is loaded or pending: that keeps release_unwanted from dropping
  // it and lets finish_load store a load begun for an earlier page. A URL already wanted stops
  // here, so one named twice is queued once.
  if (!wanted.insert(url).second) return;
  if (loaded.count(url) || pending.count(url)) return;
  queue.push_back(PictureRequest{url, avatar, false});
}

void PictureCache::queue_feed_pictures(const api::Feed& page) {
  constexpr std::size_t kGroup = 6;
  const auto& posts = page.posts;
  for (std::size_t start = 0; start < posts.size(); start += kGroup) {
    // With 8 posts the groups are 0 to 5 and 6 to 7.
    const std::size_t end = std::min(posts.size(), start + kGroup);
    for (std::size_t i = start; i < end; ++i) {
      if (posts[i].author.avatar) consider(*posts[i].author.avatar, true);
    }
    for (std::size_t i = start; i < end; ++i) {
      const auto& post = posts[i];
      for (std::size_t k = 0; k < post.images.size() && k < kMaxPicturesPerPost; ++k) consider(post.images[k].thumb, false);
      if (post.external && post.external->thumb) consider(*post.external->thumb, false);
    }
  }
  for (const auto& notice : page.notices) {
    if (notice.author.avatar) consider(*notice.author.avatar, true);
  }
}

void PictureCache::release_unwanted() {
  std::size_t allowance = kUnwantedAllowance;
  for (auto it = loaded.begin(); it != loaded.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    const auto size = it->second ? static_cast<std::size_t>(it->second->image().sizeInBytes()) : 0;
    // The allowance shrinks with each picture kept, and a later smaller one may still fit: of
    // unwanted pictures of 10, 8 and 5 MiB the first and third stay and the second goes.
    if (size <= allowance) {
      allowance -= size;
      ++it;
      continue;
    }
    if (it->second) ui::release_image(*it->second);
    it = loaded.erase(it);
  }
}

// A full set of pending loads and an empty queue both give none. The slot is freed by finish_load,
// so a request taken here must come back there even when its load failed.
std::optional<PictureRequest> PictureCache::next_request() {
  if (pending.size() >= kMaxPending || queue.empty()) return std::nullopt;
  PictureRequest r = std::move(queue.front());
  queue.pop_front();
  pending.insert(r.url);
  return r;
}

bool PictureCache::finish_load(PictureRequest request, Picture image) {
  // Freed before anything else, so that a failed or unwanted load gives up its slot too.
  pending.erase(request.url);
  if (!wanted.count(request.url)) return false;
  if (image) {
    loaded[request.url] = std::move(image);
    return true;
  }
  // To the back of the queue, with retried set so that a second failure ends it. The URL stays
  // wanted, so consider doesn't queue it again before clear_queue.
  if (request.avatar && !request.retried) {
    request.retried = true;
    queue.push_back(std::move(request));
  }
  return false;
}

Picture PictureCache::image(const std::string& url) const {
  auto it = loaded.find(url);
  return it == loaded.end() ? nullptr : it->second;
}

// pending is left alone: running loads still count against the six, and their URLs aren't queued a
// second time.
void PictureCache::clear_queue() {
  queue.clear();
  wanted.clear();
}

void PictureCache::reset(const std::optional<api::Login>& login, ui::App& app) {
  // Everything is moved out first, so this object is already empty, with the same prefix, while
  // the old pictures are released.
  PictureCache old = std::move(*this);
  *this = PictureCache(old.prefix_);
  for (const auto& [url, image] : old.loaded) {
    if (image) ui::release_image(*image);
  }
  // The open disk is preferred because running loads share that very object: closing it stops
  // their later writes. Without one, the folder is found from the login just to be removed.
  auto disk = old.disk ? old.disk : open_avatar_disk(login);
  if (!disk) return;
  wipe_task(app.to_async(), std::move(disk)).detach();
}

}  // namespace pictures
