#include "daemon/harness_bridge.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "agent/process_spec.hpp"
#include "agent/running_process.hpp"
#include "agent/runtime_note.hpp"
#include "base/async/select.hpp"
#include "base/async/task.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "daemon/line_relay.hpp"
#include "daemon/probe_admission.hpp"
#include "daemon/prompt_tracker.hpp"
#include "daemon/reconnect_backoff.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace tessild::daemon {

namespace asio = boost::asio;

std::string BridgeError::what() const {
  if (kind_ == Kind::Announce) return "Announce(Closed)";
  return "Harness(" + text::quoted(text_) + ")";
}

ConnectVerdict connect_verdict(const runtime::ConnectOutcome& outcome) {
  using Kind = ConnectVerdict::Kind;
  auto refused_or_failed = [&]() -> ConnectVerdict {
    if (outcome.is_refusal())
      return {Kind::Refusal, log::Level::Error,
              "runtime connection refused; check configuration or re-pair", outcome.describe()};
    return {Kind::Retry, log::Level::Warn, "runtime connection failed; reconnecting",
            outcome.describe()};
  };
  return std::visit(overloaded{
                        [](const runtime::Connected&) { return ConnectVerdict{Kind::Run}; },
                        [](const runtime::TimedOut&) {
                          return ConnectVerdict{Kind::Retry, log::Level::Warn,
                                                "runtime connection timed out; reconnecting"};
                        },
                        [&](const runtime::UpgradeRejected&) { return refused_or_failed(); },
                        [&](const runtime::InvalidRequest&) { return refused_or_failed(); },
                        [&](const runtime::Failed&) { return refused_or_failed(); },
                    },
                    static_cast<const runtime::ConnectOutcome::variant&>(outcome));
}

agent::AgentLaunch agent_launch_spec(const config::Harness& harness,
                                     const std::filesystem::path& workspace) {
  return {harness.command, harness.args, workspace, harness.env};
}

namespace {

using agent::AgentEvent;
using runtime::ToRuntimeMessage;

// A probe's answer goes out on the run's link.
class LinkProbeResponses final : public agent::ModelProbeResponses {
 public:
  explicit LinkProbeResponses(Outgoing outgoing) : outgoing_(std::move(outgoing)) {}
  bool send_model_probe_response(agent::ModelProbeResult result) override {
    return outgoing_.send(runtime::ModelProbeResponse{std::move(result)}).has_value();
  }

 private:
  Outgoing outgoing_;
};

// The probes of one run; dropping the set aborts those still running. Each
// reports its end on a queue, so the running loop can wait for the first.
struct ProbeSet {
  std::map<std::uint64_t, async::Task<void>> running;
  std::pair<async::Sender<std::uint64_t>, async::Receiver<std::uint64_t>> finished =
      async::make_queue<std::uint64_t>();
  std::uint64_t next = 0;

