/*
 * Runs the desktop program as a child process on an X display of its own, feeds it keys and
 * clicks, and observes it through its output, its windows and their pixels. Harness sets up the
 * display, a watching connection, a bus and the HTTP service in that order, and keeps a reason in
 * unavailable_ if something required is missing. Its start() hands a prepared environment to
 * Process, whose reader thread collects timestamped lines and the exit status under mutex_ and
 * wakes waiting callers through changed_. Windows are found from the map events that Watch
 * gathers, so the watch has to exist before the program starts.
 */
#include "support/app_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QSysInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace app_test {
namespace fs = std::filesystem;

// An empty path means the build named no program; the Harness constructor turns that into an
// unavailable_ reason.
fs::path default_program() {
#ifdef CORVANE_DESKTOP_PROGRAM
  return CORVANE_DESKTOP_PROGRAM;
#else
  return {};
#endif
}

// ---- Process -----------------------------------------------------------------------------------

namespace {

// Copies the inherited environment with the changes applied. A null value removes a name and an
// empty string keeps it with no content: with A=1 inherited, {A: null} drops it and {A: "2"}
// leaves just A=2.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    const auto eq = entry.find('=');
    // The inherited entry is skipped even when a new value follows, so a changed name does not
    // appear twice.
    if (eq != std::string_view::npos && changes.count(std::string(entry.substr(0, eq)))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Builds the null-terminated array execve expects. The pointers lead into the given strings, which
// must stay alive and unchanged until the exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// If a pipe or the fork fails, the constructor returns without a reader thread and the other
// methods find no process id to act on. A program that cannot be executed is different: the child
// exits with 127, which arrives as an ordinary exit status.
Process::Process(const fs::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile, which would
  // hold the pipes open. The dup2 copies on 1 and 2 do not inherit the flag and so survive the
  // exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  // Everything the child needs is made before fork: between fork and exec only async-signal-safe
  // calls are allowed, since the stand-in's threads may hold locks at that moment.
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto environment = environment_with(env);
  auto c_argv = pointers(argv);
  auto c_env = pointers(environment);
  const pid_t parent = ::getpid();
  started_at_ = Clock::now();
  // On Linux the parent-death signal set in the child follows the thread that forked, so a Process
  // should be made on a thread that outlives it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent went before the signal was set up
    ::setpgid(0, 0);
    // With /dev/null as its input the program reads end of file at once and cannot take input from
    // the test's terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now in either case; while it held them, the reader would
  // not see end of file.
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  // The id and descriptors are stored before the thread starts, because read_loop uses them from
  // its first step.
  pid_ = pid;
  out_ = out[0];
  err_ = err[0];
  reader_ = std::thread([this] { read_loop(); });
}

// The program is ended before the join, since the reader runs until the process has been reaped.
Process::~Process() {
  stop();
  if (reader_.joinable()) reader_.join();
}

// Collects both outputs and is the one place that reaps the child. status_ is set last, after
// reading is over, so a caller that sees an exit status also sees the lines gathered before it.
void Process::read_loop() {
  std::string out_buf, err_buf;
  // Does a single read, and only after poll reported the descriptor, so one silent pipe does not
  // block the other.
  auto take = [&](int& fd, std::string& buf, std::vector<Line>& lines) {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // End of file and a read error both finish the stream. Text without a closing newline still
    // becomes a last line, and the descriptor turns to -1, which poll ignores and the outer loop
    // counts as closed.
    if (n <= 0) {
      if (!buf.empty()) lines.push_back({std::exchange(buf, {}), now});
      ::close(fd);
      fd = -1;
    } else {
      buf.append(chunk, static_cast<std::size_t>(n));
      // A chunk may hold several lines or part of one: "ab\ncd" followed by "e\n" yields "ab" and
      // then "cde". Lines completed by the same chunk share one timestamp.
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        lines.push_back({buf.substr(0, nl), now});
        buf.erase(0, nl + 1);
      }
    }
    changed_.notify_all();
  };
  int status = 0;
  bool exited = false;
  // The output is read until both pipes close; a helper the program left behind could hold them
  // open, so once the program itself has ended the pipes get a short while more.
  Clock::time_point exited_at;
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // The 20 ms limit lets the loop check for the program's end even while it prints nothing.
    const int ready = ::poll(fds, 2, 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (fds[0].revents) take(out_, out_buf, out_lines_);
      if (fds[1].revents) take(err_, err_buf, err_lines_);
    }
    if (!exited) {
      // Reaped under the lock, so stop() never signals a process id that is free again.
      std::lock_guard lock(mutex_);
      // ended_ is set here but status_ only after the output is finished, so running() can already
      // be false while wait_exit() still waits.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = ended_ = true;
        exited_at = Clock::now();
      }
    }
    if (exited && Clock::now() - exited_at > 500ms) break;
  }
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Reached when the program closed both outputs but was not yet seen to end.
  if (!exited) {
    // Waits for the end without reaping, so the lock is not held while the process runs on.
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its id stays reserved and signal() can go on
    // using it until the lock is taken below.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  std::lock_guard lock(mutex_);
  if (!exited) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  // A normal exit keeps its code; death by a signal becomes 128 plus its number, as in shells, so
  // SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  changed_.notify_all();
}

