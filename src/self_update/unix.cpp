/*
 * Starts the newly installed copy as a child process and confirms it opened before committing the
 * replacement. The child gets a token in its environment. A detached reader thread scans the
 * child's standard output for the matching ready line and sets a shared atomic flag. `restart`
 * polls that flag and the child's status every 100 ms until the deadline. Only a copy that
 * signalled ready and still runs moves into the caller's slot; the record is then rewritten as
 * committed, and recovery tidies up.
 */
#include "self_update/unix.hpp"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codes.hpp"
#include "environment.hpp"
#include "platform/clock.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"
#include "self_update.hpp"

namespace ostrel::self_update::unix {
namespace {

using Clock = std::chrono::steady_clock;

// A start failure as the system's text alone, without what the starter says it was doing.
Error io_text_of(const Error& start_failure) {
  // With an OS error code, a fresh error built from just that code and call drops the starter's
  // own wording; otherwise the same text is kept, only marked Local.
  if (start_failure.os_error != 0) return Error::os(start_failure.os_error, start_failure.call);
  return start_failure.relabel(ErrorKind::Local);
}

}  // namespace

Result<std::optional<process::Exit>> Replacement::try_wait() {
  // Once reaped, the cached status answers every later call and the child is not polled again.
  if (status_) return status_;
  auto polled = child_.try_wait();
  // Only a successful poll that found an exit fills the cache and moves the state to Exited; a
  // failure or "still running" passes through unchanged.
  if (polled && *polled) {
    status_ = **polled;
    state_ = State::Exited;
  }
  return polled;
}

void Replacement::release() {
  state_ = State::Released;
  child_.release();
}

void ready_reader(fd::UniqueFd output, std::string token, std::shared_ptr<ReadySignal> sender) {
  try {
    // With token "42" the expected line is 23 characters, so `longest` is 24, which allows one
    // trailing "\r".
    const std::string expected = "OSTREL_MANAGER_READY:" + token;
    // A longer line, "\r" counted, cannot be the ready line: it is skipped, not kept.
    const std::size_t longest = expected.size() + 1;
    std::string line;
    bool overlong = false;
    int examined = 0;
    // False once reading should end.
    auto examine = [&]() {
      // The flag is reset for the next line whether or not this one was skipped, and a skipped
      // line still counts toward the limit.
      const bool skipped = overlong;
      overlong = false;
      if (!skipped) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is not UTF-8 ends the reading altogether; it is not merely skipped.
        if (!unicode::is_utf8(line)) return false;
        if (line == expected) {
          sender->ready.store(true, std::memory_order_release);
          return false;  // the pipe closes with `output`
        }
      }
      line.clear();
      // With the limit at 128, examining the 128th line returns false and the reader ends.
      return ++examined < kReadyLineLimit;
    };
    std::vector<char> buffer(8192);
    for (;;) {
      auto got = fsops::read_some(output.get(), buffer.data(), buffer.size());
      // A read failure ends the thread silently; the waiting side never sees the flag set.
      if (!got) return;
      if (*got == 0) {
        if (!line.empty() || overlong) (void)examine();  // a last line without its line feed
        return;
      }
      std::string_view rest(buffer.data(), *got);
      while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto piece = rest.substr(0, newline);
        // Once a line is overlong, its remaining pieces are dropped until its line feed, so `line`
        // never grows more than one buffer past `longest`.
        if (!overlong) {
          line.append(piece);
          if (line.size() > longest) {
            overlong = true;
            line.clear();
          }
        }
        // With no line feed left in this chunk, the partial line carries over into the next read.
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
        if (!examine()) return;
      }
    }
  } catch (...) {
    // Out of memory: the waiting side sees no ready line.
  }
}

Result<void> restart(const transaction::ReplacementRecord& replacement, const std::filesystem::path& executable,
                     std::optional<Replacement>& slot, std::chrono::milliseconds deadline) {
  const std::string token = std::to_string(clock::unix_ms());
  auto env = environment::inherited();
  env.push_back(std::string(environment::kUpdateReadyVariable) + "=" + token);
  process::Command command{executable, {}, std::move(env), true};
  command.inherit_stdin_stderr = true;
  auto started = process::spawn(command);
  if (!started) return std::unexpected(io_text_of(started.error()));
  // Wrapping the child at once means every early return below drops it, which kills and reaps it.
  Replacement child_copy(std::move(*started));

  fd::UniqueFd output = child_copy.take_output();
  if (!output) return std::unexpected(Error::local(kMissingPipe));  // dropping the copy kills and reaps it
  auto signal = std::make_shared<ReadySignal>();
  try {
    // The thread owns the descriptor and shares the signal, so the flag outlives this call even if
    // the reader is still running.
    std::thread(ready_reader, std::move(output), token, signal).detach();
  } catch (const std::system_error&) {
    return std::unexpected(Error::local(kDidNotOpen));  // nothing could ever confirm it
  }

  const auto until = Clock::now() + deadline;
  for (;;) {
    if (Clock::now() >= until) return std::unexpected(Error::local(kDidNotOpen));
    // The flag is loaded before polling. A child that printed its line and then exited in between
    // is caught by the poll and still counts as a failure.
    const bool ready = signal->ready.load(std::memory_order_acquire);
    auto polled = child_copy.try_wait();
    if (ready) {
      if (!polled) return std::unexpected(polled.error());
      if (*polled) return std::unexpected(Error::local(kDidNotOpen));
      break;
    }
    // Not ready: a failed poll or an exit both mean it can never confirm.
    if (!polled || *polled) return std::unexpected(Error::local(kDidNotOpen));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The confirmed copy goes to the slot before the commit write, so it is kept even if that write
  // fails.
  slot = std::move(child_copy);
  transaction::ReplacementRecord committed = replacement;
  committed.record["committed"] = true;
  auto written = transaction::write_replacement_record(committed);
  if (written) {
    // Only tidying: the old bundle and the record go; what is left, the next start finishes.
    (void)transaction::recover_replacement(committed.update_folder);
    return {};
  }
  // A failed write may still have replaced the file, so the record on disk decides. A match with
  // the committed record is success. An unreadable or unparsable file leaves the outcome
  // indeterminate. Any other content returns the write error.
  auto text = fsops::read_file(committed.update_folder / transaction::kRecordName);
  if (!text) return fail(ErrorKind::Local, kIndeterminate, codes::kManagerUpdateIndeterminate);
  auto on_disk = json::parse(*text);
  if (!on_disk) return fail(ErrorKind::Local, kIndeterminate, codes::kManagerUpdateIndeterminate);
  if (*on_disk == committed.record) return {};
  return std::unexpected(written.error());
}

}  // namespace ostrel::self_update::unix
