// The Win32 front end: one top-level window around a WebView2 controller.
#include "shell/window.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_env.hpp"
#include "config.hpp"
#include "platform/folders.hpp"
#include "platform/win32.hpp"
#include "shell/facilities.hpp"
#include "shell/page_calls.hpp"
#include "shell/updater_bridge.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/bridge.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/dialogs.hpp"
#include "shell/win32/engine_text.hpp"
#include "shell/win32/link_policy.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace kovrix::shell {
namespace {

constexpr const wchar_t* kWindowClass = L"KovrixPluginDunvoWindow";
constexpr int kWidth = 820;
constexpr int kHeight = 720;
constexpr int kMinWidth = 680;
constexpr int kMinHeight = 600;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
// The oldest runtime with every interface the shell relies on (controller options with the
// in-private profile among them); the Evergreen runtime of Windows 10 and 11 is far newer.
constexpr int kMinimumRuntimeMajor = 110;
constexpr UINT kRunPosted = WM_APP + 1;
constexpr int kIconResource = 1;

void print_failure(std::string_view reason) {
  std::fprintf(stderr, "failed to run %s: %.*s\n", config::kProductName,
               static_cast<int>(reason.size()), reason.data());
}

std::string hresult_text(HRESULT hr) {
  return platform::win32::error(static_cast<unsigned long>(hr)).text;
}

// The one window and what hangs off it; lives on run_window's stack until the loop ends.
struct Shell {
  HWND window = nullptr;
  WebView2Loader loader;
  com::Ptr<ICoreWebView2Environment> environment;
  com::Ptr<ICoreWebView2Controller> controller;
  com::Ptr<ICoreWebView2> view;
  std::unique_ptr<WebMessageBridge> bridge;
  std::shared_ptr<UpdaterEvents> updater;
  int exit_status = 0;
};

// From any thread; a task posted after the window is gone is dropped.
void post_to_window(HWND window, std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  if (!::PostMessageW(window, kRunPosted, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

RECT work_area_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(monitor, &info);
  return info.rcWork;
}

// The outer size of a logical inner size at `dpi`, never larger than the work area.
SIZE outer_size(int width, int height, UINT dpi, const RECT& work) {
  RECT rect{0, 0, ::MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi);
  return {std::min(rect.right - rect.left, work.right - work.left),
          std::min(rect.bottom - rect.top, work.bottom - work.top)};
}

SIZE minimum_size(HWND window) {
  return outer_size(kMinWidth, kMinHeight, ::GetDpiForWindow(window),
                    work_area_of(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)));
}

// Sized for its DPI and centred in the work area of the primary monitor.
void place_window(HWND window) {
  const RECT work = work_area_of(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
  const SIZE size = outer_size(kWidth, kHeight, ::GetDpiForWindow(window), work);
  const int x = work.left + (work.right - work.left - size.cx) / 2;
  const int y = work.top + (work.bottom - work.top - size.cy) / 2;
  ::SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void fit_view(Shell& shell) {
  if (!shell.controller) return;
  RECT client{};
  ::GetClientRect(shell.window, &client);
  shell.controller->put_Bounds(client);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* shell = reinterpret_cast<Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case kRunPosted: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE min = minimum_size(window);
      limits->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // Also for a size set by a program or the window system, not only a drag of the frame.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      if ((pos->flags & SWP_NOSIZE) == 0 && !::IsIconic(window) && !::IsZoomed(window)) {
        const SIZE min = minimum_size(window);
        pos->cx = std::max(pos->cx, static_cast<int>(min.cx));
        pos->cy = std::max(pos->cy, static_cast<int>(min.cy));
      }
      break;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (shell != nullptr) fit_view(*shell);
      return 0;
    case WM_SETFOCUS:
      if (shell != nullptr && shell->controller) {
        shell->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_CLOSE:
      if (shell != nullptr && shell->controller) shell->controller->Close();
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND create_main_window(Shell& shell) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = window_procedure;
  type.hInstance = instance;
  type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&type) == 0) return nullptr;
  const std::wstring title = platform::win32::widen(config::kProductName);
  HWND window =
      ::CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, &shell);
  if (window == nullptr) return nullptr;
  shell.window = window;
  place_window(window);
  return window;
}

// The runtime is there and new enough; its version text reads "<major>.<minor>..." and may
// carry a channel name after a space.
bool runtime_usable(const WebView2Loader& loader) {
  const std::string version =
      take_text([&](LPWSTR* text) { return loader.browser_version(nullptr, text); });
  return std::strtol(version.c_str(), nullptr, 10) >= kMinimumRuntimeMajor;
}

void stop(Shell& shell, std::string_view reason) {
  print_failure(reason);
  show_start_failure(shell.window, reason);
  shell.exit_status = 1;
  ::DestroyWindow(shell.window);
}

HRESULT configure_settings(ICoreWebView2* view) {
  com::Ptr<ICoreWebView2Settings> settings;
  if (HRESULT hr = view->get_Settings(settings.put()); FAILED(hr)) return hr;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // Reload, find, print, the address keys: none of them has a place in an installer's window.
  auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3);
  if (!keys) return E_NOINTERFACE;
  return keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

HRESULT on_process_failed(Shell& shell, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (HRESULT hr = args->get_ProcessFailedKind(&kind); FAILED(hr)) return hr;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    print_failure("the page's process ended unexpectedly");
    shell.exit_status = 1;
    ::PostMessageW(shell.window, WM_CLOSE, 0, 0);
  }
  return S_OK;
}