// Returns a copy made under the lock, because the reader thread may be appending.
std::vector<Line> Process::stderr_lines() const {
  std::lock_guard lock(mutex_);
  return err_lines_;
}

std::vector<Line> Process::stdout_lines() const {
  std::lock_guard lock(mutex_);
  return out_lines_;
}

std::string Process::stderr_text() const {
  std::string text;
  for (const auto& line : stderr_lines()) text += line.text + "\n";
  return text;
}

// With prefix set, rfind(text, 0) matches at position 0 only, which tests how the line starts;
// otherwise the whole line must be equal.
int Process::count_stderr(const std::string& text, bool prefix) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& line : err_lines_) n += prefix ? line.text.rfind(text, 0) == 0 : line.text == text;
  return n;
}

// The search starts at the first line ever received, so a line that came before the call counts,
// and a repeated call for the same text returns the same line again. `seen` keeps a wake-up from
// rescanning old lines.
std::optional<Line> Process::wait_stderr(const std::string& text, std::chrono::milliseconds timeout, bool prefix) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  std::optional<Line> found;
  changed_.wait_for(lock, timeout, [&] {
    for (; seen < err_lines_.size(); ++seen) {
      const auto& t = err_lines_[seen].text;
      if (prefix ? t.rfind(text, 0) == 0 : t == text) {
        found = err_lines_[seen];
        return true;
      }
    }
    // An ended program prints nothing more, so the wait stops before the timeout and returns
    // empty. The lines were scanned first, so a match in the final output is still found.
    return status_.has_value();
  });
  return found;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return status_.has_value(); });
  return status_;
}

bool Process::running() const {
  std::lock_guard lock(mutex_);
  return pid_ > 0 && !ended_;
}

// Holding the lock that reaping also takes keeps the id valid between the check and the kill.
void Process::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0 || ended_) return;
  // Other signals go to the program alone. The direct kill that follows also covers the moment
  // before the child has entered its own group, when the group id does not exist yet.
  if (sig == SIGKILL) ::kill(-pid_, SIGKILL);  // its own process group, with anything it started
  ::kill(pid_, sig);
}

// Asks with SIGTERM, waits for the grace period, then kills the group. The final wait lets the
// reader publish the status, and calling this again after the end returns at once.
void Process::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  signal(SIGTERM);
  if (!wait_exit(grace)) signal(SIGKILL);
  wait_exit(10s);
}

// ---- the X side --------------------------------------------------------------------------------

