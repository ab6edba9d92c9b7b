// The reading rules of the service records, as tables of cases: a reply's JSON text, and either
// the record it reads as or the exact message of its failure (users see these messages).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/records.h"

namespace {

using api::Json;

// The record type is hidden inside check, so one table can hold rows for different records. The
// JSON stays as text because run also uses it to label failures.
struct Row {
  std::string json;
  std::function<testing::AssertionResult(Json)> check;
};

// Builds a row that passes only if the text reads as a record equal to expected. The comparison is
// the record's own ==, so a field left out of that operator would go unchecked here;
// RecordEquality below covers some fields that no reply sets.
template <class R>
Row reads(std::string json, R expected) {
  // The expected record is captured by copy because the row outlives this call; a reference to the
  // parameter would dangle by the time run uses it.
  return {std::move(json), [expected](Json v) -> testing::AssertionResult {
            auto got = R::from_json(std::move(v));
            if (!got) return testing::AssertionFailure() << "failed: " << got.error().message;
            // The differing field is not named. The JSON text that run adds as a trace tells which
            // row it was.
            if (!(*got == expected)) return testing::AssertionFailure() << "read a different record";
            return testing::AssertionSuccess();
          }};
}

// Builds a row that passes only if reading fails with exactly this message. A different failure is
// an error too, and the message actually given is then reported.
template <class R>
Row fails(std::string json, std::string message) {
  return {std::move(json), [message](Json v) -> testing::AssertionResult {
            auto got = R::from_json(std::move(v));
            if (got) return testing::AssertionFailure() << "read, expected: " << message;
            if (got.error().message != message) {
              return testing::AssertionFailure() << "message: " << got.error().message;
            }
            return testing::AssertionSuccess();
          }};
}

// The text is parsed first and the record read from the resulting value, so the messages in these
// tables have no line or column, and rows must hold well-formed JSON. Failures do not stop the
// loop; the remaining rows still run.
void run(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_TRUE(row.check(Json::parse(row.json)));
  }
}

using api::Activity;
using api::History;
using api::KivJob;
using api::RunEvent;
using api::RunStatus;
using api::Session;
using api::Started;
using api::Step;
using api::StepState;
using api::ThreadInfo;
using api::Turn;
using api::Update;
using api::Waiting;

TEST(RecordRules, ObjectFormMatchesKeysInAnyOrderAndSkipsOthers) {
  // Key names are case-sensitive: Run is an unknown key, so its 5 causes no complaint although run
  // must be a text. With several keys missing, the first in field order is named, which is why the
  // empty object reports run and not thread.
  run({
      reads<Started>(R"({"run":"r","thread":"t"})", Started{.run = "r", .thread = "t"}),
      reads<Started>(R"({"x":{"a":[1,{}]},"thread":"t","y":null,"since":3,"z":[],"run":"r"})",
                     Started{.run = "r", .thread = "t", .since = 3}),
      // An unknown key's value is never looked at, whatever it holds.
      reads<Started>(R"({"Run":5,"run":"r","thread":"t"})", Started{.run = "r", .thread = "t"}),
      // The JSON value holds a repeated key once, with its last value.
      reads<Started>(R"({"run":"a","thread":"t","run":"b"})", Started{.run = "b", .thread = "t"}),
      fails<Started>(R"({})", "missing field `run`"),
      fails<Started>(R"({"thread":"t"})", "missing field `run`"),
      fails<Started>(R"({"run":"r"})", "missing field `thread`"),
      // The first failing value ends the reading, before any missing key is looked for.
      fails<Started>(R"({"since":"x"})", R"(invalid type: string "x", expected u64)"),
  });
}

TEST(RecordRules, PresenceWordsTreatAbsenceAndNullApart) {
  // ThreadInfo shows three kinds of field. rkey must be present and not null. name may be absent
  // but not null. excerpt, when and state take null as absence. An empty excerpt is still a value,
  // so it does not equal an absent one.
  run({
      fails<ThreadInfo>(R"({})", "missing field `rkey`"),
      fails<ThreadInfo>(R"({"rkey":null})", "invalid type: null, expected a string"),
      // A default applies to an absent key only, never to null.
      fails<ThreadInfo>(R"({"rkey":"k","name":null})", "invalid type: null, expected a string"),
      reads<ThreadInfo>(R"({"rkey":"k"})", ThreadInfo{.rkey = "k"}),
      reads<ThreadInfo>(R"({"rkey":"k","excerpt":null,"when":null,"state":null})",
                        ThreadInfo{.rkey = "k"}),
      reads<ThreadInfo>(R"({"rkey":"k","excerpt":"","name":"n","when":"today"})",
                        ThreadInfo{.excerpt = "", .rkey = "k", .name = "n", .when = "today"}),
  });
}

