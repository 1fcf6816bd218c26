#pragma once

#include <SDL.h>
#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "window/a11y_tree.hpp"

namespace ostrel::window::frames {
struct Shell;
}
namespace ostrel::window::input {
struct Side;
}

// What the window's two threads share. The one that made the window (the
// input thread) only reads the window system's events and carries out window
// commands, so input is read the moment it arrives: a key is translated while
// the keyboard mapping it was typed with still holds, which tools that remap
// a spare key for each character (on-screen keyboards, xdotool) depend on.
// The frame thread owns the toolkit and the graphics context and paces its
// drawing.
namespace ostrel::window::shared {

using Clock = std::chrono::steady_clock;

// Frames to draw after a key or a button: the toolkit reads it in one frame
// and lands keyboard navigation (and a view that changed) in the next.
constexpr int kFramesAfterInput = 2;

// The window as the input thread last read it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  int drawable_width = 0, drawable_height = 0;
  std::uint32_t flags = 0;
  bool maximised = false;  // as the window manager says
  bool operator==(const Geometry&) const = default;
};

// What the input thread hands the frame thread, and the way back. It lives
// for the process: a waker may be called after the window is gone.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SDL_Event> events;
  bool woken = false;   // another thread asked for a frame
  bool bridge = false;  // accessibility requests wait
  Geometry geometry;
  std::vector<std::function<void()>> commands;  // for the input thread
  bool open = false;                            // a frame thread is running
  bool frames_done = false;                     // the frame thread has finished
  // Wakes the input thread: a posted command, the frame thread done with
  // its X calls, or the frames ending. Never closed: wakers outlive the window.
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Inbox& inbox();

// Who is running, for the window's own calls, which come from the
// application without either.
struct State {
  frames::Shell* shell = nullptr;  // frame thread only
  input::Side* input = nullptr;    // input thread only
  // What the application asked of the next frames (frame thread only).
  bool repaint_now = false;
  std::optional<Clock::time_point> repaint_at;
  std::atomic<std::uint64_t> frames{0};
  // How often the frame loop fell asleep with nothing due after drawing, and
  // whether it sleeps now: a test knows the window is done with what it was
  // given when the count rises and the loop sleeps.
  std::atomic<std::uint64_t> rests{0};
  std::atomic<bool> resting{false};
  a11y_tree::Tree accessibility_tree;  // frame thread only
};

State& state();

void wake_input_thread();

// Runs `command` on the input thread, which owns the window.
void post(std::function<void()> command);

// Whether the event asks for frames, and how many.
int frames_for(const SDL_Event& event);

}  // namespace ostrel::window::shared
