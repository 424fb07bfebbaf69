// What a request to the service that runs while the loop turns on answers:
// the pairing start, a pairing poll or the harness removal. At most one is
// under way; the request itself touches nothing of the App.
#pragma once

#include <cstdint>
#include <variant>

#include "api/pairing.hpp"
#include "base/report.hpp"
#include "records/pairing.hpp"

namespace tessild::tui {

enum class ServiceRequestKind : std::uint8_t { PairingStart, PairingPoll, Removal };

using ServiceAnswer =
    std::variant<Result<records::CreatedPairing>, Result<api::PairingPoll>, Status>;

}  // namespace tessild::tui
