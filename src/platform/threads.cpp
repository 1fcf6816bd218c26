/*
 * Starts pthreads with the program's fixed stack size, detached or joinable. create moves the body
 * to the heap and passes its pointer to run, which takes ownership and destroys it after the body
 * returns. Joined keeps whether a join is still owed, so moves hand that duty on and dropping
 * joins at most once.
 */
#include "platform/threads.hpp"

#include <memory>
#include <utility>

namespace ostrel::threads {
namespace {

void* run(void* raw) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

Result<pthread_t> create(std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return os_failure(err, "pthread_attr_init");
  int err = ::pthread_attr_setstacksize(&attr, kStackBytes);
  if (err == 0 && detached) err = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  if (err == 0) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    err = ::pthread_create(&thread, &attr, run, owned.get());
    // The thread owns the body once it runs.
    if (err == 0) (void)owned.release();
  }
  ::pthread_attr_destroy(&attr);
  // When any step fails the body never runs and is destroyed on return.
  if (err != 0) return os_failure(err, "pthread_create");
  return thread;
}

}  // namespace

Result<void> start_detached(std::function<void()> body) {
  OSTREL_TRY(create(std::move(body), true));
  return {};
}

Result<Joined> Joined::start(std::function<void()> body) {
  Joined joined;
  joined.thread_ = OSTREL_TRY(create(std::move(body), false));
  joined.running_ = true;
  return joined;
}

Joined::Joined(Joined&& other) noexcept : thread_(other.thread_), running_(std::exchange(other.running_, false)) {}

Joined& Joined::operator=(Joined&& other) noexcept {
  if (this != &other) {
    // The thread this object already holds is joined before it takes over the other's, so no
    // running thread is left without an owner.
    join();
    thread_ = other.thread_;
    running_ = std::exchange(other.running_, false);
  }
  return *this;
}

void Joined::join() {
  if (running_) ::pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace ostrel::threads