// Everything the page may reach, then the page itself.
HRESULT wire_view(Shell& shell) {
  ICoreWebView2* view = shell.view.get();
  if (HRESULT hr = configure_settings(view); FAILED(hr)) return hr;
  EventRegistrationToken token{};
  if (HRESULT hr = view->AddWebResourceRequestedFilter(kAppRequestFilter,
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(hr)) {
    return hr;
  }
  auto serve = [env = shell.environment](ICoreWebView2*,
                                         ICoreWebView2WebResourceRequestedEventArgs* args) {
    return serve_app_request(env.get(), args);
  };
  if (HRESULT hr = view->add_WebResourceRequested(
          com::handler<ICoreWebView2WebResourceRequestedEventHandler>(
              IID_ICoreWebView2WebResourceRequestedEventHandler, serve)
              .get(),
          &token);
      FAILED(hr)) {
    return hr;
  }
  if (HRESULT hr = guard_navigation(view); FAILED(hr)) return hr;
  HWND window = shell.window;
  if (HRESULT hr = answer_script_dialogs(
          view, window, [window](std::function<void()> task) { post_to_window(window, task); });
      FAILED(hr)) {
    return hr;
  }
  if (HRESULT hr = shell.bridge->attach(view); FAILED(hr)) return hr;
  auto failed = [&shell](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    return on_process_failed(shell, args);
  };
  if (HRESULT hr = view->add_ProcessFailed(com::handler<ICoreWebView2ProcessFailedEventHandler>(
                                               IID_ICoreWebView2ProcessFailedEventHandler, failed)
                                               .get(),
                                           &token);
      FAILED(hr)) {
    return hr;
  }
  attach_updater_events(
      *shell.updater,
      {[window, &shell](const Json& detail) {
         // From a worker: the view is touched on the UI thread alone, where the shell outlives
         // the window and so every task the window still runs.
         std::string message = to_compact_json(Json{{"event", kUpdaterEvent}, {"detail", detail}});
         post_to_window(window, [&shell, message] { post_json(shell.view.get(), message); });
       },
       [window] { ::PostMessageW(window, WM_CLOSE, 0, 0); }});
  fit_view(shell);
  return view->Navigate(kStartPage);
}

HRESULT on_controller(Shell& shell, HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    stop(shell, "the web view cannot be created: " + hresult_text(result));
    return S_OK;
  }
  shell.controller = com::Ptr<ICoreWebView2Controller>::share(controller);
  if (HRESULT hr = controller->get_CoreWebView2(shell.view.put()); FAILED(hr) || !shell.view) {
    stop(shell, "the web view cannot be created: " + hresult_text(hr));
    return S_OK;
  }
  if (HRESULT hr = wire_view(shell); FAILED(hr)) {
    stop(shell, "the web view cannot be set up: " + hresult_text(hr));
  }
  return S_OK;
}