  void start(const asio::any_io_executor& ex, agent::AgentLaunch launch, Outgoing outgoing,
             const agent::ModelProbeOptions& options) {
    std::uint64_t id = next++;
    auto responses = std::make_shared<LinkProbeResponses>(std::move(outgoing));
    running.emplace(id, async::spawn(ex,
                                     [launch = std::move(launch), responses, options,
                                      done = finished.first, id]() -> asio::awaitable<void> {
                                       try {
                                         co_await agent::model_probe_task(launch, responses,
                                                                          options);
                                       } catch (const std::exception& e) {
                                         if (async::is_cancellation(e)) throw;
                                       }
                                       done.send(id);
                                     }));
  }
};

// The link's backlog has room again.
struct LinkRoom {};

// One of the running loop's sources, as it won the wait.
using Woken = std::variant<AgentEvent, std::optional<ToRuntimeMessage>,
                           std::optional<std::uint64_t>, LinkRoom>;

// The winner of a select, by its type: each source's type is its own.
template <class... Ts>
Woken woken_by(std::variant<Ts...> got) {
  return std::visit([](auto&& value) { return Woken(std::move(value)); }, std::move(got));
}

// While the link's backlog is full, the agent's output is left where it is,
// so that its pipe holds the agent back; the wait is for room instead.
asio::awaitable<Woken> next_source(agent::RunningAgentProcess& process,
                                   runtime::RuntimeChannel& channel, ProbeSet& probes) {
  // Every branch is loss-free: the one that loses a race is taken later.
  auto link = channel.incoming.receive_branch();
  if (channel.backlog && channel.backlog->full()) {
    auto room = async::checked_branch<LinkRoom>([] { return LinkRoom{}; }, channel.backlog->room());
    if (probes.running.empty())
      co_return woken_by(co_await async::select(std::move(room), std::move(link)));
    auto probe = probes.finished.second.receive_branch();
    co_return woken_by(co_await async::select(std::move(room), std::move(link), std::move(probe)));
  }
  auto agent = process.next_event_branch();
  if (probes.running.empty())
    co_return woken_by(co_await async::select(std::move(agent), std::move(link)));
  auto probe = probes.finished.second.receive_branch();
  co_return woken_by(co_await async::select(std::move(agent), std::move(link), std::move(probe)));
}

// An agent whose guard was killed from outside is reported as such, not
// as the wait's failure.
std::string exit_error_text(const std::error_code& error) {
  if (!platform::is_guard_ended(error)) return platform::os_error_text(error);
  auto status = platform::guard_ended_status(error);
  if (!status) return "the agent's guard process ended";
  return "the agent's guard process ended (" + status->text() + ")";
}

struct RunContext {
  const BridgeOptions& options;
  async::Clock& clock;
};

// What the running loop does with what woke it. A visit decides, so a new
// source or agent event fails to compile until it is handled; the loop
// then does the waiting.
struct RunStep {
  enum class Kind { Continue, End, AgentOutputClosed, AgentExited };
  Kind kind = Kind::Continue;
  std::optional<BridgeError> error;              // with End
  agent::agent_event::Exited* exited = nullptr;  // with AgentExited

