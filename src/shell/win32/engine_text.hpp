// Text the web engine hands out: UTF-16 it allocated, which the shell must free.
#pragma once

#include <string>

#include <windows.h>

#include "platform/win32.hpp"

namespace kovrix::shell {

// Calls `get` with an out-parameter, answers the text as UTF-8 (empty when the call failed) and
// frees what the engine allocated.
template <class Get>
std::string take_text(Get get) {
  LPWSTR text = nullptr;
  std::string result;
  if (SUCCEEDED(get(&text)) && text != nullptr) result = platform::win32::narrow(text);
  ::CoTaskMemFree(text);
  return result;
}

}  // namespace kovrix::shell
