#include "ui/app.hpp"

#include <imgui_internal.h>

#include <string>
#include <utility>

#include "platform/threads.hpp"
#include "self_update.hpp"
#include "settings.hpp"
#include "ui/felt.hpp"
#include "ui/fonts.hpp"
#include "ui/panels/confirm.hpp"
#include "ui/panels/existing.hpp"
#include "ui/panels/list.hpp"
#include "ui/panels/login.hpp"
#include "ui/panels/settings.hpp"
#include "ui/panels/versions.hpp"
#include "ui/tasks/channel.hpp"
#include "ui/tasks/dispatch.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/feedback.hpp"
#include "ui/widgets/image.hpp"
#include "ui/widgets/kit.hpp"
#include "ui/widgets/logo.hpp"
#include "ui/widgets/strokes.hpp"
#include "ui/widgets/surfaces.hpp"
#include "ui/widgets/titlebar.hpp"
#include "window/resources.hpp"
#include "window/svg_library.hpp"

namespace ostrel::ui::app {
namespace {

// The toolkit context the window's preparations themed (fonts and style);
// taken by the application made next, which then need not do it again.
ImGuiContext* g_themed = nullptr;

using events::Action;
using widgets::buttons::button_sized;
using widgets::buttons::ButtonKind;
namespace kit = widgets::kit;

constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                    ImGuiWindowFlags_NoBackground;

// A borderless panel over part of the window, its content drawn by `content`.
template <class F>
void panel(const char* name, ImVec2 min, ImVec2 size, float margin, F&& content) {
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin(name, nullptr, kPanel);
  ImGui::PopStyleVar(3);
  content();
  ImGui::End();
}

}  // namespace

void launch_blocked_frame(std::string_view error) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 outer = widgets::strokes::snap(ImGui::GetCursorScreenPos());
  const float width = ImGui::GetContentRegionAvail().x;
  painter->ChannelsSplit(2);
  painter->ChannelsSetCurrent(1);
  constexpr float kMargin = 16;
  ImGui::SetCursorScreenPos(ImVec2(outer.x + kMargin, outer.y + kMargin));
  ImGui::BeginGroup();
  const float inner = width - 2 * kMargin;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  theme::heading(kLaunchBlocked);
  kit::record(kit::Role::Heading, kLaunchBlocked, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::PushFont(theme::font(theme::TextStyle::Body));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::subtext);
  fonts::need(error);
  ImGui::TextUnformatted(error.data(), error.data() + error.size());
  kit::record(kit::Role::Label, error, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::TextUnformatted(kNothingToRetry.data(), kNothingToRetry.data() + kNothingToRetry.size());
  kit::record(kit::Role::Label, kNothingToRetry, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(inner, 0));
  ImGui::EndGroup();
  const ImVec2 end = widgets::strokes::snap(ImVec2(outer.x + width, ImGui::GetItemRectMax().y + kMargin));
  painter->ChannelsSetCurrent(0);
  // The card with its border on its own edge pixels, then the red frame on
  // the two whole pixels around it: neither covers the other.
  painter->AddRectFilled(outer, end, palette::surface, 8);
  widgets::strokes::inside(painter, outer, end, palette::border, 8, 1.0f);
  widgets::strokes::inside(painter, ImVec2(outer.x - 2, outer.y - 2), ImVec2(end.x + 2, end.y + 2), palette::danger, 10,
                           2.0f);
  painter->ChannelsMerge();
  ImGui::SetCursorScreenPos(outer);
  ImGui::Dummy(ImVec2(width, end.y - outer.y));
}

ManagerApp::ManagerApp(state::State state, tasks::runner::Receiver receiver)
    : state_(std::move(state)), receiver_(std::move(receiver)) {}

ManagerApp::~ManagerApp() { widgets::image::clear(); }

std::unique_ptr<ManagerApp> ManagerApp::create(StartupResult startup) {
  if (startup) {
    if (auto recovered = (*startup)->recover_startup(); !recovered) startup = std::unexpected(recovered.error());
  }
  // Glyphs are rasterised at the screen's pixel density, then drawn at points;
  // an atlas prepared at another density is built again before the first frame.
  // (A context made where a themed one was, after a window that never
  // opened, has no fonts yet.)
  fonts::set_pixel_scale(window::pixel_scale());
  const bool themed = std::exchange(g_themed, nullptr) == ImGui::GetCurrentContext();
  if (!themed || ImGui::GetIO().Fonts->Fonts.empty()) theme::apply();
  window::Texture felt = felt::install();
  // The SVG library loads beside the graphics set-up that follows, which
  // loads no library: the first frame's logos then need not wait for it.
  // Loaded any earlier, it would wait for the graphics driver's loading and
  // hold that up in turn. Without a thread the first frame loads it.
  if (window::has_graphics()) {
    (void)threads::start_detached([] {
      try {
        (void)window::svg_library::get();
      } catch (...) {
      }
    });
  }
  auto [sender, receiver] = tasks::channel::make<events::TaskEvent>();
  receiver.set_wake(window::waker());
  if (!startup) {
    std::unique_ptr<ManagerApp> app(new ManagerApp(state::State(startup.error().message), std::move(receiver)));
    app->felt_ = std::move(felt);
    return app;  // the sender goes here: no event can ever arrive
  }
  std::shared_ptr<controller::Controller> controller(std::move(*startup));
  state::State state;
  if (auto saved = settings::load_saved(controller->data_dir())) controller->replace_settings(std::move(*saved));
  state.settings = controller->settings();
  state.sync_texts();
  std::unique_ptr<ManagerApp> app(new ManagerApp(std::move(state), std::move(receiver)));
  app->felt_ = std::move(felt);
  app->runner_.emplace(std::move(sender), std::move(controller));
  app->state_.busy = state::busy_code(events::TaskKind::Session);  // the start-up job runs from the first frame
  app->runner_->session();
  return app;
}

void ManagerApp::draw() {
  kit::begin_frame(window::accessibility_wanted());
  if (!state_.startup_error) self_update::acknowledge_startup();

  while (auto event = receiver_.try_receive()) {
    if (std::holds_alternative<events::TaskEvent::Exit>(event->value)) {
      if (runner_) window::close();
      continue;
    }
    state_.apply(std::move(*event));
  }

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 min = viewport->Pos, size = viewport->Size;
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImDrawList* background = ImGui::GetBackgroundDrawList();
  background->AddRectFilled(min, max, palette::ink);
  felt::paint(background, min, max);

  std::vector<Action> actions;
  const bool checking = state_.busy == state::busy_code(events::TaskKind::Session) ||
                        state_.busy == state::busy_code(events::TaskKind::Check);
  const widgets::titlebar::TitleBarInputs inputs{state_.logo_variant, !state_.startup_error && state_.signed_in,
                                                 checking};
  panel("##titlebar", min, ImVec2(size.x, kTitleBarHeight), 0, [&] { widgets::titlebar::show(inputs, actions); });

  const ImVec2 main_min(min.x, min.y + kTitleBarHeight), main_size(size.x, size.y - kTitleBarHeight);
  if (state_.startup_error) {
    panel("##main", main_min, main_size, 24, [&] { launch_blocked_frame(*state_.startup_error); });
  } else if (state_.signed_in) {
    panel("##main", main_min, main_size, 24, [&] {
      auto shown = panels::list::show(state_);
      actions.insert(actions.end(), std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
    });
  } else {
    panel("##main", main_min, main_size, 0, [&] {
      auto shown = panels::login::show(state_);
      actions.insert(actions.end(), std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
    });
  }

  const auto append = [&](std::vector<Action> more) {
    for (auto& action : more) actions.push_back(std::move(action));
  };
  if (state_.pending) {
    append(panels::confirm::show(*state_.pending));
  } else if (state_.in_use) {
    append(panels::confirm::blocked(state_.in_use->title, state_.in_use->reason));
  } else if (state_.existing) {
    append(panels::existing::show(*state_.existing, state_.busy == state::kIdle));
  } else if (state_.signed_in && state_.versions_key) {
    append(panels::versions::show(state_));
  } else if (state_.signed_in && state_.settings_open) {
    append(panels::settings::show(state_));
  }

  dispatch_all(std::move(actions));

  if (state_.session_expired && state_.busy == state::kIdle) dispatch_all({Action::SignOut{}});

  const bool poll_allowed = state_.signed_in && !state_.session_expired && !state_.poll_in_flight &&
                            !state_.startup_error && state_.busy == state::kIdle && !state_.pending && !state_.in_use &&
                            !state_.versions_key && !state_.existing && !state_.settings_open;
  if (poll_allowed) {
    const Clock::time_point due = state_.last_check + kPollInterval;
    const Clock::time_point at = now();
    if (at >= due) {
      dispatch_all({Action::PollCatalogue{}});
    } else {
      window::request_repaint_after(due - at);
    }
  }

  if (state_.toast) {
    namespace surfaces = widgets::surfaces;
    const surfaces::Tone tone =
        state_.toast->level == events::LogLevel::Error ? surfaces::kErrorTone : surfaces::kSuccessTone;
    const bool closed = widgets::surfaces::toast(tone, state_.toast->text);
    if (closed || now() - state_.toast->raised > kToastLifetime) {
      // This frame still drew it: the next one, without it, must come by itself.
      state_.toast.reset();
      window::request_repaint();
    } else {
      window::request_repaint_after(kToastStep);
    }
  }

  widgets::titlebar::frame();
  if (window::accessibility_wanted()) kit::publish(window::accessibility_tree());

  // Once the first frame is out and a relaunch acknowledged: the sweep asks
  // lsof about each leftover and must hold up neither.
  if (runner_ && !swept_) {
    swept_ = true;
    runner_->sweep_staging();
  }
}

bool ManagerApp::before_frame(float pixel_scale) {
  fonts::set_pixel_scale(pixel_scale);
  if (!fonts::rebuild_pending()) return false;
  fonts::rebuild();
  return true;
}

bool ManagerApp::redraw_wanted() { return fonts::rebuild_pending(); }

void ManagerApp::dispatch_all(std::vector<Action> actions) {
  if (!runner_) return;
  const tasks::runner::Runner runner = *runner_;
  for (Action& action : actions) tasks::dispatch::dispatch(runner, state_, std::move(action));
}

std::unique_ptr<window::App> create_app(StartupResult startup) { return ManagerApp::create(std::move(startup)); }

window::Options window_options() {
  window::Options options;
  options.app_name = "Ostrel Manager";
  options.title = "Ostrel Manager";
  options.app_id = "ostrel-manager";
  options.icon_png = window::resources::get("icon.png");
  options.width = 1280;
  options.height = 800;
  options.min_width = 960;
  options.min_height = 600;
  options.decorated = false;
  // The fonts and the felt are made while the window opens, so the
  // application's creation need not wait for them.
  options.prepare = [] {
    theme::apply();
    g_themed = ImGui::GetCurrentContext();
    felt::prepare();
  };
  return options;
}

}  // namespace ostrel::ui::app
