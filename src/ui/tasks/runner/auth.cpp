/*
 * Bodies of the account jobs, each reporting through events sent by the runner. Browser sign-in
 * gives the controller a prompt that logs and forwards the device code, and a wait that stops once
 * the user cancels. Password sign-in logs in with the configured website and client id, then
 * stores the session. Either kind of success sends SignedIn and then refreshes, and failures from
 * then on go through report_failure.
 */
#include "ui/tasks/runner/auth.hpp"

#include "controller.hpp"
#include "password_login.hpp"

namespace ostrel::ui::tasks::runner::auth {

namespace {

using events::LogLevel;
using events::TaskEvent;

}  // namespace

void browser_sign_in(const Runner& runner, const events::CancelFlag& cancel) {
  const controller::DeviceCodePrompt prompt = [&runner](const device_flow::DeviceCode& code) {
    runner.send(
        TaskEvent::Log{"Check that the browser shows code " + code.user_code + ", then approve.", LogLevel::Info});
    runner.send(TaskEvent::DeviceCode{code});
  };
  // The wait returns false after a cancel, which is how sign_in learns that the user gave up.
  const loopback_flow::CancellableWait wait = [&runner, cancel](std::chrono::milliseconds duration) {
    return runner.cancellable_sleep(cancel, duration);
  };
  if (auto signed_in = runner.controller().sign_in(prompt, wait); !signed_in) {
    runner.report_failure(signed_in.error());
    return;
  }
  // SignedIn is sent before the refresh, so the window hears of the sign-in whatever the refresh
  // then reports.
  runner.send(TaskEvent::SignedIn{});
  if (auto refreshed = runner.refresh(); !refreshed) runner.report_failure(refreshed.error());
}

void password_sign_in(const Runner& runner, const std::string& username, const std::string& password,
                      const std::string& one_time_code) {
  const config::ManagerConfig& config = runner.controller().config();
  auto issued = password_login::login(config.website, config.client_id, username, password, one_time_code);
  if (!issued) {
    // The login form shows it; nothing is logged and nobody is signed out.
    runner.send(TaskEvent::SignInFailed{issued.error().code, issued.error().message});
    return;
  }
  if (auto stored = runner.controller().store_session(*issued); !stored) {
    runner.report_failure(stored.error());
    return;
  }
  runner.send(TaskEvent::SignedIn{});
  if (auto refreshed = runner.refresh(); !refreshed) runner.report_failure(refreshed.error());
}

void sign_out(const Runner& runner) {
  const std::optional<std::string> trouble = runner.controller().sign_out();
  // The local sign-in is gone either way.
  runner.send(TaskEvent::Session{false});
  if (trouble) {
    runner.send(TaskEvent::Log{*trouble, LogLevel::Error});
  } else {
    runner.send(TaskEvent::Log{"Signed out.", LogLevel::Info});
  }
}

}  // namespace ostrel::ui::tasks::runner::auth
