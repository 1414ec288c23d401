// The loop of every sweep that re-runs an operation at each of its mutation points
// (platform/fault.hpp) in turn, once it has learnt how many the operation has.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault.hpp"

namespace kovrix::test {

// Calls at(n) for n = 1 .. points, each under the trace "<what> <n>", and stops once the test
// has failed: the points after a fault mostly repeat it, and a sweep has thousands.
template <class At>
void for_each_mutation_point(std::uint64_t points, std::string_view what, At at) {
  for (std::uint64_t n = 1; n <= points && !::testing::Test::HasFailure(); ++n) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(n));
    at(n);
  }
}

// How many mutations `operation` makes, learnt by running it once in this process: what a sweep
// then strikes one by one.
template <class Operation>
std::uint64_t count_mutations(Operation operation) {
  const std::uint64_t before = platform::fault::mutation_count();
  operation();
  return platform::fault::mutation_count() - before;
}

}  // namespace kovrix::test
