#include "self_update/unix.hpp"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "environment.hpp"
#include "platform/fsops.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"
#include "self_update.hpp"

namespace ostrel::self_update::unix {
namespace {

using Clock = std::chrono::steady_clock;

std::string token_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

// A start failure as the system's text alone, without what the starter says it was doing.
Error io_text_of(const Error& start_failure, const std::filesystem::path& executable) {
  std::string text = start_failure.message;
  for (const std::string& doing : {"cannot start " + executable.string() + ": ", std::string("cannot make a pipe: ")}) {
    if (text.starts_with(doing)) text.erase(0, doing.size());
  }
  return Error::local(std::move(text));
}

}  // namespace

Result<std::optional<process::Exit>> Replacement::try_wait() {
  if (status_) return status_;
  auto polled = child_.try_wait();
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

void ready_reader(UniqueFd output, std::string token, std::shared_ptr<ReadySignal> sender) {
  try {
    const std::string expected = "OSTREL_MANAGER_READY:" + token;
    // A longer line, "\r" counted, cannot be the ready line: it is skipped, not kept.
    const std::size_t longest = expected.size() + 1;
    std::string line;
    bool overlong = false;
    int examined = 0;
    // False once reading should end.
    auto examine = [&]() {
      const bool skipped = overlong;
      overlong = false;
      if (!skipped) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!unicode::is_utf8(line)) return false;
        if (line == expected) {
          sender->ready.store(true, std::memory_order_release);
          return false;  // the pipe closes with `output`
        }
      }
      line.clear();
      return ++examined < kReadyLineLimit;
    };
    std::vector<char> buffer(8192);
    for (;;) {
      auto got = fsops::read_some(output.get(), buffer.data(), buffer.size());
      if (!got) return;
      if (*got == 0) {
        if (!line.empty() || overlong) (void)examine();  // a last line without its line feed
        return;
      }
      std::string_view rest(buffer.data(), *got);
      while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto piece = rest.substr(0, newline);
        if (!overlong) {
          line.append(piece);
          if (line.size() > longest) {
            overlong = true;
            line.clear();
          }
        }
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
  const std::string token = token_now();
  auto env = environment::inherited();
  env.push_back(std::string(environment::kUpdateReadyVariable) + "=" + token);
  process::Command command{executable, {}, std::move(env), true};
  command.inherit_stdin_stderr = true;
  auto started = process::spawn(command);
  if (!started) return std::unexpected(io_text_of(started.error(), executable));
  Replacement child_copy(std::move(*started));

  UniqueFd output = child_copy.take_output();
  if (!output) return std::unexpected(Error::local(kMissingPipe));  // dropping the copy kills and reaps it
  auto signal = std::make_shared<ReadySignal>();
  try {
    std::thread(ready_reader, std::move(output), token, signal).detach();
  } catch (const std::system_error&) {
    return std::unexpected(Error::local(kDidNotOpen));  // nothing could ever confirm it
  }

  const auto until = Clock::now() + deadline;
  for (;;) {
    if (Clock::now() >= until) return std::unexpected(Error::local(kDidNotOpen));
    const bool ready = signal->ready.load(std::memory_order_acquire);
    auto polled = child_copy.try_wait();
    if (ready) {
      if (!polled) return std::unexpected(polled.error());
      if (*polled) return std::unexpected(Error::local(kDidNotOpen));
      break;
    }
    if (!polled || *polled) return std::unexpected(Error::local(kDidNotOpen));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  slot = std::move(child_copy);
  transaction::ReplacementRecord committed = replacement;
  committed.record["committed"] = true;
  auto written = transaction::write_replacement_record(committed);
  if (written) {
    // Only tidying: the old bundle and the record go; what is left, the next start finishes.
    (void)transaction::recover_replacement(committed.update_folder);
    return {};
  }
  auto text = fsops::read_file(committed.update_folder / transaction::kRecordName);
  if (!text) return fail(ErrorKind::Local, kIndeterminate, kIndeterminateCode);
  auto on_disk = json::parse(*text);
  if (!on_disk) return fail(ErrorKind::Local, kIndeterminate, kIndeterminateCode);
  if (*on_disk == committed.record) return {};
  return std::unexpected(written.error());
}

}  // namespace ostrel::self_update::unix
