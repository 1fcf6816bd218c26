#pragma once

#include <SDL.h>

#include <array>
#include <bitset>
#include <cfloat>
#include <cstdint>
#include <deque>
#include <vector>

#include <imgui.h>

// How the window's events are shared out among frames. The toolkit reads the
// keys and buttons once a frame, as held or not, and judges a press or a
// release where the pointer is at that frame: a frame takes events in order
// up to the first that would change what an earlier one of the same frame
// means, and that one waits for the next frame.
namespace ostrel::window::batch {

inline const ImVec2 kNoPointer(-FLT_MAX, -FLT_MAX);

// Pointer motion and the wheel may wait for a paced frame; anything else is
// drawn at once.
bool mergeable(const SDL_Event& event);

// The toolkit's index of an SDL button; -1 for one it does not know.
int button_index(std::uint8_t button);

// Which events one frame may take, asked in order.
class Rule {
 public:
  // Whether the frame takes `event`; once one is refused, the frame ends.
  bool take(const SDL_Event& event);

 private:
  std::bitset<SDL_NUM_SCANCODES> keys_;
  std::bitset<5> buttons_;
  int presses_ = 0;
  bool pressed_ = false;  // a key (not a modifier) or a button went down
  bool text_may_follow_ = false;
  bool wheeled_ = false;
};

// Takes the events of the next frame off the front of `queue`.
std::vector<SDL_Event> take_frame(std::deque<SDL_Event>& queue);

// The pointer as a frame hands it to the toolkit, in window coordinates.
struct Pointer {
  ImVec2 position = kNoPointer;
  std::array<bool, 5> buttons{};
  float wheel_x = 0, wheel_y = 0;  // steps since the last frame, one a notch
};

// Adds one event of a frame to what the toolkit reads of the pointer.
void fold(Pointer& pointer, const SDL_Event& event);

}  // namespace ostrel::window::batch
