// A stream layer beneath the WebSocket stream that can hold back what is
// written and send it ahead of the next write that is not held, in one
// write to the layer below: frames queued one behind the other leave in
// one system call, each exactly as the WebSocket stream wrote it.
//
// Holding is the owner's choice, write by write: it corks only while more
// is about to follow, so a lone message goes straight through, with
// nothing added. Whatever is written while uncorked (a control frame
// answered from a read, a ping, a close) carries what is held out first.
// Like the layer below, it takes one write at a time.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tessild::runtime {

namespace corked_detail {

// Hands the handler on to `then` with the outcome; what is associated with
// the handler (executor, allocator, cancellation slot) stays so meanwhile.
template <class Handler, class Then>
struct Continue {
  Handler handler;
  Then then;

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(then)(std::move(handler), std::forward<Args>(args)...);
  }
};

}  // namespace corked_detail

template <class Next>
class CorkedStream {
 public:
  using next_layer_type = std::remove_reference_t<Next>;
  using executor_type = typename next_layer_type::executor_type;

  // Past this much held, a write goes out with what is held at once.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 10;

  template <class... Args>
  explicit CorkedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // While corked, writes that fit are held; uncorked, the next write takes
  // what is held with it.
  void cork(bool on) noexcept { corked_ = on; }
  std::size_t held_bytes() const noexcept { return held_.size(); }

  // After a Close the owner asked for, or one answering the peer's, the
  // handshake is whole and the teardown is Beast's. After one Beast wrote
  // of its own, failing the link
  // (a message over the limit, a broken frame), the peer may still be
  // sending, and a close with its bytes unread would reset its side before
  // it reads the Close: only what is held is written, and the rest of the
  // teardown is left to the owner.
  void close_asked() noexcept { close_asked_ = true; }
  bool teardown_left() const noexcept { return teardown_left_; }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return next_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& b) { write(std::move(handler), b); }, token,
        buffers);
  }

 private:
  template <class Handler, class ConstBufferSequence>
  void write(Handler handler, const ConstBufferSequence& buffers) {
    namespace asio = boost::asio;
    const std::size_t size = asio::buffer_size(buffers);
    const bool hold = corked_ && held_.size() + size <= kMaxHeldBytes;
    if (!hold && held_.empty()) {
      next_.async_write_some(buffers, std::move(handler));
      return;
    }
    auto ex = asio::get_associated_executor(handler, next_.get_executor());
    if (hold) {
      held_.resize(held_.size() + size);
      asio::buffer_copy(asio::buffer(held_.data() + held_.size() - size, size), buffers);
      // Never completed inside the call that starts it.
      asio::post(ex,
                 boost::beast::bind_handler(std::move(handler), boost::beast::error_code{}, size));
      return;
    }
    // What is held goes first, and all of it: the caller counts only its own bytes.
    const std::size_t held = held_.size();
    asio::async_write(
        next_, boost::beast::buffers_cat(asio::buffer(held_), buffers),
        continue_with(std::move(handler),
                      [this, held](auto h, boost::beast::error_code ec, std::size_t n) {
                        held_.clear();
                        std::move(h)(ec, n > held ? n - held : 0);
                      }));
  }

  template <class Handler, class Then>
  static corked_detail::Continue<Handler, Then> continue_with(Handler handler, Then then) {
    return {std::move(handler), std::move(then)};
  }

  // Beast tears the stream down straight after every Close it wrote, which
  // may be held: what is held leaves ahead of the teardown.
  template <class Handler>
  void teardown_after_held(boost::beast::role_type role, Handler handler) {
    if (!close_asked_) teardown_left_ = true;
    if (held_.empty()) {
      teardown_beneath(role, std::move(handler), true);
      return;
    }
    boost::asio::async_write(
        next_, boost::asio::buffer(held_),
        continue_with(std::move(handler),
                      [this, role](auto h, boost::beast::error_code, std::size_t) {
                        held_.clear();
                        teardown_beneath(role, std::move(h), false);
                      }));
  }

  // Beast's teardown of the layer below, unless it is left to the owner;
  // `initiating` when called from the call that started the teardown.
  template <class Handler>
  void teardown_beneath(boost::beast::role_type role, Handler handler, bool initiating) {
    using boost::beast::websocket::async_teardown;
    if (!teardown_left_) {
      async_teardown(role, next_, std::move(handler));
    } else if (initiating) {
      auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
      boost::asio::post(ex,
                        boost::beast::bind_handler(std::move(handler), boost::beast::error_code{}));
    } else {
      std::move(handler)(boost::beast::error_code{});
    }
  }

  void teardown_after_held(boost::beast::role_type role, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    if (!held_.empty()) boost::asio::write(next_, boost::asio::buffer(held_), ec);
    held_.clear();
    teardown(role, next_, ec);
  }

  template <class N>
  friend void teardown(boost::beast::role_type, CorkedStream<N>&, boost::beast::error_code&);
  template <class N, class TeardownHandler>
  friend void async_teardown(boost::beast::role_type, CorkedStream<N>&, TeardownHandler&&);

  Next next_;
  bool corked_ = false;
  bool close_asked_ = false;
  bool teardown_left_ = false;
  std::string held_;
};

template <class Next>
void teardown(boost::beast::role_type role, CorkedStream<Next>& stream,
              boost::beast::error_code& ec) {
  stream.teardown_after_held(role, ec);
}

template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CorkedStream<Next>& stream,
                    TeardownHandler&& handler) {
  stream.teardown_after_held(role,
                             std::decay_t<TeardownHandler>(std::forward<TeardownHandler>(handler)));
}

}  // namespace tessild::runtime

template <template <class, class> class Associator, class Handler, class Then,
          class DefaultCandidate>
struct boost::asio::associator<Associator, tessild::runtime::corked_detail::Continue<Handler, Then>,
                               DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const tessild::runtime::corked_detail::Continue<Handler, Then>& c) noexcept {
    return Associator<Handler, DefaultCandidate>::get(c.handler);
  }
  static auto get(const tessild::runtime::corked_detail::Continue<Handler, Then>& c,
                  const DefaultCandidate& d) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(c.handler, d)) {
    return Associator<Handler, DefaultCandidate>::get(c.handler, d);
  }
};