// Elements are matched to fields by position alone. Trailing fields with a default may be left
// out, but a gap cannot be skipped, so an earlier field needs some element in its place.
TEST(RecordRules, ArrayFormReadsByPosition) {
  // Started begins with a field that has a default, so an empty array gets past index 0 and fails
  // at index 1, where run belongs. RunEvent has 8 fields: six elements fail at index 6, which has
  // no default, while seven are enough because the eighth does. In the last row the null at index
  // 0 is reported, although the array is also one element too long.
  run({
      reads<Update>(R"(["1.2","/u","New","Details"])",
                    Update{.version = "1.2", .url = "/u", .label = "New", .detail = "Details"}),
      fails<Update>(R"(["1.2","/u"])", "invalid length 2, expected struct Update with 4 elements"),
      fails<Update>(R"(["a","b","c","d","e"])", "invalid length 5, expected fewer elements in array"),
      fails<Update>(R"([])", "invalid length 0, expected struct Update with 4 elements"),
      // The position named is the first field without a default, not the array's length.
      fails<Started>(R"([])", "invalid length 1, expected struct Started with 4 elements"),
      reads<Started>(R"(["","r","t"])", Started{.run = "r", .thread = "t"}),
      fails<Started>(R"(["","r","t",1,2])", "invalid length 5, expected fewer elements in array"),
      // An optional field without a default needs its element, even as null.
      fails<ThreadInfo>(R"(["k"])", "invalid length 1, expected struct ThreadInfo with 5 elements"),
      reads<ThreadInfo>(R"([null,"k"])", ThreadInfo{.rkey = "k"}),
      reads<ThreadInfo>(R"(["","k"])", ThreadInfo{.excerpt = "", .rkey = "k"}),
      fails<RunEvent>(R"(["text","",null,null,null,null])",
                      "invalid length 6, expected struct RunEvent with 8 elements"),
      reads<RunEvent>(R"(["text","",null,null,null,null,null])", RunEvent{.type = "text"}),
      // A record whose fields all have defaults reads from the empty array.
      reads<Step>(R"([])", Step{}),
      // Too-long arrays are found only once every field has its value.
      fails<Started>(R"([null,"r","t",1,2])", "invalid type: null, expected a string"),
  });
}

// The messages describe the value that was found, so the number and text formats here are part of
// what must stay the same.
TEST(RecordRules, WholeValueOfTheWrongKindIsDescribed) {
  run({
      fails<Session>("null", "invalid type: null, expected struct Session"),
      fails<Session>(R"("x")", R"(invalid type: string "x", expected struct Session)"),
      fails<Session>("true", "invalid type: boolean `true`, expected struct Session"),
      fails<Session>("false", "invalid type: boolean `false`, expected struct Session"),
      fails<Session>("7", "invalid type: integer `7`, expected struct Session"),
      fails<Session>("-7", "invalid type: integer `-7`, expected struct Session"),
      fails<Session>("1.5", "invalid type: floating point `1.5`, expected struct Session"),
      fails<Session>("3.0", "invalid type: floating point `3.0`, expected struct Session"),
      fails<Session>("1e20", "invalid type: floating point `1e20`, expected struct Session"),
      fails<Session>("-2.5e-7", "invalid type: floating point `-2.5e-7`, expected struct Session"),
      fails<Session>("0.00012", "invalid type: floating point `0.00012`, expected struct Session"),
      fails<Session>("123456789012345680000",
                     "invalid type: floating point `1.2345678901234568e20`, expected struct Session"),
      fails<Session>("1234567890123456.0",
                     "invalid type: floating point `1234567890123456.0`, expected struct Session"),
      fails<Session>(R"("a\"b\\c\n\t\u0001")",
                     R"(invalid type: string "a\"b\\c\n\t\u{1}", expected struct Session)"),
      fails<Session>(R"({"did":[]})", "invalid type: sequence, expected a string"),
      fails<Session>(R"({"did":{}})", "invalid type: map, expected a string"),
  });
}

// The unsigned 64-bit range is taken in full, 0 to 18446744073709551615, and nothing is rounded or
// converted to fit it.
TEST(RecordRules, UnsignedNumbers) {
  // The first row compares a written 0 with a Started that sets no since, so the default must be
  // 0. A negative integer is an invalid value, while a floating point number is an invalid type,
  // even a whole one such as 1e3. One above the maximum no longer fits an integer, is parsed as a
  // double and so fails by type. -0 is treated as floating point too.
  run({
      reads<Started>(R"({"run":"r","thread":"t","since":0})", Started{.run = "r", .thread = "t"}),
      reads<Started>(R"({"run":"r","thread":"t","since":18446744073709551615})",
                     Started{.run = "r", .thread = "t", .since = 18446744073709551615u}),
      fails<Started>(R"({"since":-1})", "invalid value: integer `-1`, expected u64"),
      fails<Started>(R"({"since":1.0})", "invalid type: floating point `1.0`, expected u64"),
      fails<Started>(R"({"since":1e3})", "invalid type: floating point `1000.0`, expected u64"),
      fails<Started>(R"({"since":18446744073709551616})",
                     "invalid type: floating point `1.8446744073709552e19`, expected u64"),
      fails<Started>(R"({"since":-0})", "invalid type: floating point `-0.0`, expected u64"),
      fails<Started>(R"({"since":-0.0})", "invalid type: floating point `-0.0`, expected u64"),
      fails<Started>(R"({"since":"5"})", R"(invalid type: string "5", expected u64)"),
      fails<Started>(R"({"since":null})", "invalid type: null, expected u64"),
      fails<Started>(R"({"since":-9223372036854775808})",
                     "invalid value: integer `-9223372036854775808`, expected u64"),
  });
}

TEST(RecordRules, ListsMapsAndBooleans) {
  // An absent list or map is empty, but null is refused. One bad element or map value fails the
  // whole record, not just that entry. An empty array does not pass for an empty map. Booleans
  // take only true and false; 1 and "true" are errors.
  run({
      reads<Session>(R"({"did":"d"})", Session{.did = "d"}),
      reads<Session>(R"({"did":"","agents":[]})", Session{}),
      fails<Session>(R"({"did":"d","agents":null})", "invalid type: null, expected a sequence"),
      fails<Session>(R"({"did":"d","agents":["a",1]})",
                     "invalid type: integer `1`, expected a string"),
      fails<Session>(R"({"did":"d","agents":"a"})",
                     R"(invalid type: string "a", expected a sequence)"),
      reads<Session>(R"({"did":"d","agentLabels":{"a":"A","b":"B"},"agentHandles":{}})",
                     Session{.did = "d", .agent_labels = {{"a", "A"}, {"b", "B"}}}),
      fails<Session>(R"({"did":"d","agentLabels":{"a":null}})",
                     "invalid type: null, expected a string"),
      fails<Session>(R"({"did":"d","agentLabels":{"a":2}})",
                     "invalid type: integer `2`, expected a string"),
      fails<Session>(R"({"did":"d","agentHandles":[]})", "invalid type: sequence, expected a map"),
      fails<KivJob>(R"({"job":"j","computer":"c","label":"l","interactive":1,"running":true})",
                    "invalid type: integer `1`, expected a boolean"),
      fails<KivJob>(R"({"job":"j","computer":"c","label":"l","interactive":true,"running":"true"})",
                    R"(invalid type: string "true", expected a boolean)"),
  });
}