  static RunStep end(std::optional<BridgeError> error = std::nullopt) {
    return {Kind::End, std::move(error)};
  }
};

// Stops an agent whose status was read; a failed exit is the run's error.
asio::awaitable<std::optional<BridgeError>> stop_agent(
    std::optional<agent::RunningAgentProcess>& process, platform::ExitStatus status) {
  auto stopping = std::move(*process).stop(status);
  process.reset();
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return BridgeError::harness(stopped.error().reason());
  co_return std::nullopt;
}

// From the agent's start to the end of the running loop. What it holds (the
// agent, the probes, the relay's sender and sessions) is gone when it returns.
asio::awaitable<std::optional<BridgeError>> relay_run(
    RunContext run, const agent::AgentProcessSpec& spec, const agent::AgentLaunch& launch,
    std::optional<agent::SpawnedAgentProcess> adopted, agent::LineSink sink,
    runtime::RuntimeChannel& channel) {
  auto spawned =
      adopted ? std::expected<agent::SpawnedAgentProcess, agent::acp::Error>(std::move(*adopted))
              : agent::spawn_agent_process(spec);
  if (!spawned) co_return BridgeError::harness(spawned.error().reason());
  auto ex = co_await asio::this_coro::executor;
  std::optional<agent::RunningAgentProcess> process(
      agent::start_running_process(ex, std::move(*spawned), std::move(sink), {}, run.clock));
  Outgoing relay = channel.outgoing;
  agent::SessionContextTracker sessions;
  ProbeSet probes;
  const agent::ModelProbeOptions probe_options{run.clock, run.options.probe};
  ProbeAdmission admission(run.options.probes_at_once, run.options.probes_waiting);
  runtime::LinkBacklog* backlog = channel.backlog.get();

  auto on_agent_event = [&](AgentEvent& event) {
    return std::visit(overloaded{
                          [&](agent::agent_event::Line& line) {
                            bool closed = relay_agent_line(line.text, relay, sessions, backlog);
                            process->reuse_line(std::move(line.text));
                            return closed ? RunStep::end() : RunStep{};
                          },
                          [](agent::agent_event::OutputClosed&) {
                            return RunStep{RunStep::Kind::AgentOutputClosed};
                          },
                          [](agent::agent_event::Exited& exited) {
                            return RunStep{RunStep::Kind::AgentExited, std::nullopt, &exited};
                          },
                      },
                      event);
  };
  // Kept from message to message: the queue copies a line in, and takes
  // a large one over.
  std::string line;
  auto on_acp = [&](runtime::Acp& acp) {
    annotate_outgoing_request_in_place(sessions, acp.message);
    if (!encode_acp_line(acp.message, line)) return RunStep{};
    auto sent = process->send_line_taking(line);
    keep_line_buffer(line);
    if (sent) return RunStep{};
    // An agent that stops reading would hold what the gateway sends
    // without end: the run ends, and the next one starts a fresh agent.
    if (sent.error() == agent::stdin_queue_full())
      return RunStep::end(BridgeError::harness("the agent stopped reading its standard input"));
    return RunStep::end();
  };
  auto on_probe_request = [&](runtime::ModelProbeRequest&) {
    switch (admission.request()) {
      case ProbeAdmission::Verdict::Start:
        probes.start(ex, launch, channel.outgoing, probe_options);
        break;
      case ProbeAdmission::Verdict::Wait:
        break;
      case ProbeAdmission::Verdict::Refuse:
        (void)channel.outgoing.send(runtime::ModelProbeResponse{
            agent::ModelProbeResult::error(agent::ModelProbeError::ProcessFailed)});
        break;
    }
    return RunStep{};
  };
  auto on_link = overloaded{on_acp, on_probe_request};
  auto on_link_message = [&](std::optional<ToRuntimeMessage>& message) {
    if (!message) return RunStep::end();  // the link is gone
    return std::visit(on_link, *message);
  };
  // A probe ended; what it gave is of no further use. The oldest waiting
  // request takes its place.
  auto on_probe_finished = [&](std::optional<std::uint64_t>& id) {
    if (id) {
      probes.running.erase(*id);
      if (admission.finished()) probes.start(ex, launch, channel.outgoing, probe_options);
    }
    return RunStep{};
  };

  // What the source that won has ready besides is taken at once: a select
  // per line costs as much as relaying it. The run is bounded, so the
  // other sources wait at most that many lines, and its takes count toward
  // the selects' run, so the thread's other work and an abort still get
  // their turn as often as with a select per line.
  constexpr int kReadyRun = 32;
  for (;;) {
    Woken woken = co_await next_source(*process, channel, probes);
    auto step = std::visit(overloaded{on_agent_event, on_link_message, on_probe_finished,
                                      [](LinkRoom&) { return RunStep{}; }},
                           woken);
    std::optional<AgentEvent> more_agent;  // what step.exited may point into
    // The next of what the winner's source has ready, relayed; nothing when
    // it has none (a finished probe comes alone).
    auto relay_ready = overloaded{
        [&](AgentEvent&) -> std::optional<RunStep> {
          if (backlog && backlog->full()) return std::nullopt;
          more_agent = process->try_next_event();
          if (!more_agent) return std::nullopt;
          return on_agent_event(*more_agent);
        },
        [&](std::optional<ToRuntimeMessage>&) -> std::optional<RunStep> {
          // Relayed where it lies: a message is costly to move.
          auto got = channel.incoming.try_receive();
          if (got) return std::visit(on_link, *got);
          if (got.error() == async::TryRecvError::Empty) return std::nullopt;
          std::optional<ToRuntimeMessage> gone;
          return on_link_message(gone);
        },
        [](std::optional<std::uint64_t>&) -> std::optional<RunStep> { return std::nullopt; },
        [](LinkRoom&) -> std::optional<RunStep> { return std::nullopt; },
    };
    for (int taken = 1; step.kind == RunStep::Kind::Continue && taken < kReadyRun; ++taken) {
      auto more = std::visit(relay_ready, woken);
      if (!more) break;
      step = std::move(*more);
      if (!async::count_ready_take()) break;
    }
    switch (step.kind) {
      case RunStep::Kind::Continue:
        break;
      case RunStep::Kind::End:
        co_return std::move(step.error);
      case RunStep::Kind::AgentOutputClosed: {
        auto status = co_await process->wait_exit(run.options.exit_wait);
        // Still running or not to be waited for: the run end kills it.
        if (!status) co_return std::nullopt;
        co_return co_await stop_agent(process, *status);
      }
      case RunStep::Kind::AgentExited: {
        if (co_await drain_agent_output(*process, relay, sessions, backlog, run.clock,
                                        run.options.drain))
          log::debug(kHarnessLogTarget, "agent output stayed open after it exited");
        if (!step.exited->status)
          co_return BridgeError::harness(exit_error_text(step.exited->status.error()));
        co_return co_await stop_agent(process, *step.exited->status);
      }
    }
  }
}

// One run on a link that is up, through its run end. True when it lasted
// long enough to set the back-off back.
asio::awaitable<bool> bridge_run(RunContext run, BridgeInputs& in,
                                 std::optional<agent::SpawnedAgentProcess> adopted,
                                 runtime::RuntimeChannel channel) {
  in.connected.send(true);
  log::info(kRuntimeLogTarget, "harness bridge starting", {{"adopted", adopted.has_value()}});
  auto started = run.clock.now();
  agent::AgentLaunch launch = agent_launch_spec(in.harness, in.workspace);
  agent::AgentProcessSpec spec = agent::add_agent_process_env(
      agent::new_agent_process_spec(in.harness.command, in.harness.args, in.workspace),
      in.harness.env);

  std::optional<BridgeError> error;
  auto ready = runtime::Event{records::RuntimeEvent::acp_ready()};
  if (!channel.outgoing.send(std::move(ready))) {
    // The gateway never heard of this run: nothing to clear or announce.
    error = BridgeError::announce();
    adopted.reset();
  } else {
    auto sink = log_acp_line(in.tracker, in.observer);
    error = co_await relay_run(run, spec, launch, std::move(adopted), std::move(sink), channel);
    if (in.tracker) in.tracker->clear();
    auto gone = runtime::Event{records::RuntimeEvent::disconnected()};
    if (!channel.outgoing.send(std::move(gone)))
      log::debug(kHarnessLogTarget, "could not announce disconnect");
  }
  // Dropping the sender closes the link in good order, `disconnected` last.
  { auto closing = std::move(channel); }

  if (error)
    log::warn(kRuntimeLogTarget, "harness bridge ended; reconnecting", {{"error", error->what()}});
  else
    log::info(kRuntimeLogTarget, "harness bridge ended; reconnecting");
  in.connected.send(false);
  co_return run_resets_backoff(run.clock.now() - started);
}

asio::awaitable<runtime::ConnectOutcome> attempt(Connector& connect, const BridgeInputs& in,
                                                 RunContext run) {
  auto op = connect(in.url, in.token);
  auto now = run.clock.now().time_since_epoch();
  auto deadline = std::chrono::duration_cast<async::Clock::duration>(run.options.connect_deadline);
  // A deadline past the clock's range is none.
  if (now > async::Clock::duration::max() - deadline) co_return co_await std::move(op);
  auto limited = async::timeout(run.clock, deadline, std::move(op));
  auto outcome = co_await std::move(limited);
  if (!outcome) co_return runtime::ConnectOutcome{runtime::TimedOut{}};
  co_return std::move(*outcome);
}

}  // namespace

