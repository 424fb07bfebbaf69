// The executor beneath the strands a piece of work runs on, for the socket
// task's own strand: Asio's strand stacked on a strand can free the inner
// one's state while it still runs handlers, when the stacked one goes with
// several threads running the context.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tessild::runtime {

inline boost::asio::any_io_executor beneath_strands(boost::asio::any_io_executor ex) {
  namespace asio = boost::asio;
  for (;;) {
    if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
      return s->get_inner_executor();
    const auto* s = ex.target<asio::strand<asio::any_io_executor>>();
    if (!s) return ex;
    asio::any_io_executor inner = s->get_inner_executor();
    ex = std::move(inner);
  }
}

}  // namespace tessild::runtime
