/*
 * Publishes a tree of elements to the AT-SPI bridge as ATK objects: a root application element
 * owns one frame element, whose children are rebuilt from each frame's a11y_tree by update, sync
 * and rematch, keeping an object while its role, label and occurrence among siblings match.
 * GObject classes registered once route each ATK query (children, states, extents, text) to the
 * Element behind the object, found through the file-wide `current` pointer. A helper thread polls
 * what arm() gathered from the default GLib main context, then sets `ready` and calls wake; pump()
 * on the UI thread dispatches and arms again. Content is built lazily: until a client asks for the
 * frame's children, frame_done only stores the tree and placement.
 */
#include "window/accessibility.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fd.hpp"

namespace ostrel::window::accessibility {

using a11y_tree::Role;

namespace {

struct Element;

// The GObject each published element is seen through. A client may keep a
// reference after the element is gone: `element` is then null and the
// object reports itself defunct.
struct Accessible {
  // Must stay first, so the instance casts to AtkObject and back; the registered instance_size is
  // sizeof(Accessible).
  AtkObject parent;
  // Not owned: set by Element's constructor, cleared by its destructor.
  Element* element;
};

// Any role value outside the listed cases falls through to ATK_ROLE_UNKNOWN.
AtkRole atk_role(Role role) {
  switch (role) {
    case Role::Button:
      return ATK_ROLE_PUSH_BUTTON;
    case Role::CheckBox:
      return ATK_ROLE_CHECK_BOX;
    case Role::TextField:
      return ATK_ROLE_ENTRY;
    case Role::PasswordField:
      return ATK_ROLE_PASSWORD_TEXT;
    case Role::Image:
      return ATK_ROLE_IMAGE;
    case Role::Heading:
      return ATK_ROLE_HEADING;
    case Role::Label:
      return ATK_ROLE_LABEL;
    case Role::Dialog:
      return ATK_ROLE_DIALOG;
    case Role::ProgressBar:
      return ATK_ROLE_PROGRESS_BAR;
    case Role::Group:
      return ATK_ROLE_PANEL;
  }
  return ATK_ROLE_UNKNOWN;
}

// Only these four roles report ATK_STATE_FOCUSABLE in ref_state_set.
bool focusable(AtkRole role) {
  return role == ATK_ROLE_PUSH_BUTTON || role == ATK_ROLE_CHECK_BOX || role == ATK_ROLE_ENTRY ||
         role == ATK_ROLE_PASSWORD_TEXT;
}

GType accessible_type();
GType window_type();
GType text_type();

// A text field alone speaks the text interface: a password field has no
// text to give.
GType type_for(AtkRole role) { return role == ATK_ROLE_ENTRY ? text_type() : accessible_type(); }

// Owns its children and one reference to its GObject; the object outlives the element only while a
// client holds its own reference.
struct Element {
  Accessible* object = nullptr;
  AtkRole role = ATK_ROLE_UNKNOWN;
  std::string label;
  Element* parent = nullptr;
  std::vector<std::unique_ptr<Element>> children;
  // Multiplied by Placement::scale in extents to give pixels.
  float x = 0, y = 0, width = 0, height = 0;  // points, window coordinates
  bool enabled = true;
  bool showing = true;
  bool focused = false;
  bool active = false;  // the window only
  std::optional<bool> checked;
  std::string text;  // a text field's, valid UTF-8
  // Clamped by sync to the range 0 to the character count.
  int caret = 0;     // characters from the start

  // The type decides which interfaces the object speaks. The name is set once here; since the
  // label is part of rematch's key, a new label yields a new element rather than a rename.
  Element(GType type, AtkRole r, std::string text, Element* up) : role(r), label(std::move(text)), parent(up) {
    object = static_cast<Accessible*>(g_object_new(type, nullptr));
    object->element = this;
    auto* atk = ATK_OBJECT(object);
    atk_object_set_role(atk, role);
    atk_object_set_name(atk, label.c_str());
    if (parent) atk_object_set_parent(atk, ATK_OBJECT(parent->object));
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  // Children go first, so every descendant is cut loose before this object; nulling `element`
  // makes a reference a client still holds report DEFUNCT.
  ~Element() {
    children.clear();
    object->element = nullptr;
    g_object_unref(object);
  }

  // Linear search; -1 when the pointer is not one of these children.
  int index_of(const Element* child) const {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i].get() == child) return static_cast<int>(i);
    }
    return -1;
  }
};

}  // namespace