asio::awaitable<void> run_harness_bridge(BridgeInputs inputs, BridgeOptions options) {
  RunContext run{options, *options.clock};
  Connector connect = options.connector;
  if (!connect)
    connect = [&clock = run.clock](std::string url, std::string token) {
      return runtime::link::connect(std::move(url), std::move(token),
                                    runtime::LinkOptions{.clock = clock});
    };
  // Only the first run adopts.
  std::optional<agent::SpawnedAgentProcess> adopt = std::exchange(inputs.adopt, std::nullopt);
  ReconnectBackoff backoff;
  for (;;) {
    runtime::ConnectOutcome outcome = co_await attempt(connect, inputs, run);
    auto verdict = connect_verdict(outcome);
    if (verdict.kind == ConnectVerdict::Kind::Run) {
      auto channel = std::get<runtime::Connected>(std::move(outcome)).channel;
      if (co_await bridge_run(run, inputs, std::exchange(adopt, std::nullopt), std::move(channel)))
        backoff.reset();
    } else {
      log::Fields fields;
      if (verdict.error) fields.emplace_back("error", *verdict.error);
      log::emit(verdict.level, kRuntimeLogTarget, std::string(verdict.message), std::move(fields));
      // Nothing connects again until the serving core starts anew.
      if (verdict.kind == ConnectVerdict::Kind::Refusal) {
        if (inputs.refusal) inputs.refusal->set(verdict.error.value_or(std::string()));
        co_return;
      }
    }
    auto delay = backoff.next_delay();
    co_await run.clock.sleep_for(delay);
  }
}

}  // namespace tessild::daemon
