#include "base/async/cancel.hpp"

#include <mutex>
#include <vector>

#include "base/async/notifier.hpp"

namespace tessild::async {

struct CancellationToken::Node {
  mutable std::mutex mutex;
  bool cancelled = false;
  std::vector<std::weak_ptr<Node>> children;
  detail::Notifier notifier;

  void cancel() {
    std::vector<std::weak_ptr<Node>> kids;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
    }
    notifier.notify_all();
    for (auto& weak : kids)
      if (auto kid = weak.lock()) kid->cancel();
  }
};

CancellationToken::CancellationToken() : node_(std::make_shared<Node>()) {}

CancellationToken CancellationToken::child() const {
  auto kid = std::make_shared<Node>();
  std::lock_guard lock(node_->mutex);
  if (node_->cancelled) {
    kid->cancelled = true;
  } else {
    // Children that are gone are pruned here, so short-lived children of a
    // long-lived token do not pile up.
    std::erase_if(node_->children, [](const std::weak_ptr<Node>& w) { return w.expired(); });
    node_->children.push_back(kid);
  }
  return CancellationToken(std::move(kid));
}

void CancellationToken::cancel() const {
  node_->cancel();
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(node_->mutex);
  return node_->cancelled;
}

namespace {

// Takes the node by value: the token may be a temporary gone before the
// wait starts.
boost::asio::awaitable<void> wait_cancelled(std::shared_ptr<CancellationToken::Node> node) {
  co_await node->notifier.wait_until(node->mutex, [&] { return node->cancelled; });
}

}  // namespace

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  return wait_cancelled(node_);
}

}  // namespace tessild::async

namespace tessild::async {

Readiness CancellationToken::readiness() const {
  return {&node_->notifier, [node = node_] {
            std::lock_guard lock(node->mutex);
            return node->cancelled;
          }};
}

}  // namespace tessild::async
