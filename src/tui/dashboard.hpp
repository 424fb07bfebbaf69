// What a dashboard refresh asks and finds: the harness record, the bound
// agents and the session rows, read one after another, and the agent child
// of the running core. A refresh never fails towards its caller; the loop
// hands what it found to the App (App::dashboard_refreshed).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "records/harness.hpp"
#include "records/harness_lists.hpp"
#include "tui/process_lookup.hpp"

namespace tessild::tui {

// What the service last said about this machine, replaced whole by each
// refresh. Without a harness record both lists are empty.
struct Dashboard {
  std::optional<records::Harness> harness;
  std::vector<records::HarnessAgent> agents;
  std::vector<records::HarnessSession> sessions;
  bool operator==(const Dashboard&) const = default;
};

// What one dashboard refresh found, for the loop to apply once it ended.
struct DashboardAnswer {
  // Set when the harness process was looked up.
  std::optional<std::optional<HarnessProcess>> process;
  // Set when the requests were sent.
  std::optional<Result<Dashboard>> fetched;
  // The fetch failed on an answer above its size limit.
  bool too_large = false;
};

// What a dashboard refresh is to ask as it begins: the agent child of the
// running core when a lookup is due, the three requests while paired.
struct DashboardQuery {
  std::optional<api::ApiClient> client;
  std::optional<std::string> lookup_program;
  std::optional<async::Clock::time_point> lookup_began;
};

// The whole exchange of one dashboard request, on the client's clock.
inline constexpr std::chrono::seconds kDashboardRequestLimit{10};

// What a refresh asks, one after another: the agent child of the running
// core when its lookup is due, then the three requests while paired.
boost::asio::awaitable<DashboardAnswer> ask_for_dashboard(std::optional<api::ApiClient> client,
                                                          std::optional<std::string> lookup_program,
                                                          std::optional<std::string> path,
                                                          async::Clock& clock);

// Set by a fetch whose answer was refused for its size: fetching it again
// at once would download as much again for the same refusal.
struct FetchNotes {
  bool too_large = false;
};

// The three requests, strictly one after another; 401 or 404 on the record
// ends at once with an empty dashboard, on a list it gives an empty list.
boost::asio::awaitable<Result<Dashboard>> fetch_dashboard(const api::ApiClient& client,
                                                          FetchNotes* notes = nullptr);

// GET base URL + path with the token: the record, nothing for 401 and 404
// (the service does not know this harness), or the error in the panel's
// words for `action`. A success body above 8 MiB is refused.
template <class T>
boost::asio::awaitable<Result<std::optional<T>>> get_dashboard_json(const api::ApiClient& client,
                                                                    std::string action,
                                                                    std::string path,
                                                                    FetchNotes* notes = nullptr);

extern template boost::asio::awaitable<Result<std::optional<records::Harness>>>
get_dashboard_json<records::Harness>(const api::ApiClient&, std::string, std::string, FetchNotes*);
extern template boost::asio::awaitable<Result<std::optional<std::vector<records::HarnessAgent>>>>
get_dashboard_json<std::vector<records::HarnessAgent>>(const api::ApiClient&, std::string,
                                                       std::string, FetchNotes*);
extern template boost::asio::awaitable<Result<std::optional<std::vector<records::HarnessSession>>>>
get_dashboard_json<std::vector<records::HarnessSession>>(const api::ApiClient&, std::string,
                                                         std::string, FetchNotes*);

}  // namespace tessild::tui
