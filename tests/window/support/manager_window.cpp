/*
 * Launches the manager_window program as a child process on a given display and reads the report
 * file it writes. start waits, sending SIGUSR1 to wake the child, until the report says the view
 * is ready. ManagerWindowTest adds a temporary directory and an X server, finds the shown window,
 * and offers xdotool and a polling wait.
 */
#include "support/manager_window.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/child.hpp"

namespace ostrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<ManagerWindow> ManagerWindow::start(const std::string& program, const std::string& display,
                                                  const fs::path& home, const std::vector<std::string>& args,
                                                  std::string& why, const std::vector<std::string>& env) {
  const fs::path report = home / "report";
  fs::remove(report);  // an earlier run's
  std::vector<std::string> all = {report.string()};
  all.insert(all.end(), args.begin(), args.end());
  // Off the session bus unless given one: the views are what is looked at.
  std::vector<std::string> variables = {"DISPLAY=" + display, "HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  for (const std::string& variable : env) {
    // The name keeps its '=', so "FOO=1" replaces only variables starting with "FOO=" and leaves
    // "FOOBAR=..." alone.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
    variables.push_back(variable);
  }
  auto child = process::spawn({program, all, variables, false, true});
  if (!child) {
    why = child.error().message;
    return std::nullopt;
  }
  ManagerWindow window(std::move(*child), report);
  // A loaded machine (sanitizers, every script's glyphs) may take a while.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!window.report().ready && std::chrono::steady_clock::now() < deadline) {
    if (!window.running()) {
      why = "manager_window ended before its view arrived";
      return std::nullopt;
    }
    // Ready counts frames after the view arrived. After the first frame the
    // program has its wake signal.
    if (window.report().frames > 0) window.wake();
    std::this_thread::sleep_for(50ms);
  }
  if (!window.report().ready) {
    why = "the view never arrived";
    return std::nullopt;
  }
  return window;
}

WindowReport ManagerWindow::report() const {
  for (int attempt = 0; attempt < 3; ++attempt) {
    WindowReport r;
    std::ifstream in(report_);
    // The fields are read in a fixed order, separated by whitespace. A missing or partial file
    // fails the extraction and is retried after 5 ms, up to three tries, and then a default report
    // with frames 0 and ready 0 is returned.
    if (in >> r.frames >> r.ready >> r.fallbacks >> r.kept_pixels >> r.log >> r.installed >> r.keys >> r.busy >>
        r.width >> r.height) {
      std::string rest;
      std::getline(in, rest);
      // The user is whatever lies between the first '[' and the last ']'; e.g. " [ ab ]" gives "
      // ab", because only trailing spaces are trimmed.
      const auto open = rest.find('['), close = rest.rfind(']');
      if (open != std::string::npos && close != std::string::npos) {
        r.user = rest.substr(open + 1, close - open - 1);
        r.user.erase(r.user.find_last_not_of(' ') + 1);
      }
      return r;
    }
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

bool ManagerWindow::running() {
  // The child counts as running only when try_wait gives a value and that value is false.
  const auto ended = child_.try_wait();
  return ended && !*ended;
}

void ManagerWindow::wake() const { signal_process(child_.pid(), SIGUSR1); }

void ManagerWindow::await_frames() const {
  const auto start = report().frames;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // This waits for two frames past the count at entry, e.g. from 40 it waits for 42, and gives up
  // silently after 10 s.
  while (report().frames < start + 2 && std::chrono::steady_clock::now() < deadline) {
    wake();
    std::this_thread::sleep_for(50ms);
  }
}

void ManagerWindowTest::start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  std::vector<std::string> all = {data.string(), (tmp.path() / "clap").string()};
  all.insert(all.end(), args.begin(), args.end());
  std::string why;
  app = ManagerWindow::start(OSTREL_PROGRAM_MANAGER_WINDOW, x.display(), tmp.path(), all, why, env);
  ASSERT_TRUE(app) << why;
  const auto shown = find_window(x.display(), "Ostrel Manager", 20s);
  ASSERT_TRUE(shown);
  id = shown->id;
  xdotool({"mousemove", "1590", "990"});
}

void ManagerWindowTest::xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "/usr/bin/xdotool");
  (void)run_on(x.display(), args);
}

bool ManagerWindowTest::until(const std::function<bool(const WindowReport&)>& holds, std::chrono::milliseconds wait,
                              bool wake) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds(app->report())) return true;
    // An ended child no longer changes its report, so the loop stops early.
    if (!app->running()) break;
    if (wake) app->wake();
    std::this_thread::sleep_for(50ms);
  }
  // The condition is checked once more after the loop, so a state reached during the last sleep
  // still counts.
  return holds(app->report());
}

}  // namespace ostrel::testing
