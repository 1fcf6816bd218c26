#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "config.hpp"
#include "controller.hpp"
#include "support/env.hpp"
#include "support/eventually.hpp"
#include "support/fs_tree.hpp"
#include "support/headless.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/app.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/kit.hpp"
#include "window.hpp"

namespace ostrel::ui::app {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::Headless;
namespace kit = widgets::kit;

// Polls `done` for at most a minute: a job, a sanitized build and a loaded
// machine together may take a while.
bool eventually(const std::function<bool()>& done) { return testing::eventually(done, 60s); }

bool shows(std::string_view label) {
  for (const auto& n : kit::nodes()) {
    if (n.label == label) return true;
  }
  return false;
}

std::unique_ptr<controller::Controller> controller_at(const std::filesystem::path& data) {
  auto config = config::compiled();
  EXPECT_TRUE(config.has_value());
  return std::make_unique<controller::Controller>(*config, data, std::make_shared<ostrel::testing::MemoryTokenStore>(),
                                                  [](std::string_view) {});
}

// Says when the leftover sweep is over, so that what a test set up for it
// (the environment above all) is not undone while the sweep still reads it.
class WatchedSweep : public controller::Controller {
 public:
  WatchedSweep(const config::ManagerConfig& config, const std::filesystem::path& data, std::promise<void>& over)
      : controller::Controller(config, data, std::make_shared<ostrel::testing::MemoryTokenStore>(),
                               [](std::string_view) {}),
        over_(over) {}
  void sweep_staging() override {
    controller::Controller::sweep_staging();
    over_.set_value();
  }

 private:
  std::promise<void>& over_;
};

TEST(ManagerApp, StartUpFailureShowsOnlyTheLaunchBlockedScreenAndStartsNothing) {
  Headless ui;
  auto app = ManagerApp::create(std::unexpected(Error::local("Cannot locate the user data directory")));
  EXPECT_FALSE(app->has_runner());
  EXPECT_EQ(app->state().busy, state::kIdle);
  ui.bare_frame([&] { app->draw(); });
  EXPECT_TRUE(shows("Launch blocked"));
  EXPECT_TRUE(shows("Cannot locate the user data directory"));
  EXPECT_TRUE(shows(kNothingToRetry));
  EXPECT_FALSE(shows("Sign in with browser"));
  // Whatever is asked for is dropped.
  app->dispatch_all({events::Action::SignInWithBrowser{}, events::Action::CheckForUpdates{}});
  EXPECT_EQ(app->state().busy, state::kIdle);
}

// The message under the heading is body text (14 points, the proportional
// face), whatever characters it holds: never the heading's face or size. The
// context has its look from the application alone, as in the window.
TEST(ManagerApp, TheLaunchBlockedMessageIsBodyText) {
  for (const char* message : {"Cannot locate the user data directory",
                              "\"/home/\xd0\x9f\xd0\xbb\xd0\xb0\xd0\xb3/ostrel-updater\": File exists (os error 17)"}) {
    SCOPED_TRACE(message);
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
    auto app = ManagerApp::create(std::unexpected(Error::local(message)));
    for (int frame = 0; frame < 2; ++frame) {
      app->before_frame(1.0f);
      ImGui::NewFrame();
      app->draw();
      ImGui::Render();
    }
    const ImFont* body = theme::font(theme::TextStyle::Body);
    EXPECT_EQ(body->FontSize * ImGui::GetIO().FontGlobalScale, 14);
    EXPECT_EQ(ImGui::GetIO().FontDefault, body);
    for (std::string_view label : {std::string_view(message), kNothingToRetry}) {
      const auto node = std::ranges::find(kit::nodes(), label, &kit::Node::label);
      ASSERT_NE(node, kit::nodes().end()) << label;
      EXPECT_EQ(node->max.y - node->min.y, 14) << label;
    }
    app.reset();
    ImGui::DestroyContext(context);
  }
}

// The atlas built at start holds what the first screen draws: its first
// frame is shown as drawn, never drawn again for a missing size.
TEST(ManagerApp, TheFirstScreenNeedsNothingTheAtlasLacks) {
  ostrel::testing::TempDir dir;
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    Headless ui;
    auto app = failed ? ManagerApp::create(std::unexpected(Error::local("Cannot locate the user data directory")))
                      : ManagerApp::create(controller_at(dir.path()));
    std::vector<bool> lacking;
    ui.bare_frame([&] {
      app->draw();
      lacking.push_back(app->redraw_wanted());
    });
    EXPECT_EQ(lacking, std::vector<bool>{false});
    EXPECT_TRUE(shows(failed ? "Launch blocked" : "Sign in with browser"));
  }
}