// The fields from mutex through stopping are shared with the helper thread and touched only under
// the mutex; `ready` is atomic; the rest belong to the UI thread.
struct Bridge::Impl {
  Options options;
  // Owns the frame as its only child.
  std::unique_ptr<Element> root;  // the application
  Element* frame = nullptr;       // the window
  // Set once by activate and never cleared.
  bool listening = false;
  bool announced_active = false;  // what the client was last told
  // Not owned; frame_done's caller keeps the tree unchanged until the next call.
  const a11y_tree::Tree* source = nullptr;
  Placement placement;

  // The helper thread polls what the main context waits on, and wakes the
  // frame loop when any of it is ready; the loop then dispatches.
  std::atomic<bool> ready{true};
  std::mutex mutex;
  std::condition_variable armed_changed;
  // Copied from the main context's query by arm and read by watch_loop.
  std::vector<GPollFD> watch;
  int watch_timeout = -1;
  // Set by arm, cleared after each poll, so each arm yields at most one poll.
  bool armed = false;
  bool stopping = false;
  // Written by the destructor; polled next to the watched descriptors so a blocked poll returns.
  fd::UniqueFd stop_fd;
  std::thread watcher;

  void watch_loop();
  void arm();
  void activate();
  void sync(Element& element, const std::vector<std::vector<std::size_t>>& kids, std::size_t slot,
            const std::vector<a11y_tree::Node>& nodes, bool notify, std::vector<Element*>& lost,
            std::vector<Element*>& gained);
  void rematch(Element& element, const std::vector<std::size_t>& wanted, const std::vector<a11y_tree::Node>& nodes,
               bool notify, std::vector<bool>& added);
  void update(bool notify);
};

