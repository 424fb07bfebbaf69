// The control panel's whole state: the configuration in force and its
// editable document, the serving core, what the service last said about
// this machine, the agents found here, the tab, the status line and the
// interaction mode. One App lives on the event loop's task; the updates
// change it, the loop's effects report into it through its members, and
// the drawing functions read it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/npm_adapter.hpp"
#include "agent/presets.hpp"
#include "api/api_client.hpp"
#include "api/pairing.hpp"
#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/report.hpp"
#include "config/config.hpp"
#include "config/config_error.hpp"
#include "config/config_form.hpp"
#include "config/instance_lock.hpp"
#include "daemon/serving.hpp"
#include "http/client.hpp"
#include "json/timestamp.hpp"
#include "platform/clipboard.hpp"
#include "records/harness.hpp"
#include "records/harness_lists.hpp"
#include "records/pairing.hpp"
#include "tui/dashboard.hpp"
#include "tui/log_buffer.hpp"
#include "tui/process_lookup.hpp"
#include "tui/service_answer.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

class Effects;

// The status line after a copy of the pairing code failed.
inline constexpr std::string_view kCopyFailed =
    "could not access the system clipboard; select the code to copy it";

// The dashboard is refreshed on idle ticks once its last success is this old.
inline constexpr std::chrono::seconds kDashboardRefreshPeriod{3};

// In this order; 1 to 4 select them and the next and previous tab cycle.
enum class Tab { Overview, Sessions, Config, Logs };

namespace browser_action {
struct ApprovalPage {
  std::string url;
  bool operator==(const ApprovalPage&) const = default;
};
struct MachineSettings {
  std::string url;
  bool operator==(const MachineSettings&) const = default;
};
// The bring-your-own-agent guide; its address is a build setting.
struct Guide {
  bool operator==(const Guide&) const = default;
};
}  // namespace browser_action

// A page to open at the end of the current turn.
using BrowserAction = std::variant<browser_action::ApprovalPage, browser_action::MachineSettings,
                                   browser_action::Guide>;

// A dashboard refresh under way while the loop turns on. Its answer counts
// only for the service and credentials it was sent with, and its process
// only for the core whose lookup it began.
struct DashboardRefresh {
  config::TessilApi service;
  std::optional<config::HarnessCredentials> credentials;
  std::optional<async::Clock::time_point> lookup_began;
  async::Task<DashboardAnswer> task;
};

// A request to the service under way (service_answer.hpp); a request that
// the limit cut ends with a failed answer of its kind.
struct RequestUnderWay {
  ServiceRequestKind kind = ServiceRequestKind::PairingStart;
  async::Task<ServiceAnswer> task;
};

// A restart of the serving core under way: the state it starts the new
// core from, shared with the loop so that a quit or a lost lock can keep it
// from starting one, and whether it did.
struct RestartUnderWay {
  std::shared_ptr<daemon::ServingState> next;
  async::Task<bool> task;
};

// A copy to the clipboard under way while the loop turns on: the text and
// whether a clipboard command took it.
struct ClipboardCopy {
  std::string text;
  async::Task<bool> task;
};