TEST(ManagerApp, FailedStartUpRecoveryBlocksTheLaunch) {
  ostrel::testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  Headless ui;
  auto app = ManagerApp::create(controller_at(dir.path() / "file" / "data"));
  EXPECT_FALSE(app->has_runner());
  ASSERT_TRUE(app->state().startup_error.has_value());
  ui.bare_frame([&] { app->draw(); });
  EXPECT_TRUE(shows("Launch blocked"));
}

TEST(ManagerApp, NormalStartRunsTheStartUpJobFromTheFirstFrameAndKeepsAnUnreadableSettingsFile) {
  ostrel::testing::TempDir dir;
  const std::string odd = R"({"layout": ["unknown"]})";
  std::ofstream(dir.path() / "settings.json") << odd;
  Headless ui;
  auto app = ManagerApp::create(controller_at(dir.path()));
  ASSERT_TRUE(app->has_runner());
  EXPECT_EQ(app->state().busy, 0);
  EXPECT_EQ(app->state().settings, settings::Settings{});
  (void)eventually([&] {
    ui.bare_frame([&] { app->draw(); });
    return app->state().busy == state::kIdle;
  });
  EXPECT_EQ(app->state().busy, state::kIdle);
  EXPECT_FALSE(app->state().signed_in);
  ui.bare_frame([&] { app->draw(); });
  EXPECT_TRUE(shows("Sign in with browser"));
  std::ifstream in(dir.path() / "settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), odd);
}

TEST(ManagerApp, ToastShowsForSevenSecondsThenGoes) {
  Headless ui;
  auto app = ManagerApp::create(std::unexpected(Error::local("blocked")));
  const auto raised = ManagerApp::Clock::now();
  app->state().toast = state::Toast{"Installed.", raised, events::LogLevel::Success};
  const struct {
    std::chrono::milliseconds age;
    bool still_shown;
  } cases[] = {{0ms, true}, {6500ms, true}, {7000ms, true}, {7001ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    app->now = [&] { return raised + c.age; };
    ui.bare_frame([&] { app->draw(); });
    EXPECT_EQ(app->state().toast.has_value(), c.still_shown);
    EXPECT_TRUE(shows("Installed."));  // drawn in this frame either way
    const auto due = window::repaint_due();
    ASSERT_TRUE(due.has_value());
    // Until it goes, one frame a second; the frame that ends it asks for the
    // next at once, which draws the window without it.
    EXPECT_NEAR(std::chrono::duration<double>(*due - ManagerApp::Clock::now()).count(), c.still_shown ? 1.0 : 0.0, 0.2);
  }
  ui.bare_frame([&] { app->draw(); });
  EXPECT_FALSE(shows("Installed."));
  EXPECT_FALSE(window::repaint_due());
}

TEST(ManagerApp, PollTimerAsksForAFrameWhenThePollFallsDue) {
  Headless ui;
  auto app = ManagerApp::create(std::unexpected(Error::local("blocked")));
  const auto start = ManagerApp::Clock::now();
  app->now = [&] { return start; };
  ui.bare_frame([&] { app->draw(); });
  EXPECT_FALSE(window::repaint_due());  // a start-up error: no timer
  app->state().startup_error.reset();
  app->state().signed_in = true;
  app->state().last_check = start - 1700s;
  ui.bare_frame([&] { app->draw(); });
  auto due = window::repaint_due();
  ASSERT_TRUE(due.has_value());
  EXPECT_NEAR(std::chrono::duration<double>(*due - ManagerApp::Clock::now()).count(), 100.0, 0.5);
  app->state().settings_open = true;  // a dialog holds the poll back
  // The dialog's own first frames, while it finds its size, ask for more.
  for (int i = 0; i < 5; ++i) ui.bare_frame([&] { app->draw(); });
  EXPECT_FALSE(window::repaint_due());
}

}  // namespace
}  // namespace ostrel::ui::app

