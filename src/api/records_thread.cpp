/*
 * Reads a thread's history: its items, the run in progress, what it waits for and its jobs. Plain
 * records are read by their tables, while a Turn first needs its "kind" to choose one of four
 * bodies. Turn::read_json finds that tag in an object or an array, and read_body then fills the
 * matching alternative from that body's table. A reply's body in turn holds Step records, which
 * are read under the same mode as the body.
 */
#include "api/records_thread.h"

namespace api {

using namespace read;

// No key is required, and a missing "status" reads as Done, the initial value of StepState, so
// such a step counts as finished.
const Table<Step>& Step::table() {
  static constexpr Field<Step> fields[] = {
      field<&Step::what>("what", Default),
      field<&Step::call>("call", Default),
      field<&Step::where>("where", Default),
      field<&Step::status>("status", Default),
      field<&Step::output>("output", OptionalNone),
  };
  static constexpr Table<Step> table{"struct Step", fields};
  return table;
}

// The four body tables have no row for "kind", because Turn::read_json has already used it to
// choose the table.
const Table<TurnYou>& TurnYou::table() {
  static constexpr Field<TurnYou> fields[] = {
      field<&TurnYou::text>("text", Required),
      field<&TurnYou::client_message_id>("clientMessageId", OptionalNone),
      field<&TurnYou::from>("from", OptionalNone),
      field<&TurnYou::images, USize>("images", Default),
  };
  static constexpr Table<TurnYou> table{"struct variant Turn::You", fields};
  return table;
}

// "steps" is a number and "calls" a list, read independently of each other, so steps need not
// equal calls.size().
const Table<TurnReply>& TurnReply::table() {
  static constexpr Field<TurnReply> fields[] = {
      field<&TurnReply::text>("text", Default),
      field<&TurnReply::steps, USize>("steps", Default),
      field<&TurnReply::calls>("calls", Default),
      field<&TurnReply::error>("error", OptionalNone),
      field<&TurnReply::error_tone>("errorTone", OptionalNone),
  };
  static constexpr Table<TurnReply> table{"struct variant Turn::Reply", fields};
  return table;
}

const Table<TurnRoutine>& TurnRoutine::table() {
  static constexpr Field<TurnRoutine> fields[] = {
      field<&TurnRoutine::name>("name", Required),
      field<&TurnRoutine::goal>("goal", Required),
  };
  static constexpr Table<TurnRoutine> table{"struct variant Turn::Routine", fields};
  return table;
}

const Table<TurnTask>& TurnTask::table() {
  static constexpr Field<TurnTask> fields[] = {
      field<&TurnTask::title>("title", Required),
      field<&TurnTask::outcome>("outcome", Required),
      field<&TurnTask::reply>("reply", Required),
  };
  static constexpr Table<TurnTask> table{"struct variant Turn::Task", fields};
  return table;
}

namespace {

// Replaces whatever out held with a fresh V and fills it in place. The switch happens before the
// read, so after a failure out already holds a V with whatever was read up to then, and its value
// must not be used.
template <class V>
bool read_body(Json& v, std::size_t offset, Turn& out, Ctx& c) {
  // The body is buffered content: the tag is left behind, and the reading rules of content apply
  // down to the steps inside.
  Road road = c.road;
  c.road = Road::Content;
  bool ok = read_record(v, out.value.emplace<V>(), V::table(), c, offset);
  // Put back on failure as well as on success, which is why the result waits in ok. Otherwise
  // whatever is read next with the same context would follow the body's rules.
  c.road = road;
  return ok;
}

}  // namespace

// Settles the tag before touching the result: when "kind" is missing, not a string or unknown, out
// keeps its old value, since only read_body writes to it.
bool Turn::read_json(Json& v, Turn& out, Ctx& c) {
  Json* tag = nullptr;
  std::size_t offset = 0;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) return c.fail(missing_field("kind"));
    tag = &it.value();
  } else if (v.is_array()) {
    // This test must come before v[0], because an empty array has no first element to refer to.
    if (v.empty()) return c.fail(missing_field("kind"));
    tag = &v[0];
    // The body starts after the tag: in ["routine", "tidy", "weekly"], element 0 chooses the
    // table, and from element 1 on name is "tidy" and goal is "weekly". An object keeps offset 0,
    // since its fields are found by key.
    offset = 1;
  } else {
    return c.fail(invalid_type(v, "internally tagged enum Turn"));
  }
  // get_ref below throws for a value that is not a string, so the type is tested first and a wrong
  // one becomes an ordinary read failure.
  if (!tag->is_string()) return c.fail(invalid_type(*tag, "variant identifier"));
  // Refers to text inside v, so it must not be used once read_body has been given v.
  const std::string& kind = tag->get_ref<const std::string&>();
  if (kind == "you") return read_body<You>(v, offset, out, c);
  if (kind == "reply") return read_body<Reply>(v, offset, out, c);
  if (kind == "routine") return read_body<Routine>(v, offset, out, c);
  if (kind == "task") return read_body<Task>(v, offset, out, c);
  return c.fail("unknown variant `" + kind + "`, expected one of `you`, `reply`, `routine`, `task`");
}

Read<Step> Step::from_json(Json value) { return whole<Step>(value); }
Read<Turn> Turn::from_json(Json value) { return whole<Turn>(value); }
Read<std::vector<Turn>> Turn::list_from_json(Json value) { return whole<std::vector<Turn>>(value); }

const Table<Waiting>& Waiting::table() {
  static constexpr Field<Waiting> fields[] = {
      field<&Waiting::label>("label", Required),
      field<&Waiting::tag>("tag", Required),
  };
  static constexpr Table<Waiting> table{"struct Waiting", fields};
  return table;
}

// All five keys are required, so a job without "running" fails instead of reading as stopped.
const Table<KivJob>& KivJob::table() {
  static constexpr Field<KivJob> fields[] = {
      field<&KivJob::job>("job", Required),
      field<&KivJob::computer>("computer", Required),
      field<&KivJob::label>("label", Required),
      field<&KivJob::interactive>("interactive", Required),
      field<&KivJob::running>("running", Required),
  };
  static constexpr Table<KivJob> table{"struct KivJob", fields};
  return table;
}

// Just "items" must be present, so an empty thread still needs "items": [].
const Table<History>& History::table() {
  static constexpr Field<History> fields[] = {
      field<&History::items>("items", Required),
      field<&History::run>("run", Optional),
      field<&History::waiting>("waiting", Optional),
      field<&History::kiv_jobs>("kivJobs", Default),
  };
  static constexpr Table<History> table{"struct History", fields};
  return table;
}

Read<Waiting> Waiting::from_json(Json value) { return whole<Waiting>(value); }
Read<KivJob> KivJob::from_json(Json value) { return whole<KivJob>(value); }
Read<std::vector<KivJob>> KivJob::list_from_json(Json value) {
  return whole<std::vector<KivJob>>(value);
}
Read<History> History::from_json(Json value) { return whole<History>(value); }

}  // namespace api