namespace {

// xcb hands out replies allocated with malloc, so they are released with free and not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// The 0 asks the server to create the atom if the name is new; a failed request gives
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                       nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

// One connection to the X server that sees every top-level window being mapped.
struct Harness::Watch {
  // xcb_connect returns a connection object even on failure, so ok() asks for its error state.
  // Windows mapped before the event mask is set are not reported.
  explicit Watch(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
    if (!ok()) return;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    net_wm_name = intern(c, "_NET_WM_NAME");
    utf8 = intern(c, "UTF8_STRING");
    xcb_flush(c);
  }
  ~Watch() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c); }

  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client and is masked off before the type is
      // compared. The time stored is when the event was drained, which can be a little after the
      // mapping.
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
        mapped.push_back({map->window, Clock::now()});
      }
      std::free(e);
    }
  }

  std::string property(std::uint32_t window, xcb_atom_t name, xcb_atom_t type) {
    // The length is counted in 32-bit units, so up to 4096 bytes are read. A missing property
    // comes back with format 0 and gives an empty string.
    auto r = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr));
    if (!r || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  }

  std::string title(std::uint32_t window) {
    std::string t = property(window, net_wm_name, utf8);
    return t.empty() ? property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : t;
  }

  // Looks at the present state, since a window in `mapped` may have been hidden or destroyed
  // since; a destroyed one has no reply and counts as not viewable.
  bool viewable(std::uint32_t window) {
    auto r = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // This flag marks windows that bypass the window manager, typically menus and tooltips, and
  // wait_popup finds them by it.
  bool override_redirect(std::uint32_t window) {
    auto r = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return r && r->override_redirect;
  }

  xcb_connection_t* c;
  xcb_window_t root = 0;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE, utf8 = XCB_ATOM_NONE;
  std::vector<Window> mapped;
};

// ---- Harness -----------------------------------------------------------------------------------

Harness::Harness(fs::path program) : program_(std::move(program)) {
  appdata_ = home_.path() / "appdata";
  for (const char* dir : {"appdata", "config", "cache", "data", "runtime"}) fs::create_directories(home_.path() / dir);
  // The XDG rules require the runtime directory to be accessible to its owner alone.
  fs::permissions(home_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  if (program_.empty() || ::access(program_.c_str(), X_OK) != 0) {
    unavailable_ = "the program is not built (" + (program_.empty() ? std::string("no path") : program_.string()) + ")";
    return;
  }
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!platform_test::have_program(tool)) {
      unavailable_ = std::string("no ") + tool + " on the PATH";
      return;
    }
  }
  display_ = std::make_unique<x11_test::Display>();
  if (!display_->ok()) {
    unavailable_ = "Xvfb did not start";
    return;
  }
  watch_ = std::make_unique<Watch>(display_->name());
  if (!watch_->ok()) {
    unavailable_ = "no connection to Xvfb on " + display_->name();
    return;
  }
  // Without a bus of its own the program would reach the user's session (portal, notifications).
  if (platform_test::have_program("dbus-daemon")) bus_ = std::make_unique<platform_test::SessionBus>();
  service_ = std::make_unique<service::Service>();
}

Harness::~Harness() {
  process_.reset();  // the program first, while the service and the display still answer it
  service_.reset();
  watch_.reset();
  bus_.reset();
  display_.reset();
}

fs::path Harness::settings_path() const { return appdata_ / "Corvane" / "desktop.json"; }

