// The stand-in as a program (scripts/run starts it): SIGTERM and SIGINT end it, with status 0,
// however many connections it has served and still holds open.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "service/service.h"
#include "support/app_harness.h"

namespace {

using namespace std::chrono_literals;
using app_test::Harness;
using app_test::Process;

const std::string kListening = "corvane-test-service: listening on ";

std::string listening_url(const Process& p) {
  for (const auto& line : p.stdout_lines()) {
    if (line.text.rfind(kListening, 0) == 0) return line.text.substr(kListening.size());
  }
  return {};
}

TEST(StandInProgram, EndsOnTermAndInterruptWhateverItServed) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    Process service(CORVANE_BINARY_DIR "/tests/corvane-test-service", {"--port", "0"}, {});
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(Harness::wait_until([&] { return !listening_url(service).empty(); }, 10s)) << service.stderr_text();
    const std::string url = listening_url(service);
    // One connection served and closed, two served and kept open (the keep-alive a client holds).
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < 3; ++i) {
      auto& c = clients.emplace_back(std::make_unique<httplib::Client>(url));
      c->set_keep_alive(i > 0);
      httplib::Headers auth{{"Authorization", std::string("Bearer ") + service::kToken}};
      const auto got = c->Get("/xrpc/ai.corvane.session.get", auth);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->status, 200);
    }
    clients.front().reset();
    service.signal(sig);
    // The connections' keep-alive lasts a minute: an end waiting for them is far later than this.
    const auto status = service.wait_exit(10s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, 0) << service.stderr_text();
  }
}

}  // namespace
