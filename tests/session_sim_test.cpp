// The seeded simulation of a signed-in Desktop (session_sim.h). CI runs the seeds below; a longer run:
//   CORVANE_SIM_SEEDS=500 build/tests/session_sim_test
// and one sequence again from its seed alone (what a failure prints):
//   CORVANE_SIM_SEED=17 CORVANE_SIM_STEPS=40 build/tests/session_sim_test
// CORVANE_SIM_KEEP=0,4,9 runs only those steps of it, as the shrunk sequence lists them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "session_sim.h"

namespace {

using namespace session_sim;

constexpr std::size_t kSteps = 40;
constexpr std::uint64_t kSeedsPerShard = 20;
constexpr std::uint64_t kShards = 8;

std::optional<std::uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::strtoull(v, nullptr, 10);
}

std::optional<Failure> run_once(const std::vector<Step>& steps) {
  Simulation sim;
  return sim.run(steps);
}

// Delta debugging over the step list: the fewest steps (as far as removing chunks finds) that still
// break the same invariant.
std::vector<std::size_t> shrink(const std::vector<Step>& all, std::vector<std::size_t> kept, const std::string& invariant) {
  auto fails = [&](const std::vector<std::size_t>& keep) {
    std::vector<Step> steps;
    for (auto i : keep) steps.push_back(all[i]);
    auto f = run_once(steps);
    return f && f->invariant == invariant;
  };
  std::size_t n = 2;
  while (kept.size() >= 2) {
    const std::size_t chunk = (kept.size() + n - 1) / n;
    bool reduced = false;
    for (std::size_t start = 0; start < kept.size(); start += chunk) {
      std::vector<std::size_t> rest(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(start));
      rest.insert(rest.end(), kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), start + chunk)), kept.end());
      if (!rest.empty() && fails(rest)) {
        kept = std::move(rest);
        n = std::max<std::size_t>(n - 1, 2);
        reduced = true;
        break;
      }
    }
    if (!reduced) {
      if (n >= kept.size()) break;
      n = std::min(kept.size(), n * 2);
    }
  }
  return kept;
}

// Runs one seed; on a failure, the shrunk steps and how to run them again.
void run_seed(std::uint64_t seed, std::size_t count, const std::vector<std::size_t>& only = {}) {
  const std::vector<Step> all = draw_steps(seed, count);
  std::vector<std::size_t> kept = only;
  if (kept.empty()) {
    for (std::size_t i = 0; i < all.size(); ++i) kept.push_back(i);
  }
  std::vector<Step> steps;
  for (auto i : kept) steps.push_back(all[i]);
  // Printed first, so an abort still names the sequence.
  std::fprintf(stderr, "session sim: seed %llu, %zu steps\n", static_cast<unsigned long long>(seed), steps.size());
  auto failure = run_once(steps);
  if (!failure) return;
  const std::string invariant = failure->invariant;
  std::vector<std::size_t> upto(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(failure->step + 1));
  std::vector<std::size_t> small = only.empty() ? shrink(all, upto, invariant) : upto;
  std::vector<Step> last_steps;
  for (auto i : small) last_steps.push_back(all[i]);
  auto again = run_once(last_steps);
  std::ostringstream o;
  o << "seed " << seed << " broke \"" << invariant << "\" after step " << kept[failure->step] << ": " << failure->detail
    << "\nshrunk to " << small.size() << " steps";
  if (again) o << " (which end in: " << again->detail << ")";
  o << ":\n";
  std::string list;
  for (auto i : small) {
    o << "  " << i << ". " << describe(all[i]) << "\n";
    list += (list.empty() ? "" : ",") + std::to_string(i);
  }
  o << "again: CORVANE_SIM_SEED=" << seed << " CORVANE_SIM_STEPS=" << count << " CORVANE_SIM_KEEP=" << list
    << " build/tests/session_sim_test";
  ADD_FAILURE() << o.str();
}

std::vector<std::size_t> env_list(const char* name) {
  std::vector<std::size_t> out;
  const char* v = std::getenv(name);
  if (!v) return out;
  std::stringstream in(v);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) out.push_back(std::strtoull(part.c_str(), nullptr, 10));
  }
  return out;
}

class SessionSim : public ::testing::TestWithParam<std::uint64_t> {
 public:
  static void SetUpTestSuite() { Simulation::SetUpTestSuite(); }
};

TEST_P(SessionSim, TheUsersWorkSurvivesEverySequence) {
  const std::size_t steps = env_number("CORVANE_SIM_STEPS").value_or(kSteps);
  if (auto seed = env_number("CORVANE_SIM_SEED")) {
    if (GetParam() == 0) run_seed(*seed, steps, env_list("CORVANE_SIM_KEEP"));
    return;
  }
  // CORVANE_SIM_SEEDS spreads that many seeds over the shards.
  const std::uint64_t per_shard = env_number("CORVANE_SIM_SEEDS").value_or(kSeedsPerShard * kShards) / kShards;
  for (std::uint64_t i = 0; i < per_shard; ++i) run_seed(1 + GetParam() * per_shard + i, steps);
}

INSTANTIATE_TEST_SUITE_P(Shards, SessionSim, ::testing::Range<std::uint64_t>(0, kShards));

// Sequences longer runs found, shrunk, kept so that what they broke stays mended.
struct Found {
  std::uint64_t seed;
  std::size_t steps;
  std::vector<std::size_t> keep;
};

TEST(SessionSimFound, SequencesLongerRunsFoundStayMended) {
  SessionSim::SetUpTestSuite();
  const Found found[] = {
      // A message taken while its thread's reload failed, the thread left and opened again.
      {459, 60, {3, 4, 5, 7, 12}},
      // Both panes writing in an agent's new thread when the sign-in ran out.
      {676, 60, {30, 32, 35, 39, 40, 42, 45, 46}},
  };
  for (const Found& f : found) {
    SCOPED_TRACE("seed " + std::to_string(f.seed));
    run_seed(f.seed, f.steps, f.keep);
  }
}

}  // namespace
