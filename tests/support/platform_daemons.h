// Private daemons for the platform tests: a session bus, a keyring and an X server of their own,
// so the tests run for real without touching the user's session and with no display or bus in CI.
// Each object stops its daemon and removes its files when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform_test {

// A folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process with a pipe on its standard input and output; stopped (SIGTERM, then SIGKILL)
// when the object goes. `env` adds to or replaces variables of this process's environment.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::string& input = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its output, without the line break; none at the end or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the process to end and gives its exit status (-1 when it did not end normally).
  int wait();
  void stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        std::string* output = nullptr);

// The configuration of a private session bus: no service activation, so nothing of the machine's
// own starts on it.
std::string private_bus_config(const std::filesystem::path& socket_dir);

// Runs this test program again, with the same arguments, inside a private session bus
// (dbus-run-session) unless it already runs in one; call it from a static initialiser. Needed where
// a library keeps a shared bus connection that ends the process when the bus goes away: the bus
// then outlives the program and goes with it.
void rerun_inside_private_bus();
bool inside_private_bus();

// A private session bus of this process, for code that opens its own connection to it.
class SessionBus {
 public:
  SessionBus();
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::optional<Child> daemon_;
  std::string address_;
};

// An unlocked keyring (gnome-keyring-daemon, secrets only) on the bus at `bus_address`, keeping its
// files in a folder of its own.
class Keyring {
 public:
  explicit Keyring(std::string bus_address);
  bool ok() const { return ok_; }
  // The environment under which a command line tool reaches this keyring.
  std::map<std::string, std::string> env() const;

 private:
  std::string bus_address_;
  TempDir dir_;
  std::optional<Child> daemon_;
  bool ok_ = false;
};

// A keyring on this process's private session bus, with the environment set so that the system
// credential store of this process reaches it; null outside a private bus or without the daemon.
std::unique_ptr<Keyring> start_process_keyring();

// An X server without a screen (Xvfb) on a free display.
class XServer {
 public:
  XServer();
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  std::optional<Child> server_;
  std::string display_;
};

// The Qt application object the platform services need; made once per test process.
void ensure_qt_application();

// Processes Qt events until `done` holds or `timeout` has passed; whether it holds.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether a program is on the PATH.
bool have_program(const std::string& name);

}  // namespace platform_test