// The npm adapter installation behind the Installing mode. Only cancel()
// stops it: dropping the handle any other way (leaving the mode, quitting)
// lets the installation run to its end.
class InstallTask {
 public:
  InstallTask() = default;
  explicit InstallTask(agent::NpmInstallTask task) : task_(std::move(task)) {}
  InstallTask(InstallTask&&) noexcept = default;
  InstallTask& operator=(InstallTask&& other) noexcept {
    if (this != &other) {
      task_.detach();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  ~InstallTask() { task_.detach(); }

  bool is_finished() const { return task_.is_finished(); }
  // Kills npm; the task ends at its next suspension point.
  void cancel() { task_.abort(); }
  agent::NpmInstallTask& task() { return task_; }

 private:
  agent::NpmInstallTask task_;
};

namespace app_mode {
// Browsing the tabs: the only mode in which the tab and the settings row
// move and the periodic dashboard refresh runs.
struct Idle {};
// A typed settings row edited in place; `row` is the position in the
// visible row list when the edit began.
struct EditField {
  TextInput input;
  std::size_t row = 0;
};
// The agent chooser; `position` equal to the number of detected agents is
// the "Custom command..." row.
struct ChooseAgent {
  std::size_t position = 0;
};
// The custom command popup.
struct EditCustomCommand {
  TextInput input;
};
// An npm adapter installation runs for `agent`.
struct Installing {
  agent::DetectedAgent agent;
  InstallTask task;
};
// The removal confirmation.
struct ConfirmRemove {};
// A pairing code waits for approval.
struct Pairing {
  records::CreatedPairing pairing;
  async::Clock::time_point last_poll;
};
}  // namespace app_mode

// The installation's outcome as its task ended.
using InstallOutcome = std::expected<std::expected<void, agent::NpmInstallError>, async::JoinError>;

using AppMode = std::variant<app_mode::Idle, app_mode::EditField, app_mode::ChooseAgent,
                             app_mode::EditCustomCommand, app_mode::Installing,
                             app_mode::ConfirmRemove, app_mode::Pairing>;

// What the App takes from its surroundings; each member has the real
// default, and tests set them.
struct AppEnv {
  // Where the serving core, the adapter installation and the HTTP client run.
  boost::asio::any_io_executor executor;
  // Monotonic time: `last_refresh`, `last_poll`, the dashboard's time limit.
  async::ClockRef clock;
  // The current time in UTC, for the service's times (expiry, last seen).
  std::function<json::Timestamp()> utc_now = json::utc_now;
  // The program started with "--open-url"; the running executable when unset.
  std::optional<std::filesystem::path> opener;
  // PATH for the helper programs the panel runs (ps); nothing when unset.
  std::optional<std::string> path = process_path();
  // The clipboard commands' display variables and PATH.
  platform::ClipboardEnvironment clipboard = platform::ClipboardEnvironment::from_process();
  // The agent detection's view of the machine; probed when unset.
  std::optional<agent::DetectionEnvironment> detection;
  // The machine's host name; `hostname` when unset.
  std::function<boost::asio::awaitable<std::optional<std::string>>()> hostname;
  // Reloads after a save; load_config when unset.
  std::function<std::expected<config::Config, config::ConfigError>(const std::filesystem::path&)>
      load_config;
  // The dashboard client's settings; the App's clock and the defaults
  // unless set.
  std::optional<http::ClientOptions> dashboard_options;
  // How the serving core is started; the real one's on the App's clock
  // unless set.
  std::optional<daemon::ServingOptions> serving_options;
  // The process's instance lock, checked before a pairing starts; none
  // where nothing holds one.
  config::InstanceLock* instance_lock = nullptr;

  http::ClientOptions dashboard_options_in_force() const {
    return dashboard_options.value_or(http::ClientOptions{*clock});
  }
  daemon::ServingOptions serving_options_in_force() const {
    return serving_options.value_or(daemon::ServingOptions::on(*clock));
  }

  static std::optional<std::string> process_path();
};

struct App {
  // The two members that have no empty state.
  App(http::Client client, AppEnv app_env)
      : dashboard_client(std::move(client)), env(std::move(app_env)) {}

  std::filesystem::path config_path;
  // The configuration in force, the credentials (present means paired: the
  // dashboard, the serving core, the d key and the header go by them, not
  // by the file) and the serving core.
  daemon::ServingState serving;
  config::ConfigForm form;
  std::string machine_name;
  // Shared by every ApiClient the App makes, so they share its connections.
  http::Client dashboard_client;
  Dashboard dashboard;
  std::optional<HarnessProcess> harness_process;
  // When harness_process was last looked up for the core that serves now.
  std::optional<async::Clock::time_point> last_process_lookup;
  // Found once; the rows of the agent chooser.
  std::vector<agent::DetectedAgent> detected_agents;
  std::optional<std::string> status;
  bool status_is_error = false;
  std::optional<BrowserAction> browser_action;
  std::optional<std::filesystem::path> update_log_file;
  std::optional<std::string> update_notice;
  AppMode mode;
  // When the last successful dashboard refresh ended.
  std::optional<async::Clock::time_point> last_refresh;
  // No refresh is due before this: the last one failed on an answer too
  // large to take, which a retry would download again.
  std::optional<async::Clock::time_point> refresh_held_until;
  // A refresh for these credentials has ended, well or not.
  bool dashboard_answered = false;
  LogBuffer log_buffer;
  std::size_t settings_row = 0;
  std::uint64_t tick = 0;
  std::uint32_t pid = 0;
  bool should_quit = false;
  Tab tab = Tab::Overview;
  // The request whose answer the keys that waited for it act on now.
  std::optional<ServiceRequestKind> keys_waited_for;
  // The note for the next start is on disk for the request under way: a
  // second quit signal ends the process before the loop can write it.
  bool unfinished_noted = false;
  // Bytes for the terminal itself (the clipboard's OSC 52), written by the
  // loop between two frames.
  std::string terminal_output;
  AppEnv env;

  const config::Config& config() const { return serving.config; }
  const std::optional<config::HarnessCredentials>& credentials() const {
    return serving.credentials;
  }
  const std::optional<daemon::DaemonHandle>& daemon() const { return serving.daemon; }
  async::Clock& clock() const { return *env.clock; }

  // The status line becomes the text, as information or as an error.
  void set_status(std::string text);
  void set_status_error(std::string text);
  // A failure the operator needs whole: the status line, as an error, reads
  // "{prefix}: " and report_text (the line cuts it at its width), and the
  // Logs tab gets the detailed report at WARN under the prefix. An empty
  // prefix shows the report alone.
  void set_status_failure(std::string_view prefix, const Report& report);

  // Puts the file's configuration into force; false when it does not
  // load, with `failure` (a format taking the loader's text) on the status
  // line as an error.
  bool reload_config(std::string_view failure);

  // Brings `settings_row` back into the loaded configuration's row list,
  // which a reload can shorten.
  void clamp_settings_row();

  // The input a typed character or a paste goes into in this mode, if any.
  TextInput* open_text_input();
  // Typed or pasted text, into the open input.
  void text_entered(std::string_view text);

  bool service_request_pending() const { return request_.has_value(); }
  // Keys wait while a request is under way: its answer changes what they
  // act on (the mode, the credentials), so each acts on the state that the
  // answer leaves.
  // A restart of the core holds them the same way: a key after a save acts
  // on the core and the status its outcome leaves.
  bool keys_wait() const { return request_.has_value() || restart_.has_value(); }
  // Forgets the request under way; its answer will never be applied.
  void abandon_service_request() { request_.reset(); }
  bool dashboard_refresh_pending() const { return refreshing_.has_value(); }
  bool clipboard_copy_pending() const { return copying_.has_value(); }
  bool serving_restart_pending() const { return restart_.has_value(); }

  // Neither the last success is less than kDashboardRefreshPeriod old nor
  // the last failure, an answer above its size limit, less than that.
  bool dashboard_refresh_due() const;

  // The small operations that more than one concern's update uses.
  // Saves the form and reloads the configuration; while paired, a new
  // serving core puts it into force. The outcome goes to the status line.
  Effects save_config();
  // The core for the saved configuration was started, or not; a restart
  // that failed says why.
  void config_applied(Result<bool> started);
  // Reloads the configuration and sends the pairing start; nothing while
  // another request is under way.
  Effects start_pairing_task();
  // The credentials have changed: a refresh sent for the old ones is
  // dropped, and the next one fetches for these.
  void credentials_changed();
  // The kind of the request under way, if any.
  std::optional<ServiceRequestKind> request_under_way() const;

  // The ends of the loop's own work. A copy of `text` to the clipboard has
  // ended: "copied {text}" on the status line; or, when no command took it,
  // the terminal's own clipboard request (OSC 52) queued for the loop to
  // write, which no terminal confirms, and kCopyFailed.
  void clipboard_copied(const std::string& text, bool copied);
  // A dashboard refresh has ended: its process counts only for the core
  // whose lookup it began, its fetch only for the service and credentials
  // it was sent with.
  void dashboard_refreshed(const DashboardRefresh& done, DashboardAnswer answer);

  // Ctrl+C among the waiting events: the App quits. While a request holds
  // the keys, the first waits for its end, said on the status line; a
  // second quits at once.
  void interrupted();
  // SIGTERM or SIGHUP: the App quits at once, noting the request it cuts.
  void quit_signalled();
  // A first Ctrl+C waits for the request under way.
  bool interrupt_waits() const { return request_ && interrupt_waiting_; }
  // A key has come while a request holds the keys; it acts once the answer
  // has been applied. q, Esc and Ctrl+C say on the status line what they
  // wait for.
  void key_waits(const term::KeyEvent& key);
  // The request that the panel quit in the middle of, if it did: the next
  // start says so.
  std::optional<ServiceRequestKind> quit_during_request() const { return quit_during_; }
  // The update checker found a newer version.
  void update_available(std::string version);
  // The bytes for the terminal, taken for the loop to write.
  std::string take_terminal_output();
  // The page to open, taken for the loop to open it.
  std::optional<BrowserAction> take_browser_action();

  // The effects' work as it starts and ends, told by the loop. A
  // take_finished_* member
  // hands over the work that has ended, forgotten by the App, for the loop
  // to join and report.
  // A request has been sent: under way, and said so except for a poll.
  void request_started(RequestUnderWay started);
  std::optional<RequestUnderWay> take_finished_request();
  // A refresh begins: without a running core its process is forgotten,
  // without credentials the dashboard is emptied, and a lookup that is due
  // is noted as begun. What to ask, or nothing to ask.
  std::optional<DashboardQuery> dashboard_refresh_began();
  void dashboard_refresh_started(DashboardRefresh started);
  std::optional<DashboardRefresh> take_finished_refresh();
  // A fetch for the credentials and service in force has ended.
  void dashboard_fetched(Result<Dashboard> fetched, bool too_large);
  void copy_started(ClipboardCopy started);
  // A copy whose popup has closed is given up here, with no outcome.
  std::optional<ClipboardCopy> take_finished_copy();
  void installation_started(agent::DetectedAgent agent, InstallTask task);
  std::optional<app_mode::Installing> take_finished_installation();
  // The instance lock is watched from the loop's start, as service mode
  // does; the watch ends only when the lock is lost for good.
  void lock_watch_started(async::Task<config::LockError> watch);
  std::optional<async::Task<config::LockError>> take_finished_lock_watch();
  // A restart after a save runs on beside the loop; said on the status line.
  void restart_started(RestartUnderWay started);
  std::optional<RestartUnderWay> take_finished_restart();
  // The panel leaves in the middle of a restart: it is to start no core,
  // and is handed over for the loop to cut.
  std::optional<RestartUnderWay> take_restart_to_stop();
  // Another process holds the lock now: no core is started again, and the
  // status says why.
  void instance_lock_lost(const config::LockError& lost);
  bool lock_lost() const { return lock_lost_; }
  // The core is taken to be stopped.
  std::optional<daemon::DaemonHandle> take_daemon();
  // The core is taken to be replaced, with the settings to start the new
  // one from; the next refresh looks for the new core's agent child.
  daemon::ServingState serving_restarting();
  // The replacement has started, or there is none.
  void serving_restarted(std::optional<daemon::DaemonHandle> daemon);
  // Until the work under way, if any, has ended; a copy whose popup has
  // closed is not waited for.
  boost::asio::awaitable<void> until_request_ended();
  boost::asio::awaitable<void> until_refresh_ended();
  boost::asio::awaitable<void> until_copy_ended();
  boost::asio::awaitable<void> until_restart_ended();

 private:
  // The service request under way, at most one.
  std::optional<RequestUnderWay> request_;
  // A Ctrl+C waits for the request's end.
  bool interrupt_waiting_ = false;
  std::optional<ServiceRequestKind> quit_during_;
  // The core's restart after a save, at most one.
  std::optional<RestartUnderWay> restart_;
  // The dashboard refresh under way, at most one.
  std::optional<DashboardRefresh> refreshing_;
  // The clipboard copy under way, at most one.
  std::optional<ClipboardCopy> copying_;
  std::optional<async::Task<config::LockError>> lock_watch_;
  bool lock_lost_ = false;
};

// The report on one line: its sentence, then each cause after ": ".
std::string report_text(const Report& report);

// Loads the configuration and its form, finds the agents and the machine's
// name, and builds the dashboard client. A configuration that does not load
// is the loader's report unchanged.
boost::asio::awaitable<Result<App>> new_app(std::filesystem::path config_path, LogBuffer log_buffer,
                                            AppEnv env);

// Connect 10 s, 30 s a request unless it sets its own, idle connections
// closed after 20 s.
Result<http::Client> build_dashboard_client(http::ClientOptions options);

// On the configuration's storage address, the App's token and a handle on
// the dashboard client; none without credentials. Sends nothing.
std::optional<api::ApiClient> app_api_client(const App& app);

// The first agent whose command and arguments equal these, byte for byte.
std::optional<std::size_t> find_agent_choice(const std::vector<agent::DetectedAgent>& agents,
                                             std::string_view command,
                                             const std::vector<std::string>& args);

}  // namespace tessild::tui