namespace ostrel::ui::app {
namespace {

// A started application whose start-up job has reported.
std::unique_ptr<ManagerApp> started(Headless& ui, const std::filesystem::path& data) {
  auto app = ManagerApp::create(controller_at(data));
  (void)eventually([&] {
    ui.bare_frame([&] { app->draw(); });
    return app->state().busy == state::kIdle;
  });
  EXPECT_EQ(app->state().busy, state::kIdle);
  return app;
}

TEST(ManagerApp, AnExpiredSignInIsSignedOutOnceNoJobRuns) {
  ostrel::testing::TempDir dir;
  Headless ui;
  auto app = started(ui, dir.path());
  app->state().signed_in = true;
  app->state().session_expired = true;
  app->state().busy = 4;  // a check still runs: nothing yet
  ui.bare_frame([&] { app->draw(); });
  EXPECT_EQ(app->state().busy, 4);
  app->state().busy = state::kIdle;
  ui.bare_frame([&] { app->draw(); });
  // The sign-out job started; a frame drawn again for new glyphs may have seen it end.
  EXPECT_TRUE(app->state().busy != state::kIdle || !app->state().signed_in);
  (void)eventually([&] {
    ui.bare_frame([&] { app->draw(); });
    return app->state().busy == state::kIdle;
  });
  EXPECT_FALSE(app->state().session_expired);
  EXPECT_FALSE(app->state().signed_in);
}

TEST(ManagerApp, APollThatFellDueStartsInTheNextFrame) {
  ostrel::testing::TempDir dir;
  Headless ui;
  auto app = started(ui, dir.path());
  app->state().signed_in = true;
  const auto now = ManagerApp::Clock::now();
  app->now = [&] { return now; };
  app->state().last_check = now - 1799s;
  ui.bare_frame([&] { app->draw(); });
  EXPECT_FALSE(app->state().poll_in_flight.has_value());
  app->state().last_check = now - 1800s;
  ui.bare_frame([&] { app->draw(); });
  EXPECT_TRUE(app->state().poll_in_flight.has_value());
}

// The sweep of the staging folder's leftovers asks lsof about each one, which
// can take long: it starts only once the first frame is drawn, and on a
// thread of its own.
TEST(ManagerApp, TheLeftoverSweepStartsAfterTheFirstFrameWithoutHoldingItUp) {
  ostrel::testing::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  const std::filesystem::path leftover = data / "staging" / "stage-killed-1";
  ostrel::testing::put_file(leftover / "Tape.clap", "staged");
  // An lsof that answers nothing, but only once the test lets it.
  const std::filesystem::path bin = dir.path() / "bin", asked = dir.path() / "asked", hold = dir.path() / "hold";
  ostrel::testing::put_file(hold, "");
  ostrel::testing::put_file(bin / "lsof", "#!/bin/sh\ntouch '" + asked.string() + "'\nwhile [ -e '" + hold.string() +
                                              "' ]; do sleep 0.05; done\nexit 1\n");
  std::filesystem::permissions(bin / "lsof", std::filesystem::perms::owner_all);
  ostrel::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  Headless ui;
  const auto start = ManagerApp::Clock::now();
  std::promise<void> over;
  const auto config = config::compiled();
  ASSERT_TRUE(config.has_value());
  auto app = ManagerApp::create(std::make_unique<WatchedSweep>(*config, data, over));
  ASSERT_TRUE(app->has_runner());
  EXPECT_FALSE(std::filesystem::exists(asked));
  ui.bare_frame([&] { app->draw(); });
  EXPECT_LT(ManagerApp::Clock::now() - start, 5s);
  (void)eventually([&] { return std::filesystem::exists(asked); });
  EXPECT_TRUE(std::filesystem::exists(asked));
  EXPECT_TRUE(std::filesystem::exists(leftover));

  std::filesystem::remove(hold);
  (void)eventually([&] { return !std::filesystem::exists(leftover); });
  EXPECT_FALSE(std::filesystem::exists(leftover));
  // Only then may PATH be put back.
  ASSERT_EQ(over.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace ostrel::ui::app