TEST(RecordRules, ActivityIsTolerant) {
  auto activity = [](const char* json) { return Activity::from_json(Json::parse(json)); };
  // Unknown words become Quiet instead of failing, and case counts, so "Running" is unknown. An
  // object with one key and a null value means the same as the bare key: {"failed":null} reads
  // like "failed".
  const std::vector<std::pair<const char*, Activity>> words = {
      {R"("running")", Activity::Running}, {R"("waiting")", Activity::Waiting},
      {R"("failed")", Activity::Failed},   {R"("Running")", Activity::Quiet},
      {R"("")", Activity::Quiet},          {R"("idle")", Activity::Quiet},
      {R"({"failed":null})", Activity::Failed}, {R"({"odd":null})", Activity::Quiet},
  };
  for (const auto& [json, expected] : words) {
    SCOPED_TRACE(json);
    auto got = activity(json);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected);
  }
  // Only words are tolerated, not other kinds of value. An object must have exactly one key, and
  // the number of keys is checked before what they hold; after that the value must be null, so an
  // empty object or 0 is refused.
  const std::vector<std::pair<const char*, const char*>> failures = {
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"running":null,"failed":null})", "invalid value: map, expected map with a single key"},
      {R"({"running":{}})", "invalid type: map, expected unit"},
      {R"({"running":0})", "invalid type: integer `0`, expected unit"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [json, message] : failures) {
    SCOPED_TRACE(json);
    auto got = activity(json);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, message);
  }
  // The same rules seen through a record. An unknown word inside ThreadInfo gives Quiet and the
  // thread is kept. Null fails in RunStatus, where status is required, although ThreadInfo accepts
  // a null state.
  run({
      reads<ThreadInfo>(R"({"rkey":"k","state":"waiting"})",
                        ThreadInfo{.rkey = "k", .state = Activity::Waiting}),
      reads<ThreadInfo>(R"({"rkey":"k","state":"asleep"})",
                        ThreadInfo{.rkey = "k", .state = Activity::Quiet}),
      fails<RunStatus>(R"({"status":null})", "invalid type: null, expected string or map"),
  });
}

