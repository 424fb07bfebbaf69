// One visitor from several lambdas, for std::visit: a variant given a new
// alternative then fails to compile until every visit handles it.
#pragma once

namespace tessild {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace tessild
