// corvane-test-service --port N: the stand-in service on 127.0.0.1, with the sample world,
// until interrupted. Sign in through the device sign-in (approved on the second poll), or use the
// sample account's key that it prints as an API key. --long-thread N adds scout's thread "long"
// of N items; --posts N puts N posts in the Bluesky feed, --requests N gives scout N waiting requests,
// --agents N adds N agents like scout, --list-items N adds to the first thread a reply that is a
// list of N items.
// SIGUSR1 lets the sign-in in use run out: its token is refused from then on, and the next device
// sign-in hands out a new one.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "service/service.h"

int main(int argc, char** argv) {
  int port = 0;
  long long_thread = 0, posts = 0, requests = 0, agents = 0, list_items = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long p = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) {
        std::fprintf(stderr, "corvane-test-service: not a port: %s\n", argv[i]);
        return 2;
      }
      port = static_cast<int>(p);
    } else if ((std::strcmp(argv[i], "--long-thread") == 0 || std::strcmp(argv[i], "--posts") == 0 ||
                std::strcmp(argv[i], "--requests") == 0 || std::strcmp(argv[i], "--agents") == 0 ||
                std::strcmp(argv[i], "--list-items") == 0) &&
               i + 1 < argc) {
      long& count = argv[i][3] == 'i' ? list_items
                    : argv[i][2] == 'l' ? long_thread
                    : argv[i][2] == 'p' ? posts
                    : argv[i][2] == 'a' ? agents
                                        : requests;
      char* end = nullptr;
      count = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || count < 0) {
        std::fprintf(stderr, "corvane-test-service: not a count: %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: corvane-test-service [--port N] [--long-thread N] [--posts N] [--requests N] [--agents N] "
                   "[--list-items N]\n");
      return 2;
    }
  }
  // The server's threads inherit this mask; the signals are taken here, on the main thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  service::World world = service::World::sample();
  if (long_thread > 0) service::add_long_thread(world, "long", static_cast<std::size_t>(long_thread));
  world.agents.reserve(world.agents.size() + static_cast<std::size_t>(agents));
  for (long i = 0; i < agents; ++i) {
    service::Agent a = world.agents.front();
    a.name = "agent" + std::to_string(i);
    a.label = "Agent " + std::to_string(i);
    a.handle = a.name + ".corvane.test";
    a.approvals.clear();
    world.agents.push_back(std::move(a));
  }
  if (list_items > 0 && !world.threads.empty()) {
    std::string list;
    for (long i = 0; i < list_items; ++i) list += "- item " + std::to_string(i) + "\n";
    world.threads.front().items.push_back(service::Json{{"kind", "reply"}, {"text", list}});
  }
  service::add_long_lists(world, static_cast<std::size_t>(posts), static_cast<std::size_t>(requests));
  service::Service svc(std::move(world), port);
  std::printf("corvane-test-service: listening on %s\n", svc.url().c_str());
  std::printf("corvane-test-service: sample account key %s\n", service::kToken);
  std::fflush(stdout);
  int sig = 0;
  while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) {
    svc.with_world([&](service::World& w) {
      const std::string old = w.login_token;
      w.issue_token(w.accounts.at(old));
      w.revoke(old);
    });
    std::printf("corvane-test-service: the sign-in ran out\n");
    std::fflush(stdout);
  }
  // The server's workers wait out an idle keep-alive connection (a minute) before they end, and
  // nothing here needs an orderly end: the held replies are woken, then the program ends at once.
  svc.stop();
  std::fflush(stdout);
  std::_Exit(0);
}