// Only the exact words auto and allow select those modes. Anything else falls back to Ask, so a
// misspelt or capitalised word never grants more than asking does. There is no failure result to
// handle.
TEST(RecordRules, ApprovalModeReadsAnyWord) {
  using api::ApprovalMode;
  EXPECT_EQ(ApprovalMode::from_word("auto"), ApprovalMode::Auto);
  EXPECT_EQ(ApprovalMode::from_word("allow"), ApprovalMode::Allow);
  // The last entry is an empty optional: no word at all is read like an unknown one.
  for (auto word : {std::optional<std::string_view>("Auto"), std::optional<std::string_view>("ask"),
                    std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
    EXPECT_EQ(ApprovalMode::from_word(word), ApprovalMode::Ask);
  }
}

// ---- thread items -------------------------------------------------------------------------------

Turn you(std::string text) { return Turn{Turn::You{.text = std::move(text)}}; }

// The kind key picks the variant, and only then is the rest read by that variant's rules. The key
// may stand anywhere in the object.
TEST(TurnRules, TagAndVariants) {
  // The checks run in order: the value is an object or array, kind is present, it is a text, it is
  // a known word, and then the body. So {"text":5,"kind":null} complains about kind and not about
  // the 5. A reply needs nothing but its kind. Variant names are case-sensitive, and unlike an
  // unknown activity an unknown one is an error.
  run({
      reads<Turn>(R"({"text":"hi","kind":"you"})", you("hi")),
      reads<Turn>(R"({"kind":"you","text":"hi","clientMessageId":"c","from":"f","images":2})",
                  Turn{Turn::You{.text = "hi", .client_message_id = "c", .from = "f", .images = 2}}),
      fails<Turn>(R"({"kind":"you"})", "missing field `text`"),
      reads<Turn>(R"({"kind":"reply"})", Turn{Turn::Reply{}}),
      reads<Turn>(R"({"kind":"task","title":"t","outcome":"o","reply":"r","extra":1})",
                  Turn{Turn::Task{.title = "t", .outcome = "o", .reply = "r"}}),
      fails<Turn>(R"({"kind":"task","reply":"r"})", "missing field `title`"),
      fails<Turn>(R"({"kind":"routine","goal":"g"})", "missing field `name`"),
      fails<Turn>(R"({"kind":"Reply"})",
                  "unknown variant `Reply`, expected one of `you`, `reply`, `routine`, `task`"),
      fails<Turn>(R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"),
      // The tag is checked before the body.
      fails<Turn>(R"({"text":5,"kind":null})", "invalid type: null, expected variant identifier"),
      fails<Turn>(R"({"text":"hi"})", "missing field `kind`"),
      fails<Turn>(R"([])", "missing field `kind`"),
      fails<Turn>(R"("you")", R"(invalid type: string "you", expected internally tagged enum Turn)"),
      fails<Turn>("null", "invalid type: null, expected internally tagged enum Turn"),
      // A reply's keys mean nothing to a you item.
      fails<Turn>(R"({"kind":"you","steps":1})", "missing field `text`"),
  });
}

// In the array form the first element is the kind, and the remaining ones are the variant's fields
// by position.
TEST(TurnRules, ArrayBodies) {
  // The lengths in the messages leave the kind out: ["routine","n"] has length 1, and
  // ["routine","n","g","x"] has length 3 where 2 are expected. Too many elements are worded
  // differently here than for plain records, with the exact number in place of "fewer elements in
  // array". For a you item the text alone is enough; the other three fields may be left off.
  run({
      reads<Turn>(R"(["routine","n","g"])", Turn{Turn::Routine{.name = "n", .goal = "g"}}),
      fails<Turn>(R"(["routine","n"])",
                  "invalid length 1, expected struct variant Turn::Routine with 2 elements"),
      fails<Turn>(R"(["routine","n","g","x"])", "invalid length 3, expected 2 elements in sequence"),
      reads<Turn>(R"(["you","hi"])", you("hi")),
      fails<Turn>(R"(["you"])", "invalid length 0, expected struct variant Turn::You with 4 elements"),
      fails<Turn>(R"(["task","t"])",
                  "invalid length 1, expected struct variant Turn::Task with 3 elements"),
      reads<Turn>(R"(["reply"])", Turn{Turn::Reply{}}),
      fails<Turn>(R"(["reply","t",0,[],null,null,1])",
                  "invalid length 6, expected 5 elements in sequence"),
      fails<Turn>(R"([1,"hi"])", "invalid type: integer `1`, expected variant identifier"),
  });
}

// Steps read as part of a thread item follow slightly different rules from steps read on their
// own, which StepFromARunEvent covers.
TEST(TurnRules, StepsInsideAReply) {
  // Only the calls are set, so a row also checks that the reply's other fields keep their
  // defaults.
  auto reply = [](std::vector<Step> calls) { return Turn{Turn::Reply{.calls = std::move(calls)}}; };
  // An id in the JSON is ignored: the second row expects a step without one. The unknown status
  // word "Running" leaves the default status. By position a step is what, call, where, status and
  // output. A step is an untagged record, so its six elements are counted as 6, with nothing taken
  // off for a kind. Failures inside a step surface as the failure of the whole item.
  run({
      reads<Turn>(R"({"kind":"reply","calls":[{}]})", reply({Step{}})),
      reads<Turn>(R"({"kind":"reply","calls":[{"id":"x","what":"w","status":"Running"}]})",
                  reply({Step{.what = "w"}})),
      reads<Turn>(R"({"kind":"reply","calls":[["w","c","p","awaiting","o"]]})",
                  reply({Step{.what = "w", .call = "c", .where = "p", .status = StepState::Awaiting,
                              .output = "o"}})),
      // Inside an item a one-key status may hold an empty object for its unit.
      reads<Turn>(R"({"kind":"reply","calls":[{"status":{"failed":{}}}]})",
                  reply({Step{.status = StepState::Failed}})),
      fails<Turn>(R"({"kind":"reply","calls":[{"status":{"failed":{"a":1}}}]})",
                  "invalid type: map, expected unit"),
      fails<Turn>(R"({"kind":"reply","calls":[["w","c","p","done","o",1]]})",
                  "invalid length 6, expected 5 elements in sequence"),
      fails<Turn>(R"({"kind":"reply","calls":null})", "invalid type: null, expected a sequence"),
      fails<Turn>(R"({"kind":"reply","calls":[1]})", "invalid type: integer `1`, expected struct Step"),
      fails<Turn>(R"({"kind":"reply","calls":[{"status":null}]})",
                  "invalid type: null, expected string or map"),
      fails<Turn>(R"({"kind":"you","text":"t","images":-1})",
                  "invalid value: integer `-1`, expected usize"),
      fails<Turn>(R"({"kind":"you","text":"t","images":2.0})",
                  "invalid type: floating point `2.0`, expected usize"),
  });
}

TEST(TurnRules, StepFromARunEvent) {
  // A step read on its own reports a sixth element as "fewer elements in array", as plain records
  // do, and not with the exact count used inside an item. The id is ignored here as well. In the
  // last row [1] is taken as the array form of a step, so the complaint is about its first text
  // and not about the step.
  run({
      reads<Step>(R"({})", Step{}),
      reads<Step>(R"({"id":"x","status":"awaiting"})", Step{.status = StepState::Awaiting}),
      fails<Step>(R"(["w","c","p","done","o",1])", "invalid length 6, expected fewer elements in array"),
      // Outside an item the unit of a one-key status is null only.
      fails<Step>(R"({"status":{"failed":{}}})", "invalid type: map, expected unit"),
      fails<Step>(R"(5)", "invalid type: integer `5`, expected struct Step"),
      reads<RunEvent>(R"({"type":"tool_call","step":{"what":"w"}})",
                      RunEvent{.type = "tool_call", .step = Step{.what = "w"}}),
      fails<RunEvent>(R"({"type":"tool_call","step":[1]})", "invalid type: integer `1`, expected a string"),
  });
}

// ---- history and runs ---------------------------------------------------------------------------

TEST(HistoryRules, ItemsRunWaitingAndJobs) {
  // The two flags differ, so the array row ["j","c","l",true,false] would fail if they were read
  // in the wrong order.
  KivJob job{.job = "j", .computer = "c", .label = "l", .interactive = true, .running = false};
  // Only items is required in the object form. An empty run is kept as an empty text, distinct
  // from no run. In the array form waiting may be null but needs its element: [[],null] fails with
  // length 2, while [[],null,null] reads because only the fourth field has a default. Errors from
  // nested items, steps and jobs come through unchanged, without saying where in the history they
  // arose.
  run({
      reads<History>(R"({"items":[]})", History{}),
      fails<History>(R"({})", "missing field `items`"),
      fails<History>(R"({"items":null})", "invalid type: null, expected a sequence"),
      reads<History>(R"({"items":[],"run":"","waiting":null})", History{.run = ""}),
      fails<History>(R"({"items":[],"run":5})", "invalid type: integer `5`, expected a string"),
      fails<History>(R"({"items":[],"waiting":5})", "invalid type: integer `5`, expected struct Waiting"),
      fails<History>(R"({"items":[],"waiting":{"label":"l"}})", "missing field `tag`"),
      reads<History>(R"({"items":[],"waiting":["l","t"]})",
                     History{.waiting = Waiting{.label = "l", .tag = "t"}}),
      fails<History>(R"({"items":[],"waiting":["l"]})",
                     "invalid length 1, expected struct Waiting with 2 elements"),
      fails<History>(R"({"items":[],"kivJobs":null})", "invalid type: null, expected a sequence"),
      reads<History>(R"({"items":[],"kivJobs":[["j","c","l",true,false]]})",
                     History{.kiv_jobs = {job}}),
      fails<History>(R"({"items":[],"kivJobs":[{"job":"j","label":"l"}]})",
                     "missing field `computer`"),
      fails<History>(R"({"items":[],"kivJobs":[["j","c","l",true]]})",
                     "invalid length 4, expected struct KivJob with 5 elements"),
      reads<History>(R"([[],null,null])", History{}),
      fails<History>(R"([[]])", "invalid length 1, expected struct History with 4 elements"),
      fails<History>(R"([[],null])", "invalid length 2, expected struct History with 4 elements"),
      fails<History>(R"([[],null,null,[],1])", "invalid length 5, expected fewer elements in array"),
      fails<History>(R"({"items":[{"kind":"you","text":"a"},{"kind":"note"}]})",
                     "unknown variant `note`, expected one of `you`, `reply`, `routine`, `task`"),
      fails<History>(R"({"items":[{"kind":"reply","calls":[1]}]})",
                     "invalid type: integer `1`, expected struct Step"),
  });
}

TEST(RunRules, StartedStatusAndEvents) {
  // The unknown status "thinking" with no events equals a default RunStatus, so that default is
  // Quiet. The positions of RunStatus are status, events, next and partial. One event without a
  // type fails the whole status. For an event, null arguments count as absent, but an object is
  // not turned into text, and isError may be absent but not null.
  run({
      fails<Started>(R"({"accepted":null,"run":"r","thread":"t"})",
                     "invalid type: null, expected a string"),
      fails<Started>(R"({"run":"r","thread":"t","since":1.5})",
                     "invalid type: floating point `1.5`, expected u64"),
      reads<RunStatus>(R"({"status":"running"})", RunStatus{.status = Activity::Running}),
      reads<RunStatus>(R"({"status":"thinking","events":[]})", RunStatus{}),
      reads<RunStatus>(R"(["failed",[],7,"so far"])",
                       RunStatus{.status = Activity::Failed, .next = 7, .partial = "so far"}),
      fails<RunStatus>(R"({})", "missing field `status`"),
      fails<RunStatus>(R"([])", "invalid length 0, expected struct RunStatus with 4 elements"),
      fails<RunStatus>(R"({"status":"running","events":null})",
                       "invalid type: null, expected a sequence"),
      fails<RunStatus>(R"({"status":"running","events":[{"type":"text"},{"id":"x"}]})",
                       "missing field `type`"),
      fails<RunEvent>(R"({"type":"tool_call","arguments":{"a":1}})",
                      "invalid type: map, expected a string"),
      reads<RunEvent>(R"({"type":"tool_call","arguments":null})", RunEvent{.type = "tool_call"}),
      fails<RunEvent>(R"({"type":"tool_result","isError":null})",
                      "invalid type: null, expected a boolean"),
      reads<RunEvent>(R"({"type":"tool_result","isError":true,"tool":"bash","output":"o"})",
                      RunEvent{.type = "tool_result", .tool = "bash", .output = "o", .is_error = true}),
  });
}

TEST(SessionRules, ThreadLists) {
  auto list = [](const char* json) { return ThreadInfo::list_from_json(Json::parse(json)); };
  // One list may mix the object and array forms, and the order of the reply is kept: b stays
  // before a.
  auto two = list(R"([{"rkey":"b"},["x","a","A","running","now"]])");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<ThreadInfo>{
                      ThreadInfo{.rkey = "b"},
                      ThreadInfo{.excerpt = "x", .rkey = "a", .name = "A", .state = Activity::Running,
                                 .when = "now"}}));
  EXPECT_EQ(list("[]")->size(), 0u);
  // One bad thread fails the whole list. The routines list differs: it drops the bad element and
  // keeps the rest.
  EXPECT_EQ(list(R"([{"rkey":"b"},{"name":"n"}])").error().message, "missing field `rkey`");
  EXPECT_EQ(list("null").error().message, "invalid type: null, expected a sequence");
  EXPECT_EQ(list("{}").error().message, "invalid type: map, expected a sequence");
}

