
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "browser.hpp"
#include "config.hpp"
#include "controller.hpp"
#include "data_dir.hpp"
#include "environment.hpp"
#include "self_update/startup.hpp"
#include "tokens.hpp"
#include "ui/app.hpp"
#include "window.hpp"

namespace {

using ostrel::ui::app::StartupResult;

// Everything before the window; a failure is shown in the window, not here.
StartupResult start_up() {
  auto data = OSTREL_TRY(ostrel::data_dir::application_data_dir());
  // An interrupted self-update is finished or undone first; when the previous
  // bundle comes back, it takes this process's place here.
  if (auto recovered = ostrel::self_update::startup::recover_before_launch(data); !recovered) {
    return std::unexpected(recovered.error());
  }
  auto config = OSTREL_TRY(ostrel::config::compiled());
  return std::make_unique<ostrel::controller::Controller>(
      std::move(config), std::move(data), std::make_shared<ostrel::tokens::KeyringStore>(),
      [](std::string_view url) { ostrel::browser::open_url(url); }, ostrel::settings::Settings{});
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that hangs up must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts.
  ostrel::environment::capture(argc, argv);

  StartupResult startup = start_up();

  auto ran = ostrel::window::run(ostrel::ui::app::window_options(),
                                 [&startup] { return ostrel::ui::app::create_app(std::move(startup)); });
  if (!ran) {
    std::cerr << "Error: " << ran.error() << '\n';
    std::cerr.flush();
    std::_Exit(1);
  }
  // Jobs still running hold the controller; they are not waited for.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
