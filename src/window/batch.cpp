#include "window/batch.hpp"

#include <algorithm>

namespace ostrel::window::batch {

namespace {

bool modifier(SDL_Scancode code) {
  return (code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI) || code == SDL_SCANCODE_MODE;
}

}  // namespace

bool mergeable(const SDL_Event& event) { return event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEWHEEL; }

int button_index(std::uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    case SDL_BUTTON_X1:
      return 3;
    case SDL_BUTTON_X2:
      return 4;
    default:
      return -1;
  }
}

// A second transition of the same key or button waits; so does a modifier
// that changes after a press (the frame has one set of modifiers: Shift let
// go after the Tab it was held for belongs to the next frame), and a
// character after another key's press, since the toolkit reads a frame's
// characters before its keys (a character's own key's press comes just
// before it). Motion and the wheel after a button went down or up wait too:
// merged in, they would move the press or the release to where the pointer
// went next, or scroll away what it was made on; and a button after the
// wheel waits for the frame that shows where the wheel scrolled to.
bool Rule::take(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const auto code = static_cast<std::size_t>(event.key.keysym.scancode) % keys_.size();
      const bool is_modifier = modifier(event.key.keysym.scancode);
      if (keys_.test(code) || (is_modifier && pressed_)) return false;
      keys_.set(code);
      if (event.type == SDL_KEYDOWN && !is_modifier) {
        pressed_ = true;
        ++presses_;
        text_may_follow_ = presses_ == 1;
        return true;
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int b = button_index(event.button.button);
      if (wheeled_) return false;
      if (b >= 0) {
        if (buttons_.test(static_cast<std::size_t>(b))) return false;
        buttons_.set(static_cast<std::size_t>(b));
      }
      pressed_ = pressed_ || event.type == SDL_MOUSEBUTTONDOWN;
      break;
    }
    case SDL_TEXTINPUT:
      return presses_ == 0 || text_may_follow_;
    case SDL_MOUSEMOTION:
      return buttons_.none();
    case SDL_MOUSEWHEEL:
      wheeled_ = buttons_.none();
      return wheeled_;
    default:
      break;
  }
  text_may_follow_ = false;
  return true;
}

std::vector<SDL_Event> take_frame(std::deque<SDL_Event>& queue) {
  Rule rule;
  std::vector<SDL_Event> frame;
  while (!queue.empty() && rule.take(queue.front())) {
    frame.push_back(queue.front());
    queue.pop_front();
  }
  return frame;
}

void fold(Pointer& pointer, const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      pointer.position = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      pointer.position = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      const int b = button_index(event.button.button);
      if (b >= 0) pointer.buttons[static_cast<std::size_t>(b)] = event.type == SDL_MOUSEBUTTONDOWN;
      break;
    }
    case SDL_MOUSEWHEEL:
      pointer.wheel_x += static_cast<float>((event.wheel.x > 0) - (event.wheel.x < 0));
      pointer.wheel_y += static_cast<float>((event.wheel.y > 0) - (event.wheel.y < 0));
      break;
    case SDL_WINDOWEVENT:
      // A held button keeps the pointer: a drag goes on outside the window.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE &&
          std::none_of(pointer.buttons.begin(), pointer.buttons.end(), [](bool b) { return b; })) {
        pointer.position = kNoPointer;
      }
      break;
    default:
      break;
  }
}

}  // namespace ostrel::window::batch