// The table rows rest on ==, so these checks make sure it also sees differences that no JSON text
// can produce.
TEST(RecordEquality, CoversFieldsTheReaderLeavesAlone) {
  // The thread view's own step ids and the approval's agent count, though no reply carries them.
  Step read{.what = "w"};
  Step live = read;
  // The reader drops an id found in the JSON, so the difference has to be set by hand. Comparing
  // whole vectors shows that it is seen inside lists too.
  live.id = "e1";
  EXPECT_NE(std::vector<Step>{read}, std::vector<Step>{live});
  api::Approval a{.uri = "u"};
  api::Approval b = a;
  // No reply sets agent either, yet two approvals that differ only in it must be unequal.
  b.agent = "other";
  EXPECT_NE(a, b);
  // Items compare variant and fields; lists compare length and order.
  Turn reply{Turn::Reply{.text = "x", .calls = {read}}};
  Turn same{Turn::Reply{.text = "x", .calls = {read}}};
  EXPECT_EQ(reply, same);
  // A task and a reply are unequal whatever their texts, because the variant is compared as well.
  EXPECT_NE(reply, (Turn{Turn::Task{.title = "x"}}));
  EXPECT_NE((std::vector<Turn>{reply, you("a")}), (std::vector<Turn>{you("a"), reply}));
  // An absent when and an empty one are different values. If they compared equal, rows that expect
  // absence would also accept an empty text.
  EXPECT_NE(ThreadInfo{.rkey = "k"}, (ThreadInfo{.rkey = "k", .when = ""}));
}