// In-private where the runtime has it: the engine then keeps no website data on disk. The user
// data folder still holds the engine's own files.
HRESULT create_controller(Shell& shell) {
  auto done = com::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [&shell](HRESULT result, ICoreWebView2Controller* controller) {
        return on_controller(shell, result, controller);
      });
  auto with_options =
      shell.environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
  if (with_options) {
    com::Ptr<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(with_options->CreateCoreWebView2ControllerOptions(options.put())) && options &&
        SUCCEEDED(options->put_IsInPrivateModeEnabled(TRUE))) {
      return with_options->CreateCoreWebView2ControllerWithOptions(shell.window, options.get(),
                                                                   done.get());
    }
  }
  return shell.environment->CreateCoreWebView2Controller(shell.window, done.get());
}

HRESULT on_environment(Shell& shell, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    stop(shell, "the web view's environment cannot be created: " + hresult_text(result));
    return S_OK;
  }
  shell.environment = com::Ptr<ICoreWebView2Environment>::share(environment);
  if (HRESULT hr = create_controller(shell); FAILED(hr)) {
    stop(shell, "the web view cannot be created: " + hresult_text(hr));
  }
  return S_OK;
}

void run_loop() {
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Asks the runtime for the engine, its data in the application's own folder; the page is
// wired once the environment answers (on_environment). A failure ends the program there.
void start_engine(Shell& shell) {
  auto data = platform::local_app_data_folder(config::kApplicationId);
  if (!data) {
    stop(shell, "the local application data folder is unknown: " + data.error().text);
    return;
  }
  const std::wstring folder = (*data / L"WebView2").native();
  auto created = com::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&shell](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(shell, result, environment);
      });
  if (HRESULT hr = shell.loader.create_environment(nullptr, folder.c_str(), nullptr, created.get());
      FAILED(hr)) {
    stop(shell, "the web view's environment cannot be created: " + hresult_text(hr));
  }
}

}  // namespace

int run_window(const WindowOptions&) {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    print_failure("COM cannot be initialised");
    return 1;
  }
  Shell shell;
  // Start-up order: the opener's link handler (guard_navigation), then the process and updater
  // facilities, the commands, and the window and page. The command table is read first only so
  // that no facility can take a command's name.
  app::CommandRegistry commands = app::build_command_registry();
  ShellFacilities facilities(commands);
  shell.updater = add_updater_facilities(facilities);

  if (create_main_window(shell) == nullptr) {
    print_failure("the window cannot be created: " + platform::win32::last_error().text);
    return 1;
  }
  ::ShowWindow(shell.window, SW_SHOWNORMAL);
  ::UpdateWindow(shell.window);

  auto loader = load_webview2();
  if (!loader) {
    stop(shell, loader.error());
    run_loop();
    return shell.exit_status;
  }
  shell.loader = *loader;
  // Nothing is written before this: without a runtime the program leaves no trace.
  if (!runtime_usable(shell.loader)) {
    print_failure("no usable WebView2 runtime");
    show_runtime_missing(shell.window);
    ::DestroyWindow(shell.window);
    run_loop();
    return 1;
  }
  HWND window = shell.window;
  shell.bridge = std::make_unique<WebMessageBridge>(
      page_calls(std::move(facilities), std::move(commands), app::production_app_env()),
      [window](std::function<void()> task) { post_to_window(window, std::move(task)); });

  start_engine(shell);
  run_loop();
  return shell.exit_status;
}

}  // namespace kovrix::shell
