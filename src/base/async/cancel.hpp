// Cancellation tokens. Copies share one token; a child token is cancelled
// with its parent (and so with every ancestor), never the other way round.
// Safe across threads.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/branch.hpp"

namespace tessild::async {

class CancellationToken {
 public:
  CancellationToken();

  CancellationToken child() const;
  void cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled (at once when it already is).
  // Consumes nothing, so it can be a select branch as it is.
  boost::asio::awaitable<void> cancelled() const;
  // The same as a check, for a select that runs no coroutine for it.
  Readiness readiness() const;

  struct Node;  // internal

 private:
  explicit CancellationToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

}  // namespace tessild::async