// ---- pages ----------------------------------------------------------------------------------------

using api::AgentState;
using api::Approval;
using api::Home;
using api::Idea;
using api::MemoryBlock;
using api::Messenger;
using api::MessengerRow;
using api::MessengerThread;
using api::Picker;
using api::PickerGroup;
using api::PickerModel;

TEST(PageRules, Home) {
  Home hello{.greeting = "Hello"};
  // Every field of Home has a default, so {} and [] both give an empty page. A fourth element is
  // one too many. The defaults stop at the top level: an idea needs its text, and one bad idea
  // fails the page. An unknown agent state such as "busy" reads the same as an absent one, but
  // null is refused.
  run({
      reads<Home>("{}", Home{}),
      reads<Home>("[]", Home{}),
      reads<Home>(R"(["Hello"])", hello),
      fails<Home>(R"(["Hello",[],[],1])", "invalid length 4, expected fewer elements in array"),
      fails<Home>(R"({"greeting":null})", "invalid type: null, expected a string"),
      fails<Home>(R"({"ideas":null})", "invalid type: null, expected a sequence"),
      reads<Home>(R"({"ideas":[["Try"],{"text":"t","sub":"s","thread":null}],"x":{}})",
                  Home{.ideas = {Idea{.text = "Try"}, Idea{.text = "t", .sub = "s"}}}),
      fails<Home>(R"({"ideas":[[]]})", "invalid length 0, expected struct Idea with 3 elements"),
      fails<Home>(R"({"ideas":[{"text":"a"},{"text":"b"},{"sub":"c"}]})", "missing field `text`"),
      reads<Home>(R"({"agents":[{"name":"a"},{"name":"b","state":"busy"},["c","running"]]})",
                  Home{.agents = {AgentState{.name = "a"}, AgentState{.name = "b"},
                                  AgentState{.name = "c", .state = Activity::Running}}}),
      fails<Home>(R"({"agents":[{"name":"a","state":null}]})",
                  "invalid type: null, expected string or map"),
  });
}

TEST(PageRules, Messenger) {
  // Holds the fields that a row must have; when and threads stay at their defaults.
  MessengerRow row{.name = "n", .label = "L", .handle = "h", .state = Activity::Waiting, .line = "l"};
  MessengerRow with_threads = row;
  // The copy differs from row only in when and threads, which makes the object row below a check
  // of those two on top of the shared fields.
  with_threads.when = "now";
  with_threads.threads = {MessengerThread{.rkey = "k", .name = "", .when = "1h"}};
  // Both on and rows are required, even when off and empty. A row has 10 fields: nine elements
  // with nulls at the end are enough, since the tenth has a default, but five are not, as the
  // sixth needs its element. Unlike the agents of Home, a messenger row must carry a state. In a
  // thread an empty name is a value and passes, while a missing when fails the whole messenger.
  run({
      reads<Messenger>(R"({"on":false,"rows":[]})", Messenger{}),
      fails<Messenger>("{}", "missing field `on`"),
      fails<Messenger>(R"({"on":true})", "missing field `rows`"),
      fails<Messenger>(R"({"on":null,"rows":[]})", "invalid type: null, expected a boolean"),
      fails<Messenger>(R"([true])", "invalid length 1, expected struct Messenger with 2 elements"),
      reads<Messenger>(R"({"on":true,"rows":[["n","L","h","waiting","l",null,null,null,null]]})",
                       Messenger{.on = true, .rows = {row}}),
      fails<Messenger>(R"({"on":true,"rows":[["n","L","h","waiting","l"]]})",
                       "invalid length 5, expected struct MessengerRow with 10 elements"),
      reads<Messenger>(
          R"({"on":true,"rows":[{"name":"n","label":"L","handle":"h","state":"waiting","line":"l",)"
          R"("when":"now","threads":[{"rkey":"k","name":"","when":"1h"}]}]})",
          Messenger{.on = true, .rows = {with_threads}}),
      fails<Messenger>(
          R"({"on":true,"rows":[{"name":"n","label":"L","handle":"h","state":"waiting","line":"l",)"
          R"("threads":null}]})",
          "invalid type: null, expected a sequence"),
      fails<Messenger>(
          R"({"on":true,"rows":[{"name":"n","label":"L","handle":"h","state":"waiting","line":"l",)"
          R"("threads":[{"rkey":"k","name":""}]}]})",
          "missing field `when`"),
      fails<Messenger>(
          R"({"on":true,"rows":[{"name":"n","label":"L","handle":"h","line":"l"}]})",
          "missing field `state`"),
  });
}

