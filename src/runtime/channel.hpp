// What the application holds of one runtime link. The transport serves
// these queues itself.
//
// Dropping `outgoing` closes the link in good order: what is queued is
// still sent, then the transport starts its closing handshake. The end of
// `incoming` tells the application that the link is gone.
#pragma once

#include "base/async/queue.hpp"
#include "runtime/messages.hpp"

namespace tessild::runtime {

struct RuntimeChannel {
  async::Sender<FromRuntimeMessage> outgoing;
  async::Receiver<ToRuntimeMessage> incoming;
};

}  // namespace tessild::runtime
