// An input method on the session bus, for the window's tests: it speaks the
// fcitx 5 D-Bus interface SDL talks to (SDL_IM_MODULE=fcitx), hands every
// key back unhandled, and on SIGUSR1 commits its text without any key, as a
// candidate picked with the mouse or an on-screen keyboard does. Where the
// application says its text field is, it shows a candidate window of its
// own, as a real input method would.
//
//   ime_stand_in LOG TEXT
//
// LOG gets a line for each call ("ready" once the name is owned, "FocusIn",
// "cursor X Y W H", "commit"). It ends on SIGTERM.
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr char kService[] = "org.freedesktop.portal.Fcitx";
constexpr char kMethodPath[] = "/org/freedesktop/portal/inputmethod";
// The only input context handed out: every CreateInputContext gets this path, and CommitString is
// emitted from it.
constexpr char kContextPath[] = "/org/freedesktop/portal/inputcontext/1";
constexpr char kContextInterface[] = "org.fcitx.Fcitx.InputContext1";

// Parsed in on_bus, which registers interfaces[0] at kMethodPath and interfaces[1] at
// kContextPath, so the order of the two interfaces here matters.
constexpr char kIntrospection[] = R"(<node>
  <interface name='org.fcitx.Fcitx.InputMethod1'>
    <method name='CreateInputContext'>
      <arg type='a(ss)' direction='in'/><arg type='o' direction='out'/><arg type='ay' direction='out'/>
    </method>
  </interface>
  <interface name='org.fcitx.Fcitx.InputContext1'>
    <method name='FocusIn'/><method name='FocusOut'/><method name='Reset'/><method name='CloseIC'/>
    <method name='DestroyIC'/>
    <method name='SetCapability'><arg type='t' direction='in'/></method>
    <method name='SetCursorRect'>
      <arg type='i' direction='in'/><arg type='i' direction='in'/><arg type='i' direction='in'/>
      <arg type='i' direction='in'/>
    </method>
    <method name='ProcessKeyEvent'>
      <arg type='u' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='in'/>
      <arg type='b' direction='in'/><arg type='u' direction='in'/><arg type='b' direction='out'/>
    </method>
    <signal name='CommitString'><arg type='s'/></signal>
  </interface>
</node>)";

// Global state for the GLib and X callbacks, all of which are registered with no user data.
struct StandIn {
  FILE* log = nullptr;
  std::string text;
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  Display* display = nullptr;
  Window candidates = 0;
  GC gc = nullptr;
};

StandIn g;

void note(const std::string& line) {
  std::fprintf(g.log, "%s\n", line.c_str());
  std::fflush(g.log);
}

// Redrawn from scratch each time, since the window's contents are not kept; two candidates are
// shown, the second with an s appended, and nothing happens before the window exists.
void draw_candidates() {
  if (!g.display || !g.candidates) return;
  XClearWindow(g.display, g.candidates);
  const std::string line = "1. " + g.text + "   2. " + g.text + "s";
  XDrawString(g.display, g.candidates, g.gc, 8, 18, line.data(), static_cast<int>(line.size()));
  XFlush(g.display);
}

// Beside the field, below its caret, as input methods place their lists.
void show_candidates(int x, int y, int height) {
  if (!g.display) return;
  // Created on the first cursor rectangle; override_redirect keeps the window manager from placing
  // or decorating it, and ExposureMask lets on_x redraw it when uncovered.
  if (!g.candidates) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFFFFE8;
    attributes.border_pixel = 0x505050;
    attributes.event_mask = ExposureMask;
    g.candidates =
        XCreateWindow(g.display, DefaultRootWindow(g.display), 0, 0, 200, 26, 1, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    g.gc = XCreateGC(g.display, g.candidates, 0, nullptr);
    XSetForeground(g.display, g.gc, 0x101010);
    XMapRaised(g.display, g.candidates);
  }
  // Example: a rectangle at y 300 with height 20 puts the window's top at 322.
  XMoveWindow(g.display, g.candidates, x, y + height + 2);
  XRaiseWindow(g.display, g.candidates);
  draw_candidates();
}

// Drains every event Xlib holds, since some may already sit in its buffer without the socket
// becoming readable again.
gboolean on_x(int, GIOCondition, gpointer) {
  while (XPending(g.display) > 0) {
    XEvent event;
    XNextEvent(g.display, &event);
    if (event.type == Expose) draw_candidates();
  }
  return G_SOURCE_CONTINUE;
}

// One handler serves both objects and dispatches on the method name alone; every call not handled
// below is logged by name and answered with an empty reply.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "CreateInputContext") {
    note("CreateInputContext");
    GVariantBuilder uuid;
    g_variant_builder_init(&uuid, G_VARIANT_TYPE("ay"));
    // The uuid is an empty byte array; the builder is consumed by g_variant_new.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oay)", kContextPath, &uuid));
    return;
  }
  if (name == "SetCursorRect") {
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(params, "(iiii)", &x, &y, &w, &h);
    note("cursor " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
    show_candidates(x, y, h);
  } else if (name == "ProcessKeyEvent") {
    // Always false: every key goes back to the application unhandled, and the call is not logged.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  } else {
    note(name);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Broadcast with no destination, then flushed before the commit line is written, so a test that
// sees the line knows the signal has left. Returning CONTINUE keeps the handler for later
// SIGUSR1s; before the bus is up nothing is sent or logged.
gboolean on_commit(gpointer) {
  if (g.bus) {
    g_dbus_connection_emit_signal(g.bus, nullptr, kContextPath, kContextInterface, "CommitString",
                                  g_variant_new("(s)", g.text.c_str()), nullptr);
    g_dbus_connection_flush_sync(g.bus, nullptr, nullptr);
    note("commit");
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_end(gpointer) {
  g_main_loop_quit(g.loop);
  return G_SOURCE_REMOVE;
}

// Called once the connection is up, before the name is acquired, so both objects are registered by
// the time ready is logged.
void on_bus(GDBusConnection* bus, const char*, gpointer) {
  g.bus = bus;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kMethodPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(bus, kContextPath, info->interfaces[1], &vtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) { note("ready"); }

// Also reached when the name cannot be owned at all; the loop ends and main returns 0.
void on_name_lost(GDBusConnection*, const char*, gpointer) {
  note("name lost");
  g_main_loop_quit(g.loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ime_stand_in LOG TEXT\n");
    return 2;
  }
  // The e in the mode is glibc's close-on-exec flag.
  g.log = std::fopen(argv[1], "we");
  if (!g.log) return 1;
  g.text = argv[2];
  g.loop = g_main_loop_new(nullptr, FALSE);
  // Without an X display the bus side still works, only with no candidate window.
  g.display = XOpenDisplay(nullptr);
  if (g.display) g_unix_fd_add(ConnectionNumber(g.display), G_IO_IN, on_x, nullptr);
  // Signals arrive through the main loop, so on_commit and on_end run between D-Bus callbacks, not
  // inside them.
  g_unix_signal_add(SIGUSR1, on_commit, nullptr);
  g_unix_signal_add(SIGTERM, on_end, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, kService, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_name_lost, nullptr,
                 nullptr);
  g_main_loop_run(g.loop);
  if (g.display) XCloseDisplay(g.display);
  return 0;
}
