/*
 * Feeds fixed SDL event sequences through take_frame, which cuts a queue into one batch per frame,
 * and fold, which updates a Pointer with each event. frame_text renders a batch as the events it
 * held, followed by where the toolkit then has the pointer, which buttons are held and the wheel
 * steps. Each case compares these frame texts with the expected ones. The cases pin down the
 * batching rules: a press stays at the place where it was made, a click completes before
 * scrolling, wheel steps come before a press, and key transitions get separate frames.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "window/batch.hpp"

// Events in, what each frame hands the toolkit out.
namespace ostrel::window::batch {
namespace {

// Each builder starts from a zero-initialised SDL_Event, so the fields it leaves unset are zero.
SDL_Event button_event(std::uint32_t type, std::uint8_t button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event pointer_move(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

SDL_Event wheel_step(int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  return e;
}

SDL_Event key_event(std::uint32_t type, SDL_Scancode code) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  return e;
}

SDL_Event character(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // snprintf truncates to the text buffer and always terminates it.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  return e;
}

SDL_Event left_window() {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  // Only the LEAVE subtype is built; frame_text prints every window event as "leave".
  e.window.event = SDL_WINDOWEVENT_LEAVE;
  return e;
}

// One frame as "what came => where the toolkit has the pointer, the
// buttons held, the wheel's steps".
std::string frame_text(const std::vector<SDL_Event>& frame, Pointer& pointer) {
  std::string out;
  // add joins the parts with single spaces and puts no space before the first.
  const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  const auto at = [](int x, int y) { return std::to_string(x) + "," + std::to_string(y); };
  for (const SDL_Event& e : frame) {
    // Folding before printing makes the pointer state after the loop reflect the whole batch in
    // order.
    fold(pointer, e);
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        // Any button other than left prints as R.
        add(std::string(e.button.button == SDL_BUTTON_LEFT ? "L" : "R") +
            (e.type == SDL_MOUSEBUTTONDOWN ? "down@" : "up@") + at(e.button.x, e.button.y));
        break;
      case SDL_MOUSEMOTION:
        add("move@" + at(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEWHEEL:
        add("wheel" + std::to_string(e.wheel.y));
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        add(std::string(SDL_GetScancodeName(e.key.keysym.scancode)) + (e.type == SDL_KEYDOWN ? "+" : "-"));
        break;
      case SDL_TEXTINPUT:
        add(std::string("'") + e.text.text + "'");
        break;
      case SDL_WINDOWEVENT:
        add("leave");
        break;
      default:
        add("?");
    }
  }
  out += " =>";
  // A position x equal to kNoPointer.x means the toolkit has no pointer, e.g. after leaving the
  // window with no button held.
  if (pointer.position.x == kNoPointer.x) {
    out += " nowhere";
  } else {
    out += " " + at(static_cast<int>(pointer.position.x), static_cast<int>(pointer.position.y));
  }
  // buttons[0] is the left button and buttons[1] the right, as the expected texts show.
  if (pointer.buttons[0]) out += " L";
  if (pointer.buttons[1]) out += " R";
  // Steps in one frame add up: two steps of 1 print "wheel2".
  if (pointer.wheel_y != 0) out += " wheel" + std::to_string(static_cast<int>(pointer.wheel_y));
  // The toolkit takes the wheel's steps with the frame.
  pointer.wheel_x = pointer.wheel_y = 0;
  return out;
}

TEST(FrameBatches, EachFrameTakesWhatTheToolkitCanJudgeWhereItWasMade) {
  const auto down = [](int x, int y) { return button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, x, y); };
  const auto up = [](int x, int y) { return button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, x, y); };
  const struct {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<std::string> frames;
  } cases[] = {
      {"press, move onto another button, release: the press stays where it was made",
       {down(10, 10), pointer_move(200, 10), up(200, 10)},
       {"Ldown@10,10 => 10,10 L", "move@200,10 Lup@200,10 => 200,10"}},
      {"a click and a move off at once: the release stays on what was clicked",
       {down(10, 10), up(10, 10), pointer_move(200, 10)},
       {"Ldown@10,10 => 10,10 L", "Lup@10,10 => 10,10", "move@200,10 => 200,10"}},
      {"a click and a wheel step at once: the click is whole before anything scrolls",
       {down(10, 10), up(10, 10), wheel_step(-1)},
       {"Ldown@10,10 => 10,10 L", "Lup@10,10 => 10,10", "wheel-1 => 10,10 wheel-1"}},
      {"a wheel step and a press: the press waits for the scrolled frame",
       {pointer_move(10, 10), wheel_step(1), wheel_step(1), down(10, 10)},
       {"move@10,10 wheel1 wheel1 => 10,10 wheel2", "Ldown@10,10 => 10,10 L"}},
      {"motion before a press merges into the press's frame",
       {pointer_move(5, 5), pointer_move(7, 7), down(10, 10),
        button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10)},
       {"move@5,5 move@7,7 Ldown@10,10 Rdown@10,10 => 10,10 L R"}},
      {"leaving the window with a button held keeps the pointer for the drag",
       {down(10, 10), left_window(), up(400, 10), left_window()},
       {"Ldown@10,10 leave => 10,10 L", "Lup@400,10 leave => nowhere"}},
      {"a key tapped twice: a frame for each transition",
       {key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB), key_event(SDL_KEYUP, SDL_SCANCODE_TAB),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB), key_event(SDL_KEYUP, SDL_SCANCODE_TAB)},
       {"Tab+ => nowhere", "Tab- => nowhere", "Tab+ => nowhere", "Tab- => nowhere"}},
      {"Shift let go after its Tab belongs to the next frame",
       {key_event(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT), key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB),
        key_event(SDL_KEYUP, SDL_SCANCODE_LSHIFT), key_event(SDL_KEYUP, SDL_SCANCODE_TAB)},
       {"Left Shift+ Tab+ => nowhere", "Left Shift- Tab- => nowhere"}},
      {"a character after another key's press waits",
       {key_event(SDL_KEYDOWN, SDL_SCANCODE_A), character("a"), key_event(SDL_KEYDOWN, SDL_SCANCODE_B), character("b"),
        pointer_move(3, 3)},
       {"A+ 'a' B+ => nowhere", "'b' move@3,3 => 3,3"}},
  };
  // Each case gets a fresh queue and a fresh Pointer, so no state leaks between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<SDL_Event> queue(c.events.begin(), c.events.end());
    Pointer pointer;
    std::vector<std::string> frames;
    while (!queue.empty()) {
      // take_frame removes a batch from the front of the queue, which is how this loop ends.
      const auto frame = take_frame(queue);
      // An empty batch taken from a non-empty queue would leave the loop spinning forever, so
      // ASSERT stops the test there.
      ASSERT_FALSE(frame.empty());
      frames.push_back(frame_text(frame, pointer));
    }
    EXPECT_EQ(frames, c.frames);
  }
}

}  // namespace
}  // namespace ostrel::window::batch
