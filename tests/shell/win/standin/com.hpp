// What every object of the stand-in engine shares: reference counting and QueryInterface over
// the interface chain of its NotImplemented base, the engine's text conventions (UTF-16 in,
// CoTaskMemAlloc'd copies out), and event sources with their registration tokens.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "not_implemented.hpp"

namespace kovrix::standin {

using Microsoft::WRL::ComPtr;

template <class Base>
class ComObject : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    const bool known = IsEqualIID(iid, IID_IUnknown) ||
                       std::ranges::any_of(Base::kInterfaces,
                                           [&](const IID* each) { return IsEqualIID(iid, *each); });
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Base*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A new object holding the one reference it was born with.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

// An out parameter set to `value`.
template <class T, class V>
HRESULT out_value(const V& value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Hands the caller a reference of its own to `object` (null allowed), as an out parameter.
template <class Interface, class T>
HRESULT hand_out(const ComPtr<T>& object, Interface** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.Get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

std::string utf8(const wchar_t* text);
std::wstring utf16(std::string_view text);
// A copy the caller frees with CoTaskMemFree, as the engine hands out every text.
LPWSTR co_text(std::wstring_view text);
HRESULT out_text(std::wstring_view text, LPWSTR* out);

// The handlers of one event, called in the order they were added; a handler may remove itself
// (or add another) while it runs.
template <class Handler>
class EventSource {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_++;
    handlers_[token->value] = handler;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  bool empty() const { return handlers_.empty(); }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    auto handlers = handlers_;
    for (auto& [token, handler] : handlers) handler->Invoke(sender, args);
  }

 private:
  std::int64_t next_ = 1;
  std::map<std::int64_t, ComPtr<Handler>> handlers_;
};

// add_X/remove_X of one event, kept in the member X_.
#define KOVRIX_STANDIN_EVENT(Name, Handler)                                                        \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return Name##_.add(handler, token);                                                            \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return Name##_.remove(token);                                                                  \
  }                                                                                                \
  EventSource<Handler> Name##_

}  // namespace kovrix::standin
