/*
 * Carries the headless daemon from its command-line options to its exit status. run_service takes
 * the instance lock first, then races the start-up, and after it the serving, against the shutdown
 * signal and the loss of the lock. The start-up runs in a fixed order: setup options, load,
 * adapter, credentials, reload, core; each step relies on what the one before left in the file or
 * in memory. Failures travel up as results, and run_service alone turns them into the `fatal`
 * event and the exit status, after stopping any core that had started.
 */
#include "cli/service_mode.hpp"

#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "api/pairing.hpp"
#include "base/async/select.hpp"
#include "base/overloaded.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "config/config_form.hpp"
#include "config/files.hpp"
#include "config/home.hpp"
#include "config/instance_lock.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"

namespace tessild::cli {
namespace {

// The error_code form does not throw; a path that cannot be examined counts as absent.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Creates what is missing only: an existing file in the way is left for the
// Workspace rule to refuse with its own message.
Status create_workspace(const std::filesystem::path& workspace) {
  if (path_exists(workspace)) return {};
  std::error_code ec;
  std::filesystem::create_directories(workspace, ec);
  // The error code decides, not the returned bool, which is also false when there was nothing left
  // to create.
  if (!ec) return {};
  return std::unexpected(
      Report(ec.message())
          .context(fmt::format("could not create the workspace at {}", workspace.string())));
}

}  // namespace

// An empty NO_COLOR counts as unset and keeps colour, while any text turns it off, even "0".
bool service_log_colour(const char* no_color) {
  return no_color == nullptr || *no_color == '\0';
}

Result<std::filesystem::path> service_config_path(const Service& service) {
  if (service.config) return *service.config;
  if (auto path = config::default_config_path()) return std::move(*path);
  return fail("no config path: pass --config or set HOME (USERPROFILE on Windows)");
}

Result<agent::DetectedAgent> find_installed_agent(std::string_view id,
                                                  const agent::DetectionEnvironment& env) {
  for (auto& detected : agent::detect_agents(env))
    if (agent::agent_kind_id(detected.kind) == id) return std::move(detected);
  return failf("agent `{}` is not installed on this machine; run `tessild detect-agents`", id);
}

// Both directories are made before the file is looked at, so a refusal further down leaves them in
// place. Creating a file needs the agent and the workspace together; editing one needs neither,
// and what is not given keeps its stored value.
Status prepare_service_config(const std::filesystem::path& config_path, const Service& service,
                              const std::optional<agent::DetectedAgent>& agent) {
  if (service.workspace)
    if (auto made = create_workspace(*service.workspace); !made) return made;
  // A bare file name has an empty parent: it lies in the current directory, and there is nothing
  // to create.
  if (auto parent = config_path.parent_path(); !parent.empty()) {
    auto made = config::io_error_with_context(
        config::create_private_dir(parent),
        fmt::format("could not create the config directory at {}", parent.string()));
    if (!made) return made;
  }

  if (!path_exists(config_path)) {
    if (!agent) return fail("creating a config needs --agent");
    if (!service.workspace) return fail("creating a config needs --workspace");
    return config::write_quickstart_config(config_path, agent->harness(), *service.workspace);
  }

  // The edit goes through the form and is saved once at the end, so a refused workspace returns
  // before the new agent is written either.
  auto form = config::load_config_form(config_path);
  if (!form) return std::unexpected(std::move(form.error()));
  if (agent) config::apply_agent_to_form(*form, agent->harness());
  if (service.workspace) {
    const std::string text = text::utf8_lossy(service.workspace->native());
    // What comes back is the refusal's text; an empty optional means the workspace was accepted.
    if (auto refusal = config::set_form_workspace(*form, text))
      return std::unexpected(setup_report_from_message(std::move(*refusal)));
  }
  return config::save_config_form(*form);
}

// One option is enough to get past the first test. `--workspace` alone with no file goes on to
// prepare_service_config, which creates the workspace and then refuses for want of `--agent`.
Status apply_setup_options(const std::filesystem::path& config_path, const Service& service,
                           const agent::DetectionEnvironment& env) {
  if (!service.agent && !service.workspace) {
    if (path_exists(config_path)) return {};
    return failf("no config at {}; pass --agent and --workspace to create one",
                 config_path.string());
  }
  std::optional<agent::DetectedAgent> agent;
  if (service.agent) {
    auto found = find_installed_agent(*service.agent, env);
    if (!found) return std::unexpected(std::move(found.error()));
    agent = std::move(*found);
  }
  return prepare_service_config(config_path, service, agent);
}

Report service_report_from_message(std::string message) {
  return Report(std::move(message));
}

Report setup_report_from_message(std::string message) {
  return Report(std::move(message));
}

// `paired` uses the same test as start_service does when it decides whether to pair, so an event
// with false announces that a pairing comes next, unless an earlier step fails. Without an agent
// the member stays empty and is written as null.
events::Config service_config_event(const std::filesystem::path& config_path,
                                    const config::Config& config,
                                    const std::optional<agent::DetectedAgent>& agent) {
  events::Config event;
  event.path = config_path;
  if (agent)
    event.agent =
        AgentIdentity{std::string(agent::agent_kind_id(agent->kind)), std::string(agent->name)};
  event.workspace = config.workspace.path;
  event.paired = config.credentials && config::has_service_token_form(config.credentials->token);
  event.web_url = config.tessil.web_url;
  return event;
}

// The comparison is made in whole seconds, before the interval is converted to the clock's own
// unit, where a huge value could overflow. With 100 s left before the clock's maximum, an interval
// of 30 gives `now` plus 30 s, and one of 100 or more gives the maximum itself.
async::Clock::time_point pairing_poll_deadline(async::Clock::time_point now,
                                               std::uint64_t poll_interval_seconds) {
  using namespace std::chrono;
  using duration = async::Clock::duration;
  const std::uint64_t seconds_wanted = std::max<std::uint64_t>(poll_interval_seconds, 1);
  const auto room = async::Clock::time_point::max() - now;
  const auto room_seconds = static_cast<std::uint64_t>(duration_cast<seconds>(room).count());
  if (seconds_wanted >= room_seconds) return async::Clock::time_point::max();
  return now + duration_cast<duration>(seconds(static_cast<seconds::rep>(seconds_wanted)));
}

// `config`, `config_path`, `clock` and `lock` are held by reference or pointer across every wait,
// so the caller must keep them alive until the result is there.
boost::asio::awaitable<Result<config::HarnessCredentials>> pair_for_service(
    const config::Config& config, const std::filesystem::path& config_path, ServiceEventSink emit,
    async::Clock& clock, config::InstanceLock* lock) {
  // An approval that could not be stored would be lost: the service would
  // keep a harness that never connects.
  if (auto savable = config::check_config_savable(config_path, lock); !savable)
    co_return std::unexpected(std::move(savable.error()));
  // The exchanges run in real time: a test's clock drives the polls alone.
  const auto client = api::PairingClient::from_settings(config.tessil, async::real_clock());
  auto created = co_await api::start_pairing(client);
  if (!created) co_return std::unexpected(std::move(created.error()));
  // Announced before the first wait, since nobody can approve a code they have not seen.
  emit(events::Pairing{created->code, api::pairing_approval_url(config, created->code),
                       created->expires_at});

  std::optional<config::HarnessCredentials> credentials;
  while (!credentials) {
    co_await clock.sleep_until(pairing_poll_deadline(clock.now(), created->poll_interval_seconds));
    // Tested after the sleep and before the claim, so a code that ran out during the wait is not
    // sent again. The expiry is a UTC time and is compared with the system's time; `clock` only
    // paces the polls.
    if (json::utc_now() >= created->expires_at)
      co_return fail("the pairing code expired before it was approved");
    auto polled = co_await api::poll_pairing(client, created->pairing_id, created->device_secret);
    if (!polled) co_return std::unexpected(std::move(polled.error()));
    // The visitors are plain lambdas and cannot end this coroutine, so they leave their outcome in
    // `gone` or `credentials`. `gone` points into `polled` and must be used before this round of
    // the loop ends. Pending sets neither, and the loop goes on.
    const std::string* gone = nullptr;
    std::visit(overloaded{
                   [](api::PairingPoll::Pending&) {},
                   [&](api::PairingPoll::Unclaimable& u) { gone = &u.message; },
                   [&](api::PairingPoll::Claimed& c) { credentials = std::move(c.credentials); },
               },
               *polled);
    if (gone) co_return fail(*gone);
  }

  // The form is read only now, after a wait that may have been long, so the credentials are added
  // to the file as it stands and not to the state `config` was loaded from.
  auto form = config::load_config_form(config_path);
  if (!form) co_return std::unexpected(std::move(form.error()));
  if (auto saved = config::save_form_credentials(*form, *credentials); !saved)
    co_return std::unexpected(std::move(saved.error()));
  // Sent after the save, so a reader of `paired` can count on the credentials being in the file.
  emit(events::Paired{credentials->harness_id});
  co_return std::move(*credentials);
}

// The core's end does not wake this loop; it is asked about at each tick only. A core that ends at
// second 12 is noticed at about second 15. `core_finished` must stay callable until the wait is
// over.
boost::asio::awaitable<ServingEnd> wait_for_shutdown_or_core_exit(
    platform::ShutdownSignal& signal, std::function<bool()> core_finished, async::Clock& clock) {
  for (;;) {
    auto tick = clock.sleep_for(std::chrono::seconds(5));
    auto woke = co_await async::select(signal.branch(), std::move(tick));
    if (woke.index() == 0) co_return ServingEnd::StopRequested;
    if (core_finished()) co_return ServingEnd::CoreEnded;
  }
}

// The path and the options are taken by value because the coroutine may be made first and awaited
// later; `clock` and `lock` must outlive it.
boost::asio::awaitable<Result<daemon::DaemonHandle>> start_service(
    std::filesystem::path config_path, Service service, ServiceEventSink emit, async::Clock& clock,
    config::InstanceLock* lock) {
  // Comes before the load, since it may create or change the very file that is loaded next.
  if (auto setup = apply_setup_options(config_path, service, agent::DetectionEnvironment::probe());
      !setup)
    co_return std::unexpected(std::move(setup.error()));

  auto loaded = config::load_config(config_path);
  if (!loaded) co_return std::unexpected(loaded.error().report());
  const auto agent =
      agent::detect_configured_agent(loaded->harness, agent::DetectionEnvironment::probe());
  // Sent before the slow steps, so the reader knows the agent and the pairing state before an
  // installation or a pairing begins.
  emit(service_config_event(config_path, *loaded, agent));

  // Relies on needs_install() being true only for an agent that has an npm adapter. The
  // installation comes before the pairing, so when it fails no pairing has been started.
  if (agent && agent->needs_install()) {
    const std::string package(agent->npm_adapter->package);
    emit(events::InstallingAdapter{package});
    auto installed = co_await agent::install_npm_adapter(*agent->npm_adapter);
    if (!installed)
      co_return std::unexpected(service_report_from_message(installed.error().what()));
    emit(events::AdapterInstalled{package});
  }

  std::optional<config::HarnessCredentials> credentials;
  if (loaded->credentials && config::has_service_token_form(loaded->credentials->token)) {
    credentials = loaded->credentials;
  } else {
    auto paired = co_await pair_for_service(*loaded, config_path, emit, clock, lock);
    if (!paired) co_return std::unexpected(std::move(paired.error()));
    credentials = std::move(*paired);
  }

  // The file again: the core gets what is stored, new credentials included.
  auto reloaded = config::load_config(config_path);
  if (!reloaded) co_return std::unexpected(reloaded.error().report());
  // Copied out first, because the credentials are moved into the core before the `running` event
  // needs the id.
  const json::Uuid harness_id = credentials->harness_id;
  auto handle =
      daemon::start_daemon(co_await boost::asio::this_coro::executor, std::move(*reloaded),
                           std::move(*credentials), daemon::ServingOptions::on(clock));
  emit(events::Running{harness_id});
  co_return std::move(handle);
}

namespace {

// The failure's end: the lock is let go first, so that whoever reads the
// `fatal` event may start the mode again at once. A lock's failure carries
// its cause in the event: the embedding application can act on "could not
// lock" only when it knows why.
int report_service_failure(ServiceOutput& output, std::optional<config::InstanceLock>& lock,
                           const Report& report) {
  lock.reset();
  // The chain counts the report's own sentence, so more than one entry means there is a cause to
  // add. Other failures give the first useful line of their rendering; the full report follows on
  // standard error either way.
  if (report.has_type(config::LockError::type_name) && report.chain().size() > 1)
    output.event(events::Fatal{fmt::format("{}: {}", report.sentence(), report.root())});
  else
    output.event(events::Fatal{fatal_message(report.render_plain())});
  return output.failure("tessild service: ", report.render_detailed());
}

// The start-up keeps its core here rather than in its result: a select whose
// signal wins drops the other branch's result, and a core that started at the
// same wake-up must still be stopped in good order.
boost::asio::awaitable<Status> start_service_into(std::optional<daemon::DaemonHandle>& core,
                                                  std::filesystem::path config_path,
                                                  Service service, ServiceOutput& output,
                                                  async::Clock& clock, config::InstanceLock& lock) {
  // The lambda and what it refers to stay alive in this frame while start_service runs.
  auto emit = [&output](const ServiceEvent& event) { output.event(event); };
  auto handle =
      co_await start_service(std::move(config_path), std::move(service), emit, clock, &lock);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  // Nothing is awaited between getting the handle and storing it, so a started core is in `core`
  // before the caller can run again.
  core.emplace(std::move(*handle));
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<int> run_service(Service service, ServiceOutput& output) {
  async::Clock& clock = async::real_clock();
  // Empty until the lock is taken, so the two failures before that can use the same report
  // function, which then has nothing to release.
  std::optional<config::InstanceLock> lock;
  auto config_path = service_config_path(service);
  if (!config_path) co_return report_service_failure(output, lock, config_path.error());
  auto locked = config::acquire_instance_lock(*config_path);
  if (!locked) co_return report_service_failure(output, lock, locked.error().report());
  lock.emplace(std::move(*locked));

  platform::ShutdownSignal signal(co_await boost::asio::this_coro::executor);
  // Named first: an owning temporary inside co_await is destroyed twice.
  std::optional<daemon::DaemonHandle> core;
  auto startup = start_service_into(core, *config_path, service, output, clock, *lock);
  auto watch = config::watch_instance_lock(*lock, clock);
  // The index follows the order of the arguments: 0 the signal, 1 the start-up, 2 the loss of the
  // lock.
  auto started = co_await async::select(signal.branch(), std::move(startup), std::move(watch));
  if (started.index() == 0) {
    // The core can be there although the signal won, when both were ready at the same wake-up; it
    // is stopped here before the frame, and the lock in it, goes away.
    if (core) co_await daemon::stop_daemon(std::move(*core));
    co_return 0;
  }
  if (started.index() == 2) {
    // Stopped before the report, which releases the lock: another instance must not start while
    // this core still serves.
    if (core) co_await daemon::stop_daemon(std::move(*core));
    co_return report_service_failure(output, lock, std::get<2>(started).report());
  }
  if (auto& status = std::get<1>(started); !status)
    co_return report_service_failure(output, lock, status.error());

  // A bridge that the gateway refused ends for good: serving on would
  // create sessions whose prompts can never be posted.
  auto core_finished = [&core] { return !core->is_running() || core->bridge_refused(); };
  auto serving = wait_for_shutdown_or_core_exit(signal, core_finished, clock);
  // A new watch, as the first one ended with the start-up's race. Here index 0 is the serving wait
  // and 1 the loss of the lock.
  auto kept = config::watch_instance_lock(*lock, clock);
  auto ended = co_await async::select(std::move(serving), std::move(kept));
  // Read before the stop, which moves the handle away.
  auto refused = core->bridge_refused();
  co_await daemon::stop_daemon(std::move(*core));
  if (ended.index() == 1)
    co_return report_service_failure(output, lock, std::get<1>(ended).report());
  // The order ranks the reasons: a lost lock is a failure whatever else happened, a requested stop
  // gives 0 even if the bridge was refused meanwhile, and a refusal is reported in its own words
  // before the general message is used.
  if (std::get<0>(ended) == ServingEnd::StopRequested) co_return 0;
  if (refused) co_return report_service_failure(output, lock, *refused);
  co_return report_service_failure(output, lock, Report("the serving core stopped unexpectedly"));
}

}  // namespace tessild::cli
