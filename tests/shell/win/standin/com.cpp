#include "com.hpp"

#include <cstring>

#include "platform/win32.hpp"

namespace kovrix::standin {

std::string utf8(const wchar_t* text) {
  return text != nullptr ? platform::win32::narrow(text) : std::string();
}

std::wstring utf16(std::string_view text) {
  return platform::win32::widen(text);
}

LPWSTR co_text(std::wstring_view text) {
  // Room for the terminator, which a string_view need not have: "GET" takes 4 units, 8 bytes on
  // Windows.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

HRESULT out_text(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = co_text(text);
  // Empty text still allocates its terminator, so null means only that allocation failed.
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kovrix::standin
