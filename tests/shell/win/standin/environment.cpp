// The two functions the shell takes from the loader, and the environment they create. The
// environment is the runtime's entry: the controller and its view, responses for the shell's
// resource handler, and the options of a controller (in-private mode).
#include <windows.h>

#include "com.hpp"
#include "engine.hpp"
#include "record.hpp"
#include "ui_queue.hpp"
#include "webview.hpp"

namespace kovrix::standin {
namespace {

// Answered by every environment, and by the version query when the environment variable is not
// set.
constexpr const wchar_t* kRuntimeVersion = L"130.0.2849.80";

class ControllerOptions : public ComObject<NotImplemented<ICoreWebView2ControllerOptions2>> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    return out_value(in_private, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    // Any nonzero BOOL counts as true, so the flag holds a plain yes or no.
    in_private = value != FALSE;
    return S_OK;
  }
  // Public because Environment::create reads it straight from the object to put it in the
  // controller event.
  bool in_private = false;
};

// Both ways of creating a controller end in create(), so the checks, the record line and the
// delayed completion are the same with or without options.
class Environment : public ComObject<NotImplemented<ICoreWebView2Environment14>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Without options the controller event has no "in_private" key, which keeps this case apart
    // from options that were given with the mode off.
    return create(parent, nullptr, handler);
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    return hand_out(make<ControllerOptions>(), options);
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
    return hand_out(make<Response>(content, status, reason, headers), response);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return out_text(kRuntimeVersion, version);
  }

 private:
  // Checks the arguments and records the request at once, but makes the controller in a later
  // task. The shell therefore gets S_OK first and its handler is called afterwards from the
  // message loop.
  HRESULT create(HWND parent, ICoreWebView2ControllerOptions* options,
                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!on_ui_thread("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    wchar_t title[256] = L"";
    // The size counts the terminating null, so a title longer than 255 characters is recorded cut
    // short.
    GetWindowTextW(parent, title, 256);
    Json line{{"event", "controller"}, {"parent_title", utf8(title)}};
    // The cast relies on the options having come from CreateCoreWebView2ControllerOptions; an
    // object of another class must not be passed here.
    if (auto* given = static_cast<ControllerOptions*>(options)) {
      line["in_private"] = given->in_private;
    }
    record(line);
    // The task runs after this call has returned, when the caller may have released its handler;
    // the captured reference keeps it alive until then.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    post([keep, parent] {
      auto controller = make<Controller>(parent);
      // Set before the handler is invoked, so the driver's controller is already in place while
      // the shell's completion code runs.
      set_controller(controller.Get());
      keep->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
};

}  // namespace
}  // namespace kovrix::standin

using namespace kovrix::standin;

// Starts the queue first, because the window and thread it sets up are what post() and the thread
// checks depend on. The environment itself is made only when the posted task runs.
STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  start_ui_queue();
  // A null folder is recorded as JSON null, so it stays distinct from an empty string.
  kovrix::Json line{
      {"event", "environment"},
      {"browser_folder", browser_folder ? kovrix::Json(utf8(browser_folder)) : nullptr},
      {"user_data_folder", user_data_folder ? kovrix::Json(utf8(user_data_folder)) : nullptr}};
  if (options != nullptr) {
    LPWSTR arguments = nullptr;
    // The getter hands over a string allocated for the caller, so it is freed here once it has
    // been copied into the line. If the getter fails, the key is left out.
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
  // Recorded before the driver starts and before the completion is posted, so this line comes
  // ahead of whatever they cause.
  record(line);
  start_driver();
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  // The temporary reference lasts until Invoke returns; the handler has to take its own to keep
  // the environment.
  post([keep] { keep->Invoke(S_OK, make<Environment>().Get()); });
  return S_OK;
}

// KOVRIX_STANDIN_RUNTIME_VERSION stands for the installed runtime's version; "none" for no
// runtime at all, which the loader reports as a missing file.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  // The version may be asked for before any environment is created, so the queue and driver are
  // started here too. Whichever entry point is called first fixes the UI thread, since later calls
  // leave an existing queue alone.
  start_ui_queue();
  start_driver();
  record({{"event", "runtime-version-asked"},
          {"browser_folder", browser_folder ? kovrix::Json(utf8(browser_folder)) : nullptr}});
  const wchar_t* installed = _wgetenv(L"KOVRIX_STANDIN_RUNTIME_VERSION");
  *version = nullptr;
  // The view makes this a comparison of characters, not of pointers. In this case the caller gets
  // a null version and 0x80070002, the HRESULT form of Win32 error 2.
  if (installed != nullptr && std::wstring_view(installed) == L"none") {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = co_text(installed != nullptr ? installed : kRuntimeVersion);
  return S_OK;
}
