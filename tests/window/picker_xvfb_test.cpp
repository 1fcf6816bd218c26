#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/picker.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs xdotool on the display to its end, within a few seconds; its output.
std::string xdotool(const std::string& display, std::vector<std::string> args) {
  auto child = process::spawn({"/usr/bin/xdotool", std::move(args), {"DISPLAY=" + display}, true});
  if (!child) return {};
  auto out = child->read_stdout_until(1 << 16, std::chrono::steady_clock::now() + 10s);
  (void)child->wait_until(std::chrono::steady_clock::now() + 5s);
  return out ? *out : std::string();
}

// zenity's directory chooser, opened through the picker layer on a private
// display and answered by typing a folder's path, as a user would.
TEST(FolderPickerOnScreen, ZenityRoundTrip) {
  const auto programs = picker::find_programs("/usr/bin:/bin");
  if (!programs.zenity || !fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/Xvfb")) {
    GTEST_SKIP() << "needs zenity, xdotool and Xvfb (scripts/deps.sh installs them)";
  }
  testing::Xvfb server;
  ASSERT_TRUE(server.ok());
  testing::TempDir home, root;
  const fs::path wanted = root.path() / "Plug Ins";
  fs::create_directory(wanted);
  fs::create_directory(root.path() / "Other");

  // No session bus and no accessibility bus: the toolkit would start both
  // and leave them running after the picker ends.
  picker::SystemPicker picker(
      {programs.zenity, std::nullopt},
      {"DISPLAY=" + server.display(), "PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "NO_AT_BRIDGE=1",
       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string()},
      60s);
  picker::Answer answer = std::optional<fs::path>{};
  std::atomic<bool> done{false};
  // The chooser opens in the folder the field names, so confirming it as it
  // stands answers that folder, as a user who only presses Return would get.
  std::thread asking([&] {
    answer = picker.choose({"CLAP install folder", wanted});
    done = true;
  });

  std::string window;
  for (int i = 0; i < 300 && window.empty(); ++i) {
    window = xdotool(server.display(), {"search", "--name", "^CLAP install folder$"});
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  window = window.substr(0, window.find('\n'));
  EXPECT_FALSE(window.empty());
  // A busy machine can drop a key pressed before the dialog is ready: press
  // it again until the dialog answers.
  for (int attempt = 0; attempt < 15 && !window.empty() && !done; ++attempt) {
    xdotool(server.display(), {"windowfocus", "--sync", window});
    xdotool(server.display(), {"key", "--clearmodifiers", "Return"});
    for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(100ms);
  }
  asking.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, std::optional<fs::path>{wanted});
}

}  // namespace
}  // namespace ostrel
