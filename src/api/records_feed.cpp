/*
 * Maps the JSON of a feed page onto records: each table pairs the wire keys with members and says
 * whether a key may be missing. The from_json functions hand their value to whole for their own
 * type. Pages read one after another are joined by append, which gathers the posts and notices and
 * takes the paging state of the newest page.
 */
#include "api/records_feed.h"

#include <utility>

namespace api {

using namespace read;

const Table<Ref>& Ref::table() {
  // The order of entries matters: read_text_record matches an object's entries by key but takes a
  // record written as an array by position, so swapping these two would put the cid into uri.
  static constexpr Field<Ref> fields[] = {
      field<&Ref::uri>("uri", Required),
      field<&Ref::cid>("cid", Required),
  };
  static constexpr Table<Ref> table{"struct Ref", fields};
  return table;
}

const Table<Author>& Author::table() {
  // Under read_text_record an array of two texts leaves avatar unset, as the missing third place
  // is OptionalNone; an array of one fails with length 1, because name is Required.
  static constexpr Field<Author> fields[] = {
      field<&Author::handle>("handle", Required),
      field<&Author::name>("name", Required),
      field<&Author::avatar>("avatar", OptionalNone),
  };
  static constexpr Table<Author> table{"struct Author", fields};
  return table;
}

const Table<Picture>& Picture::table() {
  static constexpr Field<Picture> fields[] = {
      field<&Picture::thumb>("thumb", Required),
  };
  static constexpr Table<Picture> table{"struct Picture", fields};
  return table;
}

const Table<External>& External::table() {
  // A missing host leaves the empty string the member starts with, while a missing thumb leaves no
  // value.
  static constexpr Field<External> fields[] = {
      field<&External::url>("url", Required),
      field<&External::title>("title", Required),
      field<&External::host>("host", Default),
      field<&External::thumb>("thumb", OptionalNone),
  };
  static constexpr Table<External> table{"struct External", fields};
  return table;
}

const Table<Quote>& Quote::table() {
  static constexpr Field<Quote> fields[] = {
      field<&Quote::name>("name", Required),
      field<&Quote::handle>("handle", Required),
      field<&Quote::text>("text", Default),
      field<&Quote::url>("url", OptionalNone),
  };
  static constexpr Table<Quote> table{"struct Quote", fields};
  return table;
}

const Table<Post>& Post::table() {
  // Counts that are missing stay 0. read_text_record notes the fields it has seen in 32 bits, so a
  // table it reads can hold at most 32 entries; this one has 17.
  static constexpr Field<Post> fields[] = {
      field<&Post::uri>("uri", Required),
      field<&Post::cid>("cid", Required),
      field<&Post::root>("root", Required),
      field<&Post::author>("author", Required),
      field<&Post::text>("text", Default),
      field<&Post::time>("time", Default),
      field<&Post::url>("url", OptionalNone),
      field<&Post::replies>("replies", Default),
      field<&Post::reposts>("reposts", Default),
      field<&Post::likes>("likes", Default),
      field<&Post::liked>("liked", OptionalNone),
      field<&Post::reposted>("reposted", OptionalNone),
      field<&Post::context>("context", OptionalNone),
      field<&Post::reply_to>("replyTo", OptionalNone),
      field<&Post::images>("images", Default),
      field<&Post::external>("external", OptionalNone),
      field<&Post::quote>("quote", OptionalNone),
  };
  static constexpr Table<Post> table{"struct Post", fields};
  return table;
}

const Table<NoticePost>& NoticePost::table() {
  static constexpr Field<NoticePost> fields[] = {
      field<&NoticePost::uri>("uri", Required),
      field<&NoticePost::cid>("cid", Required),
      field<&NoticePost::root>("root", Required),
      field<&NoticePost::text>("text", Default),
  };
  static constexpr Table<NoticePost> table{"struct NoticePost", fields};
  return table;
}

const Table<Notice>& Notice::table() {
  // The reason is kept as plain text and not matched against a list here, so a new kind of notice
  // needs no change to the table.
  static constexpr Field<Notice> fields[] = {
      field<&Notice::reason>("reason", Required),
      field<&Notice::author>("author", Required),
      field<&Notice::words>("words", Default),
      field<&Notice::time>("time", Default),
      field<&Notice::read>("read", Default),
      field<&Notice::url>("url", OptionalNone),
      field<&Notice::subject>("subject", OptionalNone),
      field<&Notice::post>("post", OptionalNone),
  };
  static constexpr Table<Notice> table{"struct Notice", fields};
  return table;
}

const Table<Feed>& Feed::table() {
  // Nothing is Required, so a reply that brings just an error or a reconnect text still counts as
  // a Feed.
  static constexpr Field<Feed> fields[] = {
      field<&Feed::posts>("posts", Default),
      field<&Feed::notices>("notices", Default),
      field<&Feed::cursor>("cursor", OptionalNone),
      field<&Feed::error>("error", OptionalNone),
      field<&Feed::reconnect>("reconnect", OptionalNone),
  };
  static constexpr Table<Feed> table{"struct Feed", fields};
  return table;
}

Read<Ref> Ref::from_json(Json value) { return whole<Ref>(value); }
Read<Author> Author::from_json(Json value) { return whole<Author>(value); }
Read<Picture> Picture::from_json(Json value) { return whole<Picture>(value); }
Read<External> External::from_json(Json value) { return whole<External>(value); }
Read<Quote> Quote::from_json(Json value) { return whole<Quote>(value); }
Read<Post> Post::from_json(Json value) { return whole<Post>(value); }
Read<NoticePost> NoticePost::from_json(Json value) { return whole<NoticePost>(value); }
Read<Notice> Notice::from_json(Json value) { return whole<Notice>(value); }
Read<Feed> Feed::from_json(Json value) { return whole<Feed>(value); }

// The page is the function's own copy, so its elements can be moved out. The cursor is replaced
// even when the page has none: 30 posts with a cursor plus a last page of 20 without one give 50
// posts and no cursor, which ends the paging.
void Feed::append(Feed page) {
  for (auto& p : page.posts) posts.push_back(std::move(p));
  for (auto& n : page.notices) notices.push_back(std::move(n));
  cursor = std::move(page.cursor);
  error = std::move(page.error);
  reconnect = std::move(page.reconnect);
}

}  // namespace api
