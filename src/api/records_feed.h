// The records of the Bluesky feed that the service relays: a page of posts and notices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/read.h"

namespace api {

// A reference to a post's record.
struct Ref {
  std::string uri{};
  std::string cid{};

  static Read<Ref> from_json(Json value);
  static const read::Table<Ref>& table();
  bool operator==(const Ref&) const = default;
};

// The account behind a post or a notice.
struct Author {
  std::string handle{};
  std::string name{};
  std::optional<std::string> avatar{};

  static Read<Author> from_json(Json value);
  static const read::Table<Author>& table();
  bool operator==(const Author&) const = default;
};

// A picture attached to a post.
struct Picture {
  std::string thumb{};

  static Read<Picture> from_json(Json value);
  static const read::Table<Picture>& table();
  bool operator==(const Picture&) const = default;
};

// The link card of a post.
struct External {
  std::string url{};
  std::string title{};
  std::string host{};
  std::optional<std::string> thumb{};

  static Read<External> from_json(Json value);
  static const read::Table<External>& table();
  bool operator==(const External&) const = default;
};

// The post that a post quotes.
struct Quote {
  std::string name{};
  std::string handle{};
  std::string text{};
  std::optional<std::string> url{};

  static Read<Quote> from_json(Json value);
  static const read::Table<Quote>& table();
  bool operator==(const Quote&) const = default;
};

// One post of the feed. The display texts ("time", "context", "replyTo") come ready to show.
struct Post {
  std::string uri{};
  std::string cid{};
  Ref root{};
  Author author{};
  std::string text{};
  std::string time{};
  std::optional<std::string> url{};
  std::uint64_t replies = 0;
  std::uint64_t reposts = 0;
  std::uint64_t likes = 0;
  std::optional<std::string> liked{};     // the user's own like record; absent: not liked
  std::optional<std::string> reposted{};  // the user's own repost record
  std::optional<std::string> context{};
  std::optional<std::string> reply_to{};
  std::vector<Picture> images{};
  std::optional<External> external{};
  std::optional<Quote> quote{};

  static Read<Post> from_json(Json value);
  static const read::Table<Post>& table();
  bool operator==(const Post&) const = default;
};

// The post a notice brings, enough of it to show and to answer.
struct NoticePost {
  std::string uri{};
  std::string cid{};
  Ref root{};
  std::string text{};

  static Read<NoticePost> from_json(Json value);
  static const read::Table<NoticePost>& table();
  bool operator==(const NoticePost&) const = default;
};

// One notification.
struct Notice {
  std::string reason{};  // "like", "repost", "follow", "mention", "reply", "quote" or any other
  Author author{};
  std::string words{};
  std::string time{};
  bool read = false;
  std::optional<std::string> url{};
  std::optional<std::string> subject{};
  std::optional<NoticePost> post{};

  static Read<Notice> from_json(Json value);
  static const read::Table<Notice>& table();
  bool operator==(const Notice&) const = default;
};

// One page of the feed: the bluesky.getFeed reply.
struct Feed {
  std::vector<Post> posts{};
  std::vector<Notice> notices{};
  std::optional<std::string> cursor{};  // present: a further page can be asked for
  std::optional<std::string> error{};
  std::optional<std::string> reconnect{};  // present: the Bluesky account must be reconnected

  // A further page after this one: its posts and notices appended as they came, repeats kept;
  // cursor, error and reconnect replaced by the page's.
  void append(Feed page);

  static Read<Feed> from_json(Json value);
  static const read::Table<Feed>& table();
  bool operator==(const Feed&) const = default;
};

}  // namespace api
