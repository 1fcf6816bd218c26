#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the widgets declared in one frame, for the desktop's accessibility
// interface: one node per widget, in drawing order, each naming its parent.
// The widgets kit fills it while the frame is drawn; the bridge reads it
// between frames.
namespace ostrel::window::a11y_tree {

enum class Role : std::uint8_t {
  Button,
  CheckBox,
  TextField,
  PasswordField,
  Image,
  Heading,
  Label,
  Dialog,
  ProgressBar,
  Group,
};

inline constexpr int no_parent = -1;  // a child of the window itself

struct Node {
  Role role = Role::Label;
  std::string label;
  int parent = no_parent;  // index of an earlier node
  // Window coordinates in points.
  float x = 0, y = 0, width = 0, height = 0;
  bool enabled = true;
  bool showing = true;   // false for one scrolled out of its area's view
  bool focused = false;  // holds the keyboard focus
  std::optional<bool> checked;
  // A text field's text and its caret, in characters; a password field's
  // text is never here.
  std::string text;
  int caret = 0;
};

class Tree {
 public:
  // Forgets the last frame's nodes; the frame loop calls it as a frame begins.
  void clear() {
    nodes_.clear();
    open_.clear();
  }

  // Adds a widget under the innermost open container; answers its index.
  std::size_t add(Node node) {
    node.parent = open_.empty() ? no_parent : open_.back();
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  // Adds a container (a dialog, a group): what is added until close() belongs to it.
  std::size_t open(Node node) {
    const std::size_t at = add(std::move(node));
    open_.push_back(static_cast<int>(at));
    return at;
  }
  void close() {
    if (!open_.empty()) open_.pop_back();
  }

  // Changes a node after it was added (its focus or bounds became known later).
  Node& at(std::size_t index) { return nodes_[index]; }

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::vector<Node> nodes_;
  std::vector<int> open_;
};

}  // namespace ostrel::window::a11y_tree
