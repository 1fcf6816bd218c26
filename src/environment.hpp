#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::environment {

// What the program reads from its environment and command line. Captured
// once at start, before any thread exists: reading the environment while
// another thread changes it is undefined.
struct Snapshot {
  std::optional<std::string> home;          // HOME
  std::optional<std::string> manager_home;  // OSTREL_MANAGER_HOME, also when empty
  std::optional<std::string> update_ready;  // OSTREL_MANAGER_UPDATE_READY
  std::vector<std::string> arguments;       // all but the program name
  // The working folder at start, against which a relative start path is
  // read; none when it could not be read (then `working_folder_error`).
  std::optional<std::string> working_folder;
  int working_folder_error = 0;
};

inline constexpr const char* kUpdateReadyVariable = "OSTREL_MANAGER_UPDATE_READY";

// Reads the snapshot and removes OSTREL_MANAGER_UPDATE_READY from the
// environment, so no child inherits it. Call only while single-threaded.
void capture(int argc, char** argv);

const Snapshot& current();

// The captured handshake token until it is taken: the first take returns it,
// every later call sees none. Captured anew by capture().
std::optional<std::string> pending_update_ready();
std::optional<std::string> take_update_ready();

// The process environment as captured, "NAME=value" entries, without
// OSTREL_MANAGER_UPDATE_READY: what a started or restored copy inherits.
std::vector<std::string> inherited();

// One variable of that copy.
std::optional<std::string> inherited_value(std::string_view name);

// The home folder: HOME when set and not empty, else the user database.
std::optional<std::string> home_folder();

}  // namespace ostrel::environment
