// The little of COM the Win32 shell needs without a framework: an owning interface pointer, and
// completion and event handlers made from lambdas.
#pragma once

#include <atomic>
#include <utility>

#include <windows.h>

namespace kovrix::shell::com {

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ptr& operator=(Ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ptr() {
    if (p_ != nullptr) p_->Release();
  }
  // Takes over a reference the caller already holds.
  static Ptr adopt(T* p) {
    Ptr ptr;
    ptr.p_ = p;
    return ptr;
  }
  // Takes a reference of its own.
  static Ptr share(T* p) {
    if (p != nullptr) p->AddRef();
    return adopt(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: drops what it held.
  T** put() {
    *this = Ptr();
    return &p_;
  }
  template <class U>
  Ptr<U> query(REFIID iid) const {
    Ptr<U> other;
    if (p_ != nullptr) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

template <class Method>
struct InvokeOf;

// A handler interface is IUnknown plus one Invoke; this implements both around a callable.
template <class Interface, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  template <class F>
  class Handler final : public Interface {
   public:
    Handler(REFIID iid, F f) : iid_(iid), f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
      if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG left = --refs_;
      if (left == 0) delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

   private:
    std::atomic<ULONG> refs_{1};
    IID iid_;
    F f_;
  };
};

// `f` takes the interface's Invoke arguments and answers an HRESULT.
template <class Interface, class F>
Ptr<Interface> handler(REFIID iid, F f) {
  using Made = typename InvokeOf<decltype(&Interface::Invoke)>::template Handler<F>;
  return Ptr<Interface>::adopt(new Made(iid, std::move(f)));
}

}  // namespace kovrix::shell::com
