// GitHub deliveries that set a routine off, the pull request named by a task
// change, and the GitHub part of a routine's event trigger. The daemon only
// carries these: it reads them and writes them back as read.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessild::records {

struct GithubDelivery {
  std::string event;
  std::optional<std::string> action;
  std::optional<std::string> repository;
  std::optional<std::string> sender;
  // An arbitrary JSON value, objects in the order read, a repeated name at
  // its first place with its last value. A null payload is none.
  std::optional<json::Value> payload;

  friend bool operator==(const GithubDelivery&, const GithubDelivery&) = default;
};

struct PullRequestChange {
  std::string url;
  std::string github_login;

  friend bool operator==(const PullRequestChange&, const PullRequestChange&) = default;
};

struct GithubWatch {
  std::vector<std::string> events;
  std::vector<std::string> actions;
  std::vector<std::string> repositories;
  bool include_bots = false;  // no default: only true or false is read

  friend bool operator==(const GithubWatch&, const GithubWatch&) = default;
};

constexpr auto json_description(std::type_identity<GithubDelivery>) {
  using G = GithubDelivery;
  return json::record<G>("GithubDelivery", json::required("event", &G::event),
                         json::defaulted("action", &G::action).omit_when_none(),
                         json::defaulted("repository", &G::repository).omit_when_none(),
                         json::defaulted("sender", &G::sender).omit_when_none(),
                         json::defaulted("payload", &G::payload).omit_when_none());
}

constexpr auto json_description(std::type_identity<PullRequestChange>) {
  using P = PullRequestChange;
  return json::record<P>("PullRequestChange", json::required("url", &P::url),
                         json::required("github_login", &P::github_login));
}

constexpr auto json_description(std::type_identity<GithubWatch>) {
  using W = GithubWatch;
  return json::record<W>("GithubWatch", json::defaulted("events", &W::events).omit_when_empty(),
                         json::defaulted("actions", &W::actions).omit_when_empty(),
                         json::defaulted("repositories", &W::repositories).omit_when_empty(),
                         json::required("include_bots", &W::include_bots));
}

json::Read<GithubDelivery> read_github_delivery(json::Value&& v);
void write_github_delivery(json::Writer& w, const GithubDelivery& d);
json::Read<PullRequestChange> read_pull_request_change(json::Value&& v);
void write_pull_request_change(json::Writer& w, const PullRequestChange& p);
json::Read<GithubWatch> read_github_watch(json::Value&& v);
void write_github_watch(json::Writer& w, const GithubWatch& g);

}  // namespace tessild::records
