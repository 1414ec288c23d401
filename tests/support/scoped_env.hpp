// Reading the environment as UTF-8 on either system, and a variable set (or unset) for the life
// of an object, then restored.
#pragma once

#include <optional>
#include <string>

namespace kovrix::test {

// The variable's value as UTF-8, or nullopt when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

class ScopedEnv {
 public:
  // An empty optional unsets the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;  // UTF-8
};

}  // namespace kovrix::test
