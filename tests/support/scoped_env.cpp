#include "support/scoped_env.hpp"

#include <cstdlib>

#include "base/encoding.hpp"

namespace kovrix::test {
namespace {

#ifdef _WIN32
// Windows keeps the environment in UTF-16: a value set as narrow text would lose its Cyrillic.
// Values are texts, not paths: converted as they are, separators and all.
std::wstring wide(const std::string& text) {
  const std::u16string units = utf16_from_utf8(text);
  return std::wstring(units.begin(), units.end());
}

std::optional<std::string> read(const std::string& name) {
  const wchar_t* value = _wgetenv(wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_from_utf16(reinterpret_cast<const char16_t*>(value));
}

void set(const std::string& name, const std::optional<std::string>& value) {
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}
#else
std::optional<std::string> read(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

void set(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
#endif

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
  return read(name);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(read(name_)) {
  set(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set(name_, old_);
}

}  // namespace kovrix::test