TEST(PageRules, Picker) {
  // current must be present but may be empty, because the fields of a model have defaults; null is
  // not an empty model. A group needs both label and models. In the last row ["p","m"] fills
  // provider and id by position, and the group is an array whose single model is an object; its
  // null reasoning counts as absent, so only name and levels are set.
  run({
      reads<Picker>(R"({"current":{}})", Picker{}),
      reads<Picker>(R"([{}])", Picker{}),
      fails<Picker>(R"([{},[],1])", "invalid length 3, expected fewer elements in array"),
      fails<Picker>("{}", "missing field `current`"),
      fails<Picker>(R"({"current":null})", "invalid type: null, expected struct PickerModel"),
      fails<Picker>(R"({"current":{},"groups":null})", "invalid type: null, expected a sequence"),
      fails<Picker>(R"({"current":{},"groups":[{"label":"L"}]})", "missing field `models`"),
      fails<Picker>(R"({"current":{},"groups":[["L"]]})",
                    "invalid length 1, expected struct PickerGroup with 2 elements"),
      fails<Picker>(R"({"current":{"levels":["low",2]}})", "invalid type: integer `2`, expected a string"),
      fails<Picker>(R"({"current":{"reasoning":3}})", "invalid type: integer `3`, expected a string"),
      reads<Picker>(
          R"({"current":["p","m"],"groups":[["G",[{"name":"N","reasoning":null,"levels":["a"]}]]]})",
          Picker{.current = PickerModel{.provider = "p", .id = "m"},
                 .groups = {PickerGroup{.label = "G",
                                        .models = {PickerModel{.name = "N", .levels = {"a"}}}}}}),
  });
}

TEST(PageRules, MemoryAndApprovals) {
  // A memory block needs only its label. The limit is an unsigned whole number, so -1 is an
  // invalid value and 1.5 an invalid type. An approval has six positions. Its agent field is not
  // one of them: the key is skipped in an object, and a seventh element makes the array too long.
  run({
      reads<MemoryBlock>(R"({"label":"l"})", MemoryBlock{.label = "l"}),
      reads<MemoryBlock>(R"(["l","d","v",100,true,false])",
                         MemoryBlock{.label = "l", .description = "d", .value = "v", .limit = 100,
                                     .read_only = true}),
      fails<MemoryBlock>(R"([])", "invalid length 0, expected struct MemoryBlock with 6 elements"),
      fails<MemoryBlock>(R"({"label":"l","limit":-1})", "invalid value: integer `-1`, expected usize"),
      fails<MemoryBlock>(R"({"label":"l","limit":1.5})",
                         "invalid type: floating point `1.5`, expected usize"),
      fails<MemoryBlock>(R"({"label":"l","limit":null})", "invalid type: null, expected usize"),
      fails<MemoryBlock>(R"({"label":"l","pinned":null})", "invalid type: null, expected a boolean"),
      reads<Approval>(R"({"uri":"u","thread":null,"agent":"ignored"})", Approval{.uri = "u"}),
      reads<Approval>(R"(["u","t","q","s","d","Always"])",
                      Approval{.uri = "u", .thread = "t", .question = "q", .sub = "s", .details = "d",
                               .always_label = "Always"}),
      fails<Approval>(R"({"question":"q"})", "missing field `uri`"),
      fails<Approval>(R"(["u","t","q","s","d","A","agent"])",
                      "invalid length 7, expected fewer elements in array"),
  });
  // The first block is fine and the second lacks its label, so the whole list fails and no partial
  // list is returned.
  auto blocks = MemoryBlock::list_from_json(Json::parse(R"([{"label":"a"},{"value":"v"}])"));
  EXPECT_EQ(blocks.error().message, "missing field `label`");
  EXPECT_EQ(MemoryBlock::list_from_json(nullptr).error().message,
            "invalid type: null, expected a sequence");
  auto approvals = Approval::list_from_json(Json::parse(R"([{"uri":"a"},{"uri":"b"}])"));
  ASSERT_TRUE(approvals);
  // The approvals keep the order of the reply, since vector equality is sensitive to order.
  EXPECT_EQ(*approvals, (std::vector<Approval>{Approval{.uri = "a"}, Approval{.uri = "b"}}));
  EXPECT_EQ(Approval::list_from_json(Json::parse(R"([{"uri":"a"},{"question":"q"}])")).error().message,
            "missing field `uri`");
}

// ---- feed ---------------------------------------------------------------------------------------

using api::Author;
using api::External;
using api::Feed;
using api::Notice;
using api::NoticePost;
using api::Picture;
using api::Post;
using api::Quote;
using api::Ref;

// A post with just its four required fields. It must end in its closing brace, because post_with
// adds keys directly before the last character.
const char* const kPost = R"({"uri":"at://p","cid":"c","root":{"uri":"at://r","cid":"rc"},)"
                          R"("author":{"handle":"h","name":"N"}})";

// The record that kPost reads as. The two describe the same post, so a change to one needs the
// same change to the other.
Post post() {
  return Post{.uri = "at://p", .cid = "c", .root = Ref{.uri = "at://r", .cid = "rc"},
              .author = Author{.handle = "h", .name = "N"}};
}

// kPost with extra keys before its closing brace.
std::string post_with(const std::string& keys) {
  std::string text = kPost;
  // The comma is put in here, so keys must not be empty or start with one, or the result is no
  // JSON. With "likes":-2 the post ends in ,"likes":-2} and is then wrapped as the only element of
  // posts.
  text.insert(text.size() - 1, "," + keys);
  return R"({"posts":[)" + text + "]}";
}