namespace {

// Set by start, cleared by the destructor and by a failed start.
Bridge::Impl* current = nullptr;  // the one bridge; the toolkit hooks reach it here

// Returns a new set the caller owns. Example: an enabled, shown, checked check box gets VISIBLE,
// SHOWING, ENABLED, SENSITIVE, FOCUSABLE, CHECKABLE and CHECKED.
AtkStateSet* ref_state_set(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  const Element* e = reinterpret_cast<Accessible*>(object)->element;
  // A gone element reports DEFUNCT and nothing else.
  if (!e) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (e->showing) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (e->enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (focusable(e->role)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (e->focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  // An empty optional means not checkable at all; false means checkable and unchecked.
  if (e->checked) {
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (*e->checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  }
  if (e->role == ATK_ROLE_ENTRY || e->role == ATK_ROLE_PASSWORD_TEXT) {
    atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  }
  if (e->role == ATK_ROLE_DIALOG) atk_state_set_add_state(set, ATK_STATE_MODAL);
  if (e->role == ATK_ROLE_FRAME) {
    if (e->active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    atk_state_set_add_state(set, ATK_STATE_RESIZABLE);
  }
  return set;
}

Element* element_of(AtkObject* object) { return reinterpret_cast<Accessible*>(object)->element; }

// The window's content is built the first time a client asks for it.
void ensure_built(Element* e) {
  // Only the frame triggers it, once; activate builds the children without telling the client.
  if (current && e == current->frame && !current->listening) current->activate();
}

// Zero for a defunct object.
gint n_children(AtkObject* object) {
  Element* e = element_of(object);
  if (!e) return 0;
  ensure_built(e);
  return static_cast<gint>(e->children.size());
}

AtkObject* ref_child(AtkObject* object, gint index) {
  Element* e = element_of(object);
  if (!e) return nullptr;
  ensure_built(e);
  // Out-of-range indices yield null; a found object is returned with a reference added for the
  // caller.
  if (index < 0 || static_cast<std::size_t>(index) >= e->children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(e->children[static_cast<std::size_t>(index)]->object));
}

// -1 for the root and for defunct objects.
gint index_in_parent(AtkObject* object) {
  const Element* e = element_of(object);
  if (!e || !e->parent) return -1;
  return e->parent->index_of(e);
}

// Installs the overrides on the base class; subclasses made by with_interface set no class_init
// and keep them.
void class_init(gpointer klass, gpointer) {
  auto* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = n_children;
  atk->ref_child = ref_child;
  atk->get_index_in_parent = index_in_parent;
  atk->ref_state_set = ref_state_set;
}

// Gives pixels: the element's points times scale, plus an offset. Screen offsets come from
// options.origin when it answers, else from the placement; window offsets are zero; parent offsets
// subtract the parent's place unless the parent is the frame or the application. Example: scale 2,
// element at (10, 5), parent group at (4, 3): parent coordinates (12, 4); with origin (100, 200),
// screen coordinates (120, 210).
void extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
  const Element* e = element_of(ATK_OBJECT(component));
  *x = *y = *width = *height = 0;
  // Defunct objects, or none while no bridge runs, get all zeros.
  if (!e || !current) return;
  const Placement& p = current->placement;
  float ox = 0.0f, oy = 0.0f;
  if (type == ATK_XY_SCREEN) {
    std::optional<std::pair<int, int>> origin;
    if (current->options.origin) origin = current->options.origin();
    const auto [sx, sy] = origin.value_or(std::pair{p.x, p.y});
    ox = static_cast<float>(sx);
    oy = static_cast<float>(sy);
  }
  if (type == ATK_XY_PARENT && e->parent && e->parent->role != ATK_ROLE_FRAME &&
      e->parent->role != ATK_ROLE_APPLICATION) {
    ox = -e->parent->x * p.scale;
    oy = -e->parent->y * p.scale;
  }
  *x = static_cast<gint>(ox + e->x * p.scale);
  *y = static_cast<gint>(oy + e->y * p.scale);
  *width = static_cast<gint>(e->width * p.scale);
  *height = static_cast<gint>(e->height * p.scale);
}

// Only get_extents is overridden; the rest of the component interface keeps ATK's defaults.
void component_init(gpointer iface, gpointer) { static_cast<AtkComponentIface*>(iface)->get_extents = extents; }
// Nothing to override: the window interface is added for its signals.
void window_init(gpointer, gpointer) {}

// Registered once by the static initializer; every element's type derives from it and speaks the
// component interface.
GType accessible_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(AtkObjectClass);
    info.class_init = class_init;
    info.instance_size = sizeof(Accessible);
    const GType t = g_type_register_static(ATK_TYPE_OBJECT, "OstrelAccessible", &info, GTypeFlags(0));
    const GInterfaceInfo component{component_init, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    return t;
  }();
  return type;
}

// An element that speaks one interface more than every element does.
GType with_interface(const char* name, GType interface, GInterfaceInitFunc init) {
  GTypeInfo info{};
  info.class_size = sizeof(AtkObjectClass);
  info.instance_size = sizeof(Accessible);
  const GType t = g_type_register_static(accessible_type(), name, &info, GTypeFlags(0));
  const GInterfaceInfo extra{init, nullptr, nullptr};
  g_type_add_interface_static(t, interface, &extra);
  return t;
}

// The window itself also speaks the window interface, whose signals tell a
// screen reader which window became active.
GType window_type() {
  static const GType type = with_interface("OstrelWindowAccessible", ATK_TYPE_WINDOW, window_init);
  return type;
}

// Offsets in the text interface count characters, not bytes.
const gchar* at_offset(const std::string& text, glong offset) { return g_utf8_offset_to_pointer(text.c_str(), offset); }

// Counts characters over the string's full byte size.
glong length_of(const std::string& text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

// Returns a new string the caller frees. Start is clamped to the text; a negative end or one past
// the text means the end; an end before start gives an empty slice. Example: "héllo" with 1 and 3
// gives "él"; with 1 and -1, "éllo".
gchar* text_slice(AtkText* object, gint start, gint end) {
  const Element* e = element_of(ATK_OBJECT(object));
  // A defunct object gives an empty string, not null.
  if (!e) return g_strdup("");
  const glong n = length_of(e->text);
  const glong from = std::clamp<glong>(start, 0, n);
  const glong to = end < 0 || end > n ? n : std::max<glong>(end, from);
  const gchar* first = at_offset(e->text, from);
  return g_strndup(first, static_cast<gsize>(at_offset(e->text, to) - first));
}

gint character_count(AtkText* object) {
  const Element* e = element_of(ATK_OBJECT(object));
  return e ? static_cast<gint>(length_of(e->text)) : 0;
}

gint caret_offset(AtkText* object) {
  const Element* e = element_of(ATK_OBJECT(object));
  return e ? e->caret : 0;
}

// 0 for a defunct object or an offset outside the text.
gunichar character_at(AtkText* object, gint offset) {
  const Element* e = element_of(ATK_OBJECT(object));
  if (!e || offset < 0 || offset >= length_of(e->text)) return 0;
  return g_utf8_get_char(at_offset(e->text, offset));
}

// A field holds one line: a line, a sentence and a paragraph are all of it.
// A word runs from its first character to the next word's.
gchar* string_at(AtkText* object, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  *start = *end = -1;
  const Element* e = element_of(ATK_OBJECT(object));
  if (!e) return nullptr;
  const gint n = static_cast<gint>(length_of(e->text));
  // Offset equal to the length is allowed: the position after the last character.
  if (offset < 0 || offset > n) return nullptr;
  // Only called with i below n, or at n where the terminator reads as non-space.
  const auto space = [&](gint i) { return g_unichar_isspace(g_utf8_get_char(at_offset(e->text, i))) != 0; };
  gint from = 0, to = n;
  // One character; at the end of the text the slice is empty.
  if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
    from = offset;
    to = std::min(offset + 1, n);
  } else if (granularity == ATK_TEXT_GRANULARITY_WORD) {
    from = offset;
    while (from > 0 && space(from - 1) && (from == n || space(from))) --from;
    while (from > 0 && !space(from - 1)) --from;
    to = from;
    while (to < n && !space(to)) ++to;
    while (to < n && space(to)) ++to;
  }
  *start = from;
  *end = to;
  // The bounds are already clamped; the slice is newly allocated.
  return text_slice(object, from, to);
}

// The older question, still asked by some readers: a word is read from its
// start, anything longer than a word is the whole line.
gchar* text_at(AtkText* object, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  // Every boundary other than char and word reads the whole line; word start and word end both
  // give the start-based word.
  AtkTextGranularity granularity = ATK_TEXT_GRANULARITY_LINE;
  if (boundary == ATK_TEXT_BOUNDARY_CHAR) granularity = ATK_TEXT_GRANULARITY_CHAR;
  if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END) {
    granularity = ATK_TEXT_GRANULARITY_WORD;
  }
  return string_at(object, offset, granularity, start, end);
}

void text_init(gpointer iface, gpointer) {
  auto* text = static_cast<AtkTextIface*>(iface);
  text->get_text = text_slice;
  text->get_character_count = character_count;
  text->get_caret_offset = caret_offset;
  text->get_character_at_offset = character_at;
  text->get_string_at_offset = string_at;
  text->get_text_at_offset = text_at;
}

// type_for gives this type only to ATK_ROLE_ENTRY elements.
GType text_type() {
  static const GType type = with_interface("OstrelTextAccessible", ATK_TYPE_TEXT, text_init);
  return type;
}

// Tells a client what changed between two texts: the run between their
// common start and common end went, and another came.
void announce_edit(AtkObject* object, const std::string& before, const std::string& after) {
  // Common prefix in bytes, then backed off any UTF-8 continuation byte (10xxxxxx) so it ends on a
  // character boundary.
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  while (head > 0 && (static_cast<unsigned char>(before[head]) & 0xC0) == 0x80) --head;
  // The common suffix may not overlap the prefix in either string.
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  while (tail > 0 && (static_cast<unsigned char>(before[before.size() - tail]) & 0xC0) == 0x80) --tail;
  // The position counts characters, as the text interface does. Example: "cat" to "cart": head 2,
  // tail 1, nothing gone, "r" inserted at 2.
  const auto position = static_cast<gint>(g_utf8_strlen(before.c_str(), static_cast<gssize>(head)));
  const std::string gone = before.substr(head, before.size() - head - tail);
  const std::string came = after.substr(head, after.size() - head - tail);
  // Removal comes before insertion at the same position, so a replacement reads as a delete then
  // an insert.
  if (!gone.empty()) {
    g_signal_emit_by_name(object, "text-remove", position, static_cast<gint>(length_of(gone)), gone.c_str());
  }
  if (!came.empty()) {
    g_signal_emit_by_name(object, "text-insert", position, static_cast<gint>(length_of(came)), came.c_str());
  }
}

// The bridge subscribes to the toolkit's signals by name ("Atk:AtkObject:
// state-change", "window:activate"); emission hooks deliver them.
struct Listener {
  // Signal id looked up by add_listener.
  guint signal;
  // Emission hook id, needed to remove the hook.
  gulong hook;
};
// Keyed by the ids add_listener hands out.
std::map<guint, Listener>& listeners() {
  static std::map<guint, Listener> all;
  return all;
}

// "window:activate" maps to ATK_TYPE_WINDOW's "activate"; "Atk:AtkObject:state-change" looks up
// the type named by the second part and takes the third as the signal. A fourth part is not read,
// and the hook takes every detail. Returns 0 for an unknown type or signal; the hook keeps a copy
// of event_type, freed by g_free when removed.
guint add_listener(GSignalEmissionHook hook, const gchar* event_type) {
  gchar** parts = g_strsplit(event_type, ":", 4);
  GType type = 0;
  const char* signal = nullptr;
  const guint n = g_strv_length(parts);
  if (n >= 2 && g_strcmp0(parts[0], "window") == 0) {
    type = ATK_TYPE_WINDOW;
    signal = parts[1];
  } else if (n >= 3) {
    type = g_type_from_name(parts[1]);
    signal = parts[2];
  }
  guint id = 0;
  if (type != 0 && signal) {
    // Referencing the class or interface makes its signals exist before the lookup; the reference
    // is dropped right after.
    gpointer ref = G_TYPE_IS_INTERFACE(type) ? g_type_default_interface_ref(type) : g_type_class_ref(type);
    const guint signal_id = g_signal_lookup(signal, type);
    if (signal_id != 0) {
      // Ids start at 1, so 0 stays free to mean failure.
      static guint next = 1;
      id = next++;
      listeners()[id] = {signal_id, g_signal_add_emission_hook(signal_id, 0, hook, g_strdup(event_type), g_free)};
    }
    if (G_TYPE_IS_INTERFACE(type)) {
      g_type_default_interface_unref(ref);
    } else {
      g_type_class_unref(ref);
    }
  }
  g_strfreev(parts);
  return id;
}

// Unknown ids are ignored.
void remove_listener(guint id) {
  auto it = listeners().find(id);
  if (it == listeners().end()) return;
  g_signal_remove_emission_hook(it->second.signal, it->second.hook);
  listeners().erase(it);
}

// Points the ATK utility class's hooks at this bridge, once per process; the AT-SPI bridge finds
// the root and subscribes to events through them.
void install_toolkit() {
  static const bool done = [] {
    atk_object_get_type();
    auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    // Null while no bridge runs.
    util->get_root = []() -> AtkObject* { return current ? ATK_OBJECT(current->root->object) : nullptr; };
    util->get_toolkit_name = []() -> const gchar* { return "Dear ImGui"; };
    util->get_toolkit_version = []() -> const gchar* { return "1.86"; };
    util->add_global_event_listener = add_listener;
    util->remove_global_event_listener = remove_listener;
    return true;
  }();
  (void)done;
}

// Rematch's key; occurrence counts earlier siblings with the same role and label. The label view
// points into a live label and must not outlive it. The defaulted comparison orders keys field by
// field for std::map.
struct Key {
  AtkRole role;
  std::string_view label;
  int occurrence;
  auto operator<=>(const Key&) const = default;
};

}  // namespace

// Copies the watch list under the lock and polls without it, adding stop_fd. Ready is stored with
// release order, paired with pump's exchange. Wake runs with the mutex released, so arm is not
// held up meanwhile.
void Bridge::Impl::watch_loop() {
  std::unique_lock lock(mutex);
  for (;;) {
    armed_changed.wait(lock, [&] { return armed || stopping; });
    if (stopping) return;
    std::vector<GPollFD> fds = watch;
    const int timeout = watch_timeout;
    lock.unlock();
    std::vector<pollfd> polled;
    for (const GPollFD& f : fds) polled.push_back({f.fd, static_cast<short>(f.events), 0});
    polled.push_back({stop_fd.get(), POLLIN, 0});
    // Retried only when a signal interrupts; a timeout or another error still marks ready, so pump
    // dispatches. A timeout of -1 blocks until a descriptor or stop_fd is ready.
    while (::poll(polled.data(), polled.size(), timeout) < 0 && errno == EINTR) {
    }
    lock.lock();
    // Cleared so the next wait blocks until pump arms again.
    armed = false;
    if (stopping) return;
    ready.store(true, std::memory_order_release);
    if (options.wake) {
      lock.unlock();
      options.wake();
      lock.lock();
    }
  }
}

// Prepares the main context for a wait, as its own loop would, and hands
// what it waits on to the helper thread instead of waiting here.
void Bridge::Impl::arm() {
  GMainContext* context = g_main_context_default();
  // Another thread owns the context: skip the wait and mark ready, so the next pump tries again.
  if (!g_main_context_acquire(context)) {
    ready.store(true, std::memory_order_release);
    return;
  }
  gint priority = 0;
  // True when some source is ready before any wait.
  bool due = g_main_context_prepare(context, &priority);
  // Starts with 8 slots; when the query needs more it is grown and asked again. Example: 11 needed
  // with 8 slots: resize to 11, query again, keep 11.
  std::vector<GPollFD> fds(8);
  gint timeout = -1;
  for (;;) {
    const gint n = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
    if (static_cast<std::size_t>(n) <= fds.size()) {
      fds.resize(static_cast<std::size_t>(n));
      break;
    }
    fds.resize(static_cast<std::size_t>(n));
  }
  // Sources due without a descriptor event count too; anything due makes the timeout 0, so the
  // helper wakes at once.
  due = g_main_context_check(context, priority, fds.data(), static_cast<gint>(fds.size())) || due;
  g_main_context_release(context);
  if (due) timeout = 0;
  // Published under the mutex; the helper copies it after waking.
  std::lock_guard lock(mutex);
  watch = std::move(fds);
  watch_timeout = timeout;
  armed = true;
  armed_changed.notify_one();
}

// update(false) builds the tree with no signals, as the client is only now asking for it.
void Bridge::Impl::activate() {
  listening = true;
  update(false);
  // A frame loop that records nothing while nobody listens has a tree from
  // the next frame on; the client hears of it as children added.
  if (options.repaint) options.repaint();
}

// Matches the wanted children with the current ones: an element keeps its
// object across frames when its role, its label and its place among equal
// siblings stay the same. Tells the client what went and what came.
void Bridge::Impl::rematch(Element& element, const std::vector<std::size_t>& wanted,
                           const std::vector<a11y_tree::Node>& nodes, bool notify, std::vector<bool>& added) {
  // Old children are indexed by key. Example: old [Button "OK", Button "OK", Label "x"] and wanted
  // [Button "OK", Label "x"] keep the first OK and the label; the second OK is removed.
  std::vector<std::unique_ptr<Element>> old = std::move(element.children);
  element.children.clear();
  std::map<Key, std::size_t> old_by_key;
  {
    std::map<std::pair<AtkRole, std::string_view>, int> seen;
    for (std::size_t i = 0; i < old.size(); ++i) {
      const int k = seen[{old[i]->role, old[i]->label}]++;
      old_by_key[{old[i]->role, old[i]->label, k}] = i;
    }
  }
  std::map<std::pair<AtkRole, std::string_view>, int> seen;
  std::vector<std::unique_ptr<Element>> next;
  for (std::size_t n = 0; n < wanted.size(); ++n) {
    const a11y_tree::Node& node = nodes[wanted[n]];
    const AtkRole role = atk_role(node.role);
    const int k = seen[{role, node.label}]++;
    auto it = old_by_key.find({role, node.label, k});
    if (it != old_by_key.end() && old[it->second]) {
      next.push_back(std::move(old[it->second]));
    } else {
      next.push_back(std::make_unique<Element>(type_for(role), role, node.label, &element));
      // Marks a new element, so sync gives it its state whole and announces it, rather than
      // diffing.
      added[n] = true;
    }
  }
  // Old keys point into the old elements' labels: drop them before those go.
  old_by_key.clear();
  // Unmatched old elements go from the highest index down, each announced at its old index and
  // marked defunct; reset destroys its subtree too.
  for (std::size_t i = old.size(); i-- > 0;) {
    if (!old[i]) continue;
    if (notify) {
      g_signal_emit_by_name(element.object, "children-changed::remove", static_cast<guint>(i), old[i]->object);
      atk_object_notify_state_change(ATK_OBJECT(old[i]->object), ATK_STATE_DEFUNCT, TRUE);
    }
    old[i].reset();
  }
  // Children now follow the wanted order.
  element.children = std::move(next);
}

// Recursive: the frame's slot is 0, node i's is i + 1. Focus changes are only collected in lost
// and gained; update announces them after the whole tree.
void Bridge::Impl::sync(Element& element, const std::vector<std::vector<std::size_t>>& kids, std::size_t slot,
                        const std::vector<a11y_tree::Node>& nodes, bool notify, std::vector<Element*>& lost,
                        std::vector<Element*>& gained) {
  const std::vector<std::size_t>& wanted = kids[slot];
  // Most frames show what the last one showed: then every object stays.
  bool same = element.children.size() == wanted.size();
  for (std::size_t i = 0; same && i < wanted.size(); ++i) {
    const a11y_tree::Node& node = nodes[wanted[i]];
    same = element.children[i]->role == atk_role(node.role) && element.children[i]->label == node.label;
  }
  std::vector<bool> added(wanted.size(), false);
  if (!same) rematch(element, wanted, nodes, notify, added);
  // Geometry is copied silently; no signal announces a move or resize.
  for (std::size_t i = 0; i < element.children.size(); ++i) {
    Element& child = *element.children[i];
    const a11y_tree::Node& node = nodes[wanted[i]];
    child.x = node.x;
    child.y = node.y;
    child.width = node.width;
    child.height = node.height;
    auto* atk = ATK_OBJECT(child.object);
    // What goes on the bus must be UTF-8; a path may not be.
    std::string text;
    // Only text fields keep text; any other role's text stays empty, so its caret clamps to 0.
    if (child.role == ATK_ROLE_ENTRY) {
      gchar* valid = g_utf8_make_valid(node.text.c_str(), static_cast<gssize>(node.text.size()));
      text = valid;
      g_free(valid);
    }
    // Example: text "abc" with caret 7 gives 3; with -1, 0.
    const int caret = std::clamp(node.caret, 0, static_cast<int>(length_of(text)));
    // A new element takes all its state without state-change signals; the add signal announces it,
    // and a focused one still joins gained.
    if (added[i]) {
      child.enabled = node.enabled;
      child.showing = node.showing;
      child.checked = node.checked;
      child.focused = node.focused;
      child.text = std::move(text);
      child.caret = caret;
      if (notify) g_signal_emit_by_name(element.object, "children-changed::add", static_cast<guint>(i), child.object);
      if (child.focused) gained.push_back(&child);
    } else {
      // An existing element updates each changed field and, when notifying, announces each one.
      if (child.enabled != node.enabled) {
        child.enabled = node.enabled;
        if (notify) {
          atk_object_notify_state_change(atk, ATK_STATE_ENABLED, node.enabled);
          atk_object_notify_state_change(atk, ATK_STATE_SENSITIVE, node.enabled);
        }
      }
      if (child.showing != node.showing) {
        child.showing = node.showing;
        if (notify) atk_object_notify_state_change(atk, ATK_STATE_SHOWING, node.showing);
      }
      if (child.checked != node.checked) {
        child.checked = node.checked;
        // A check box that stops being checkable is reported as unchecked.
        if (notify) atk_object_notify_state_change(atk, ATK_STATE_CHECKED, node.checked.value_or(false));
      }
      if (child.focused != node.focused) {
        child.focused = node.focused;
        (node.focused ? gained : lost).push_back(&child);
      }
      if (child.text != text) {
        // The old text is kept for the diff, since the element's text is replaced.
        const std::string before = std::exchange(child.text, std::move(text));
        if (notify) announce_edit(atk, before, child.text);
      }
      if (child.caret != caret) {
        child.caret = caret;
        if (notify) g_signal_emit_by_name(atk, "text-caret-moved", caret);
      }
    }
    // Descends into this child's own slot.
    sync(child, kids, wanted[i] + 1, nodes, notify, lost, gained);
  }
}

// Brings the published objects in line with the last frame's tree.
void Bridge::Impl::update(bool notify) {
  // Used until a tree is handed over, giving the window no children.
  static const a11y_tree::Tree empty;
  const auto& nodes = (source ? *source : empty).nodes();
  // Slot 0 holds the window's own children; slot i + 1 those of node i.
  std::vector<std::vector<std::size_t>> kids(nodes.size() + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const int parent = nodes[i].parent;
    // A parent must come before its child; a negative, missing or later parent attaches the node
    // to the window, so the recursion cannot loop. Example: parents [-1, 0, 5] give the window
    // nodes 0 and 2, node 0 the node 1.
    const bool valid = parent >= 0 && static_cast<std::size_t>(parent) < i;
    kids[valid ? static_cast<std::size_t>(parent) + 1 : 0].push_back(i);
  }
  std::vector<Element*> lost, gained;
  sync(*frame, kids, 0, nodes, notify, lost, gained);
  // A silent build drops the collected focus changes.
  if (!notify) return;
  // The old focus goes first, so a reader never sees two focused objects.
  for (Element* e : lost) atk_object_notify_state_change(ATK_OBJECT(e->object), ATK_STATE_FOCUSED, FALSE);
  for (Element* e : gained) atk_object_notify_state_change(ATK_OBJECT(e->object), ATK_STATE_FOCUSED, TRUE);
}

// Only start constructs a bridge.
Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The root and frame exist, and current is set, before the AT-SPI bridge starts, since it reaches
// the root through the util hooks.
Result<std::unique_ptr<Bridge>> Bridge::start(const Options& options) {
  if (current) return std::unexpected(Error::local("The accessibility bridge is already running."));
  install_toolkit();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->stop_fd = fd::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->stop_fd) return std::unexpected(Error::local("Accessibility: " + os_error_text(errno)));
  impl->root = std::make_unique<Element>(accessible_type(), ATK_ROLE_APPLICATION, options.app_name, nullptr);
  impl->root->children.push_back(
      std::make_unique<Element>(window_type(), ATK_ROLE_FRAME, options.window_title, impl->root.get()));
  impl->frame = impl->root->children.back().get();
  current = impl.get();
  // On failure current is cleared and the Impl is destroyed before any helper thread exists.
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    current = nullptr;
    return std::unexpected(Error::local("Accessibility: the accessibility bus cannot be reached."));
  }
  // Started last; the raw pointer stays valid because the destructor joins before the Impl goes.
  impl->watcher = std::thread([raw = impl.get()] { raw->watch_loop(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

// Order matters: the flag wakes a waiting helper, the eventfd write wakes a polling one, the join
// comes before ATK teardown, and the frame pointer is cleared before the root that owns the frame.
Bridge::~Bridge() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->armed_changed.notify_one();
  }
  const std::uint64_t one = 1;
  (void)!::write(impl_->stop_fd.get(), &one, sizeof one);
  impl_->watcher.join();
  atk_bridge_adaptor_cleanup();
  impl_->frame = nullptr;
  impl_->root.reset();
  current = nullptr;
}

// Exchange clears ready, so nothing more is dispatched until the helper sees more work after the
// next arm.
void Bridge::pump() {
  if (!impl_->ready.exchange(false, std::memory_order_acq_rel)) return;
  // Bounded, so a flood of requests cannot starve the frame.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // Arms again after dispatching, so the helper watches the new state of the context.
  impl_->arm();
}

// The tree and placement are kept even before a client listens, so activate and extents read the
// latest.
void Bridge::frame_done(const a11y_tree::Tree& tree, Placement placement) {
  impl_->source = &tree;
  impl_->placement = placement;
  Element& frame = *impl_->frame;
  frame.width = placement.width;
  frame.height = placement.height;
  frame.active = placement.active;
  // Before the first question there are no objects below the frame to update.
  if (!impl_->listening) return;
  impl_->update(true);
  // A screen reader follows the active window: say when ours gains or loses the keyboard.
  if (impl_->announced_active != placement.active) {
    impl_->announced_active = placement.active;
    auto* atk = ATK_OBJECT(frame.object);
    atk_object_notify_state_change(atk, ATK_STATE_ACTIVE, placement.active);
    g_signal_emit_by_name(atk, placement.active ? "activate" : "deactivate");
  }
}

bool Bridge::listening() const { return impl_->listening; }

}  // namespace ostrel::window::accessibility
