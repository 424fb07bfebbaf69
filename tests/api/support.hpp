// Helpers for the tests of the service clients and the libraries above
// them: the real-time runners beside the fake service, and scoped
// environment variables, under the names these tests use.
#pragma once

#include "support/fake_service.hpp"
#include "support/real_time.hpp"
#include "support/scoped_env.hpp"

namespace tessild::api::testing {

using test_support::FakeService;
using test_support::FakeServiceOptions;
using test_support::Json;
using test_support::run;
using test_support::run_until;
using test_support::ScopedEnv;
using test_support::start_fake;

}  // namespace tessild::api::testing