TEST(FeedRules, PostsAndTheirParts) {
  // Starts from the plain post and adds what the long post_with row below sets; that row's liked
  // is null and its x unknown, so neither appears here.
  Post full = post();
  // The largest unsigned 64-bit number, which would lose digits if the count passed through a
  // double.
  full.likes = 18446744073709551615u;
  full.images = {Picture{.thumb = "a"}, Picture{.thumb = "b"}};
  full.external = External{.url = "https://x", .title = "T"};
  // Its text is left at the default, matching the empty third element of the quote's array form.
  full.quote = Quote{.name = "Q", .handle = "q", .url = "https://q"};
  // A post has 17 fields, of which the first four are required. Four elements therefore read,
  // three fail with author missing, and 18 are too many. Nested parts have required fields of
  // their own: an external link needs a title, a picture its thumb. In the last row author is
  // missing too, but the incomplete root is met first, so its cid is what gets reported.
  run({
      reads<Feed>("{}", Feed{}),
      reads<Feed>("[]", Feed{}),
      fails<Feed>(R"({"posts":null})", "invalid type: null, expected a sequence"),
      reads<Feed>(R"({"cursor":null,"error":"e","reconnect":"r"})",
                  Feed{.error = "e", .reconnect = "r"}),
      reads<Feed>(std::string(R"({"posts":[)") + kPost + "]}", Feed{.posts = {post()}}),
      reads<Feed>(R"({"posts":[["at://p","c",["at://r","rc"],["h","N"]]]})", Feed{.posts = {post()}}),
      fails<Feed>(R"({"posts":[["at://p","c",["at://r","rc"]]]})",
                  "invalid length 3, expected struct Post with 17 elements"),
      fails<Feed>(R"({"posts":[["at://p","c",["at://r","rc"],["h","N"],"","",null,0,0,0,null,null,)"
                  R"(null,null,[],null,null,1]]})",
                  "invalid length 18, expected fewer elements in array"),
      reads<Feed>(post_with(R"("likes":18446744073709551615,"images":[{"thumb":"a"},["b"]],)"
                            R"("external":{"url":"https://x","title":"T"},)"
                            R"("quote":["Q","q","","https://q"],"liked":null,"x":[])"),
                  Feed{.posts = {full}}),
      fails<Feed>(post_with(R"("likes":-2)"), "invalid value: integer `-2`, expected u64"),
      fails<Feed>(post_with(R"("replies":0.5)"), "invalid type: floating point `0.5`, expected u64"),
      fails<Feed>(post_with(R"("text":null)"), "invalid type: null, expected a string"),
      fails<Feed>(post_with(R"("external":{"url":"u"})"), "missing field `title`"),
      fails<Feed>(post_with(R"("images":[{}])"), "missing field `thumb`"),
      fails<Feed>(post_with(R"("images":[[]])"), "invalid length 0, expected struct Picture with 1 element"),
      fails<Feed>(post_with(R"("quote":["Q"])"), "invalid length 1, expected struct Quote with 4 elements"),
      fails<Feed>(R"({"posts":[{"cid":"c"}]})", "missing field `uri`"),
      fails<Feed>(R"({"posts":[{"uri":"u","cid":"c","root":{"uri":"r"}}]})", "missing field `cid`"),
  });
}

TEST(FeedRules, Notices) {
  // Holds the only two required fields of a notice, reason and author.
  Notice notice{.reason = "like", .author = Author{.handle = "h", .name = "N"}};
  Notice with_post = notice;
  // The reason is free text, not one of a fixed set of words: "boop" is kept as it came and does
  // not fall back to anything.
  with_post.reason = "boop";
  with_post.post = NoticePost{.uri = "u", .cid = "c", .root = Ref{.uri = "r", .cid = "rc"}};
  // A notice has 8 fields, and the first two are enough in the array form. A null post means there
  // is none, but an empty object is taken as a post and fails for want of its uri. The post's root
  // cannot be null, and neither can the author. The read flag may be absent but not null.
  run({
      reads<Feed>(R"({"notices":[{"reason":"like","author":{"handle":"h","name":"N"}}]})",
                  Feed{.notices = {notice}}),
      reads<Feed>(R"({"notices":[["like",["h","N"]]]})", Feed{.notices = {notice}}),
      fails<Feed>(R"({"notices":[["like"]]})", "invalid length 1, expected struct Notice with 8 elements"),
      fails<Feed>(R"({"notices":[{"author":["h","N"]}]})", "missing field `reason`"),
      fails<Feed>(R"({"notices":[{"reason":"like"}]})", "missing field `author`"),
      fails<Feed>(R"({"notices":[{"reason":"like","author":null}]})",
                  "invalid type: null, expected struct Author"),
      fails<Feed>(R"({"notices":[{"reason":"like","author":["h","N"],"read":null}]})",
                  "invalid type: null, expected a boolean"),
      reads<Feed>(R"({"notices":[{"reason":"like","author":["h","N"],"post":null}]})",
                  Feed{.notices = {notice}}),
      fails<Feed>(R"({"notices":[{"reason":"like","author":["h","N"],"post":{}}]})",
                  "missing field `uri`"),
      fails<Feed>(R"({"notices":[{"reason":"like","author":["h","N"],"post":5}]})",
                  "invalid type: integer `5`, expected struct NoticePost"),
      reads<Feed>(R"({"notices":[{"reason":"boop","author":["h","N"],"post":["u","c",["r","rc"]]}]})",
                  Feed{.notices = {with_post}}),
      fails<Feed>(R"({"notices":[{"reason":"like","author":["h","N"],"post":["u","c",null]}]})",
                  "invalid type: null, expected struct Ref"),
  });
}

}  // namespace
