// Benchmark set-up has no caller to hand an error to: a failure stops the run with its code and
// message.
#pragma once

#include <expected>
#include <stdexcept>
#include <utility>

#include "base/error.hpp"

namespace kovrix::bench {

template <class T>
T must(std::expected<T, InstallerError> value) {
  if (!value) throw std::runtime_error(value.error().code + ": " + value.error().message);
  return std::move(*value);
}

}  // namespace kovrix::bench
