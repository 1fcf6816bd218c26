/*
 * Turns task events into one-line strings so that tests can compare what a runner sent as plain
 * text. drain reads until the receiver is empty; drain_until_end waits for a finishing or poll
 * event or for its time limit. run_inline is a job launcher that runs the job synchronously on the
 * caller's thread and reports success.
 */
#include "support/task_events.hpp"

#include <thread>
#include <variant>

namespace ostrel::testing {

namespace {

using ui::events::LogLevel;
using ui::events::TaskEvent;

// Merges the lambdas below into one visitor, so std::visit calls the overload that matches the
// event's alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Success:
      return "success";
    case LogLevel::Error:
      return "error";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

}  // namespace

std::string describe(const TaskEvent& event) {
  using E = TaskEvent;
  return std::visit(
      Overloaded{
          [](const E::Exit&) -> std::string { return "Exit"; },
          [](const E::Session& e) -> std::string { return e.signed_in ? "Session(true)" : "Session(false)"; },
          [](const E::Log& e) -> std::string {
            return std::string("Log(") + level_name(e.level) + ": " + e.text + ")";
          },
          [](const E::DeviceCode& e) -> std::string { return "DeviceCode(" + e.code.user_code + ")"; },
          [](const E::SignedIn&) -> std::string { return "SignedIn"; },
          [](const E::SignInFailed& e) -> std::string { return "SignInFailed(" + e.code + ": " + e.message + ")"; },
          [](const E::Catalogue& e) -> std::string {
            return "Catalogue(" + std::to_string(e.manifest.releases.size()) + " releases, " +
                   std::to_string(e.records.size()) + " records)";
          },
          [](const E::Polled& e) -> std::string {
            // A poll shows either its release count or the error's code and message, then the
            // generation, e.g. Polled(3 releases, 2).
            const std::string what = e.result ? std::to_string(e.result->releases.size()) + " releases"
                                              : e.result.error().code + ": " + e.result.error().message;
            return "Polled(" + what + ", " + std::to_string(e.generation) + ")";
          },
          [](const E::Installed& e) -> std::string { return "Installed(" + std::to_string(e.records.size()) + ")"; },
          [](const E::Existing& e) -> std::string {
            return "Existing(" + e.result.entry.key + " " + e.result.release.version + ", " +
                   std::to_string(e.result.candidates.size()) + " found, " + std::to_string(e.generation) + ")";
          },
          [](const E::Daws& e) -> std::string { return "Daws(" + std::to_string(e.daws.size()) + ")"; },
          [](const E::InUse& e) -> std::string {
            return e.hold ? "InUse(" + e.hold->title + ": " + e.hold->reason + ")" : "InUse(none)";
          },
          [](const E::ProgressUpdate& e) -> std::string {
            // A missing total prints as ?, so done 5 with no total gives Progress(5/?).
            return "Progress(" + std::to_string(e.progress.done) + "/" +
                   (e.progress.total ? std::to_string(*e.progress.total) : "?") + ")";
          },
          [](const E::Finished& e) -> std::string {
            // The kind prints as its underlying integer, so these strings change if the
            // enumeration's order does.
            return "Finished(" + std::to_string(static_cast<int>(e.kind)) + ")";
          },
      },
      event.value);
}

std::vector<std::string> drain(ui::tasks::runner::Receiver& events) {
  std::vector<std::string> seen;
  while (auto event = events.try_receive()) seen.push_back(describe(*event));
  return seen;
}

std::vector<std::string> drain_until_end(ui::tasks::runner::Receiver& events, std::chrono::milliseconds limit) {
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 2 ms; on timeout it returns whatever arrived, without failing.
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = events.try_receive();
    if (!event) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    seen.push_back(describe(*event));
    // Finished and Polled end a job, so reading stops after the first of them, leaving later
    // events queued.
    if (std::holds_alternative<TaskEvent::Finished>(event->value) ||
        std::holds_alternative<TaskEvent::Polled>(event->value)) {
      break;
    }
  }
  return seen;
}

std::expected<void, std::string> run_inline(std::function<void()> body) {
  body();
  return {};
}

}  // namespace ostrel::testing
