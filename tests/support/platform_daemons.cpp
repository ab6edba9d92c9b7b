/*
 * Starts the helper programs that platform tests need (a session bus, a keyring, an X server) as
 * child processes, and offers small aids for Qt's event loop and for finding programs. Child is
 * the base: it spawns a program with pipes on its input and output, and the bus and the X server
 * report their address or display number as the first line read from it. A test binary can also
 * restart itself under a private bus with rerun_inside_private_bus(), after which
 * start_process_keyring() gives the whole process a keyring on that bus.
 */
#include "platform_daemons.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

extern char** environ;

namespace platform_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "corvane-platform-XXXXXX").string();
  // mkdtemp replaces the X's in place; on failure path_ stays empty, and the destructor then
  // removes nothing.
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

namespace {

// Inherited variables that are overridden are dropped, not just followed by the new value, so no
// name appears twice: with HOME overridden, the old "HOME=..." is skipped and the new one
// appended.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && overrides.count(std::string(entry.substr(0, eq)))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged. The
// closing null is what the exec and spawn calls stop at.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& input) {
  int in[2], out[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child; the copies made for 0 and 1
  // below do not carry the flag. An inherited write end of its own input would keep the child from
  // ever seeing the end of it.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = argv;
  auto environment = merged_env(env);
  auto c_args = c_strings(args);
  auto c_env = c_strings(environment);
  pid_t pid = -1;
  // On failure pid_ keeps its not-started value, which the write loop below and wait() test for.
  if (::posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  out_ = out[0];
  std::string_view rest = input;
  while (pid_ > 0 && !rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(in[1]);
}

Child::~Child() { stop(); }

// Gives the next line without its line break, or none on a time-out or at the end of the output.
// Text read beyond the line stays in buffered_ for later calls: "a\nb" followed by the end gives
// "a", then "b", then none. A partial line also survives a time-out.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) {
      if (buffered_.empty()) return std::nullopt;
      return std::exchange(buffered_, {});  // the last line, without a line break
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[512];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      // Goes round again so that what is left in buffered_ is still returned.
      continue;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

// Blocks without a time limit and drops unread output, so read what matters first. Gives -1 for a
// child that never started or that a signal ended.
int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may belong to another process; clearing it keeps stop() from
  // signalling that one.
  pid_ = -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Up to 100 checks 20 ms apart, about 2 s, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, std::string* output) {
  Child child(argv, env);
  if (!child.started()) return -1;
  // The 30 s apply to each line, not to the whole run.
  while (auto line = child.read_line(30s)) {
    if (output) output->append(*line).append("\n");
  }
  return child.wait();
}

// The daemon picks the socket's name inside `socket_dir`, so the address has to come from the
// daemon and cannot be worked out from the folder.
std::string private_bus_config(const fs::path& socket_dir) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + socket_dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

namespace {
// Its value is the path of the bus configuration file, so it both marks the rerun and tells it
// which file to remove.
constexpr char kInsideBus[] = "CORVANE_TEST_PRIVATE_BUS";
}

bool inside_private_bus() {
  const char* v = std::getenv(kInsideBus);
  return v && *v;
}

// Call it at the very start of the program: on success exec replaces the process and main runs
// again from the top, this time taking the first branch. It returns normally inside the bus, or
// when the bus cannot be set up.
void rerun_inside_private_bus() {
  if (const char* config = std::getenv(kInsideBus)) {
    std::error_code ec;
    fs::remove(config, ec);  // read by the bus already
    return;
  }
  if (!have_program("dbus-run-session")) return;
  std::string dir = fs::temp_directory_path().string();
  std::string config = (fs::temp_directory_path() / "corvane-bus-XXXXXX").string();
  int fd = ::mkstemp(config.data());
  if (fd < 0) return;
  std::string text = private_bus_config(dir);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return;
  ::setenv(kInsideBus, config.c_str(), 1);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args{"dbus-run-session", "--config-file=" + config, "--", self.string()};
  std::string arg;
  bool first = true;
  // The arguments are separated by null bytes. The first, the program's name, gives way to the
  // resolved path: "./t", "-v" becomes "/build/t", "-v" after the "--".
  while (std::getline(cmdline, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  if (ec) {
    ::unsetenv(kInsideBus);
    ::unlink(config.c_str());
    return;
  }
  auto c_args = c_strings(args);
  ::execvp("dbus-run-session", c_args.data());
  ::unsetenv(kInsideBus);  // exec failed: run here, the tests that need the bus skip
  ::unlink(config.c_str());
}

SessionBus::SessionBus() {
  fs::path config = dir_.path() / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << private_bus_config(dir_.path());
  // With --nofork the daemon stays the process that Child started, so stopping the child ends the
  // bus.
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                           "--print-address=1"});
  if (auto line = daemon_->read_line()) address_ = *line;
}

Keyring::Keyring(std::string bus_address) : bus_address_(std::move(bus_address)) {
  if (bus_address_.empty()) return;
  // The password goes in on standard input, which --unlock reads up to its end.
  daemon_.emplace(std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                           "--components=secrets"},
                  env(), "keyring-password");
  // Ready once it owns the Secret Service name.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out;
    run({"dbus-send", "--bus=" + bus_address_, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
        {}, &out);
    if (out.find("boolean true") != std::string::npos) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Every folder lies in the temporary one, so the keyring's files stay apart from the user's and go
// with this object.
std::map<std::string, std::string> Keyring::env() const {
  std::string home = dir_.path().string();
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_}, {"HOME", home},
          {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_RUNTIME_DIR", home}, {"XDG_CACHE_HOME", home + "/cache"}};
}

XServer::XServer() {
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                           "640x480x24"});
  // Xvfb picks a free display and writes its number: "99" becomes ":99". Without a line display_
  // stays empty.
  if (auto line = server_->read_line(); line && !line->empty()) display_ = ":" + *line;
}

// Changes the environment of the test process itself, so call it before anything reads these
// variables, and keep the result: its destruction ends the daemon and removes the folders they
// name.
std::unique_ptr<Keyring> start_process_keyring() {
  if (!inside_private_bus() || !have_program("gnome-keyring-daemon")) return nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto keyring = std::make_unique<Keyring>(address ? address : "");
  for (const auto& [k, v] : keyring->env()) ::setenv(k.c_str(), v.c_str(), 1);
  // Not a desktop that would steer the store to another backend.
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("KDE_SESSION_VERSION");
  return keyring;
}

void ensure_qt_application() {
  if (QCoreApplication::instance()) return;
  // Static because QCoreApplication keeps referring to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "corvane-platform-test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole test process
}

// Tests `done` before the deadline, so a condition that already holds succeeds even with a zero
// time-out, and the last round of events still counts.
bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending; the pause keeps the loop from using a
    // full core.
    QThread::msleep(2);
  }
  return true;
}

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    // An empty PATH entry gives an empty folder, so the name is looked up in the current
    // directory.
    fs::path dir(std::string(rest.substr(0, colon)));
    if (::access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace platform_test