// A missing file and one that does not parse both give nullopt, so a caller can poll while the
// program is still writing.
std::optional<nlohmann::ordered_json> Harness::settings() const {
  std::ifstream in(settings_path());
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

void Harness::write_settings(const nlohmann::ordered_json& settings) const {
  fs::create_directories(settings_path().parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when this
  // returns.
  std::ofstream(settings_path()) << settings.dump(2);
}

// Ends the previous program before starting the next. The returned reference is valid until the
// following start() or the end of the Harness.
Process& Harness::start(const Options& options) {
  process_.reset();
  // Pending events are drained before the list is cleared; otherwise a window of the previous run
  // could turn up in the next wait.
  if (watch_) {
    watch_->drain();
    watch_->mapped.clear();
  }
  const fs::path home = home_.path();
  std::map<std::string, std::optional<std::string>> env{
      {"DISPLAY", display_ ? display_->name() : std::string()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"XDG_SESSION_TYPE", "x11"},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"QT_IM_MODULE", std::nullopt},
      {"QT_QPA_PLATFORMTHEME", std::nullopt},
      {"QT_SCALE_FACTOR", std::nullopt},
      {"QT_SCREEN_SCALE_FACTORS", std::nullopt},
      {"QT_AUTO_SCREEN_SCALE_FACTOR", std::nullopt},
      {"CORVANE_THEME", std::nullopt},
      {"CORVANE_AGENT", std::nullopt},
      {"CORVANE_URL", std::nullopt},
      {"CORVANE_API_KEY", std::nullopt},
      {"APPDATA", appdata_.string()},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus_ && bus_->ok() ? std::optional<std::string>(bus_->address())
                                                      : std::optional<std::string>("disabled:")},
      // The tests' fonts, whatever the machine has installed.
      {"FONTCONFIG_FILE", CORVANE_TEST_FONTCONFIG},
  };
  if (options.use_service && service_) {
    env["CORVANE_URL"] = service_->url();
    env["CORVANE_API_KEY"] = service::kToken;
  }
  // Applied last, so a test can replace or, with a null value, remove any variable set above,
  // including the service's.
  for (const auto& [name, value] : options.env) env[name] = value;
  process_ = std::make_unique<Process>(program_, options.args, env);
  return *process_;
}

// Returns the earliest mapped window that is still viewable and matches. The deadline is tested
// after a pass, so a zero timeout still looks once.
std::optional<Window> Harness::wait_mapped(const std::function<bool(std::uint32_t)>& match,
                                           std::chrono::milliseconds timeout) {
  if (!watch_) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    watch_->drain();
    // All of them each time: a window may get its title after it was mapped.
    for (const Window& w : watch_->mapped) {
      if (watch_->viewable(w.id) && match(w.id)) return w;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(watch_->c)) return std::nullopt;
    // Capped at 20 ms because a title set late brings no event on this connection, and events xcb
    // queued while reading a reply do not show on the descriptor.
    pollfd p{xcb_get_file_descriptor(watch_->c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 20)));
  }
}

std::optional<Window> Harness::wait_window(const std::string& title, std::chrono::milliseconds timeout) {
  return wait_mapped([&](std::uint32_t w) { return watch_->title(w) == title; }, timeout);
}

std::optional<Window> Harness::wait_popup(std::chrono::milliseconds timeout) {
  return wait_mapped([&](std::uint32_t w) { return watch_->override_redirect(w); }, timeout);
}

std::string Harness::title_of(std::uint32_t window) { return watch_ ? watch_->title(window) : std::string(); }

bool Harness::focus(std::uint32_t window) {
  if (!watch_) return false;
  auto cookie = xcb_set_input_focus_checked(watch_->c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // A checked request yields an error object on failure and null on success, hence the negation.
  return !reply(xcb_request_check(watch_->c, cookie));
}

// Splits at spaces and presses the words in turn: "ctrl+k Return" is two strokes.
bool Harness::key(const std::string& keys) {
  std::vector<std::string> args{"key", "--delay", "15"};
  std::istringstream words(keys);
  for (std::string k; words >> k;) args.push_back(k);
  return display_ && display_->xdotool(args) == 0;
}

bool Harness::type(const std::string& text) {
  return display_ && display_->xdotool({"type", "--delay", "15", text}) == 0;
}

// The coordinates count from the window's top left corner, and a failed move means no click. A
// repeat of 2 sends two clicks 40 ms apart.
bool Harness::click(std::uint32_t window, int x, int y, int button, int repeat) {
  return display_ &&
         display_->xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)}) ==
             0 &&
         display_->xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "40", std::to_string(button)}) == 0;
}

