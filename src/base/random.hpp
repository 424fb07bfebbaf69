// A cheap random pick, so that no source a loop reads first is always the
// same one. Not for secrets.
#pragma once

#include <cstddef>

namespace tessild {

// A number in [0, n), n > 0; each thread draws from an engine of its own.
std::size_t random_below(std::size_t n);
// random_below(2) == 0, without the division a range asks for.
bool random_coin();

}  // namespace tessild
