// The two functions the shell takes from the loader, and the environment they create. The
// environment is the runtime's entry: the controller and its view, responses for the shell's
// resource handler, and the options of a controller (in-private mode, profile).
#include <windows.h>

#include "com.hpp"
#include "engine.hpp"
#include "record.hpp"
#include "ui_queue.hpp"
#include "webview.hpp"

namespace kovrix::standin {
namespace {

constexpr const wchar_t* kRuntimeVersion = L"130.0.2849.80";

class ControllerOptions : public ComObject<NotImplemented<ICoreWebView2ControllerOptions2>> {
 public:
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override {
    return out_text(profile, value);
  }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    profile = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = in_private ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    in_private = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ScriptLocale(LPWSTR* value) override {
    return out_text(locale, value);
  }
  HRESULT STDMETHODCALLTYPE put_ScriptLocale(LPCWSTR value) override {
    locale = value;
    return S_OK;
  }
  std::wstring profile;
  std::wstring locale;
  bool in_private = false;
};

class Environment : public ComObject<NotImplemented<ICoreWebView2Environment14>> {
 public:
  explicit Environment(std::wstring user_data) : user_data_(std::move(user_data)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create(parent, nullptr, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    if (options == nullptr) return E_POINTER;
    *options = make<ControllerOptions>().Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create(parent, options, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (!on_ui_thread("CreateWebResourceResponse")) return RPC_E_WRONG_THREAD;
    if (response == nullptr) return E_POINTER;
    *response = make<Response>(content, status, reason, headers).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return out_text(kRuntimeVersion, version);
  }
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* folder) override {
    return out_text(user_data_, folder);
  }
  KOVRIX_STANDIN_EVENT(NewBrowserVersionAvailable,
                       ICoreWebView2NewBrowserVersionAvailableEventHandler);
  KOVRIX_STANDIN_EVENT(BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler);
  KOVRIX_STANDIN_EVENT(ProcessInfosChanged, ICoreWebView2ProcessInfosChangedEventHandler);

 private:
  HRESULT create(HWND parent, ICoreWebView2ControllerOptions* options,
                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!on_ui_thread("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    wchar_t title[256] = L"";
    GetWindowTextW(parent, title, 256);
    Json line{{"event", "controller"}, {"parent_title", utf8(title)}};
    if (auto* given = static_cast<ControllerOptions*>(options)) {
      line["in_private"] = given->in_private;
      line["profile"] = utf8(given->profile.c_str());
    }
    record(line);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    post([keep, parent] {
      auto controller = make<Controller>(parent);
      set_controller(controller.Get());
      keep->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }

  std::wstring user_data_;
};

}  // namespace
}  // namespace kovrix::standin

using namespace kovrix::standin;

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  start_ui_queue();
  kovrix::Json line{
      {"event", "environment"},
      {"browser_folder", browser_folder ? kovrix::Json(utf8(browser_folder)) : nullptr},
      {"user_data_folder", user_data_folder ? kovrix::Json(utf8(user_data_folder)) : nullptr}};
  if (options != nullptr) {
    LPWSTR arguments = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments))) {
      line["arguments"] = utf8(arguments);
      CoTaskMemFree(arguments);
    }
    LPWSTR language = nullptr;
    if (SUCCEEDED(options->get_Language(&language))) {
      line["language"] = utf8(language);
      CoTaskMemFree(language);
    }
  }
  record(line);
  start_driver();
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
  post([keep, folder] { keep->Invoke(S_OK, make<Environment>(folder).Get()); });
  return S_OK;
}

// KOVRIX_STANDIN_RUNTIME_VERSION stands for the installed runtime's version; "none" for no
// runtime at all, which the loader reports as a missing file.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  start_ui_queue();
  start_driver();
  record({{"event", "runtime-version-asked"},
          {"browser_folder", browser_folder ? kovrix::Json(utf8(browser_folder)) : nullptr}});
  const wchar_t* installed = _wgetenv(L"KOVRIX_STANDIN_RUNTIME_VERSION");
  *version = nullptr;
  if (installed != nullptr && std::wstring_view(installed) == L"none") {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_text(installed != nullptr ? installed : kRuntimeVersion);
  return S_OK;
}
