// The program's shared headers and the test framework, parsed once per
// build for every test program.
#pragma once

#include "program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