bool Harness::point(std::uint32_t window, int x, int y) {
  return display_ &&
         display_->xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)}) == 0;
}

// Takes screenshots until none has differed for `quiet`: with 200 ms and a last change at 300 ms
// it returns at about 500 ms. At the limit it returns the latest image even if the window is still
// changing.
QImage Harness::settled(std::uint32_t window, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  QImage last = screenshot(window);
  auto since = std::chrono::steady_clock::now();
  wait_until(
      [&] {
        QImage next = screenshot(window);
        const auto now = std::chrono::steady_clock::now();
        if (next != last) {
          last = std::move(next);
          since = now;
        }
        return now - since >= quiet;
      },
      limit);
  return last;
}

QImage Harness::screenshot(std::uint32_t window) {
  if (!watch_) return {};
  xcb_connection_t* c = watch_->c;
  auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry || geometry->width == 0 || geometry->height == 0) return {};
  // The server refuses this for a window that is not viewable or reaches beyond the screen, and
  // the caller then gets a null image.
  auto image = reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u), nullptr));
  if (!image || (image->depth != 24 && image->depth != 32)) return {};
  // 24- and 32-bit visuals keep 32 bits a pixel; the server's byte order is checked so that the
  // bytes read as Qt's 0xAARRGGBB words.
  const xcb_setup_t* setup = xcb_get_setup(c);
  bool four_bytes = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == image->depth) four_bytes = it.data->bits_per_pixel == 32;
  }
  const bool native_order = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) ==
                            (QSysInfo::ByteOrder == QSysInfo::LittleEndian);
  const int w = geometry->width, h = geometry->height;
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  // Requires w * h * 4 bytes, 20000 for 100 by 50, before QImage reads them with a row length of w
  // * 4.
  if (!four_bytes || !native_order || length < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
    return {};
  }
  const QImage view(xcb_get_image_data(image.get()), w, h, w * 4, QImage::Format_RGB32);
  return view.copy();  // the view's bytes go with the reply
}

// The condition is tested before the deadline, so it is evaluated at least once even with a zero
// timeout.
bool Harness::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Returns the most frequent colour without alpha and its share of the pixels: 6000 of 10000 gives
// 0.6. A null image gives a share of 0.
std::pair<std::uint32_t, double> dominant_colour(const QImage& image) {
  if (image.isNull()) return {0, 0.0};
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  std::unordered_map<std::uint32_t, std::size_t> counts;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) ++counts[row[x] & 0xffffffu];
  }
  std::pair<std::uint32_t, std::size_t> best{0, 0};
  for (const auto& [colour, n] : counts) {
    if (n > best.second) best = {colour, n};
  }
  return {best.first, static_cast<double>(best.second) / (static_cast<double>(rgb.width()) * rgb.height())};
}

// Each channel is compared separately and the tolerance is inclusive: for a wanted value of 32 and
// a tolerance of 2, 30 to 34 count.
int count_near(const QImage& image, std::uint32_t rgb, int tolerance) {
  int n = 0;
  const QColor want(static_cast<QRgb>(rgb));
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c(image.pixel(x, y));
      n += std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
           std::abs(c.blue() - want.blue()) <= tolerance;
    }
  }
  return n;
}

// Walks down the column 10 pixels from the right edge to the first row in the dominant colour: 40
// rows of another colour on top give 40. Without such a row the result is 0. The image must be at
// least 10 pixels wide.
int view_top(const QImage& image) {
  const auto [background, share] = dominant_colour(image);
  for (int y = 0; y < image.height(); ++y) {
    if ((image.pixel(image.width() - 10, y) & 0xffffff) == background) return y;
  }
  return 0;
}

}  // namespace app_test
