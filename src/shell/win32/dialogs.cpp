#include "shell/win32/dialogs.hpp"

#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "platform/win32.hpp"
#include "shell/link_policy.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/engine_text.hpp"

namespace kovrix::shell {
namespace {

constexpr int kFirstButton = 100;

struct Dialog {
  std::wstring instruction;
  std::wstring content;
  std::vector<std::wstring> buttons;  // in the order shown
  int default_button = 0;             // index into buttons
  PCWSTR icon = nullptr;
};

// The index of the button pressed; -1 when the dialog was closed any other way.
int show(HWND owner, const Dialog& dialog) {
  const std::wstring title = platform::win32::widen(config::kProductName);
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    buttons.push_back({kFirstButton + static_cast<int>(i), dialog.buttons[i].c_str()});
  }
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = dialog.icon;
  config.pszMainInstruction = dialog.instruction.empty() ? nullptr : dialog.instruction.c_str();
  config.pszContent = dialog.content.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = kFirstButton + dialog.default_button;
  int pressed = 0;
  if (FAILED(::TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return -1;
  const int index = pressed - kFirstButton;
  return index >= 0 && index < static_cast<int>(buttons.size()) ? index : -1;
}

}  // namespace

HRESULT answer_script_dialogs(ICoreWebView2* view, HWND owner, PostToUi post) {
  auto on_dialog = [owner, post](ICoreWebView2*,
                                 ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    if (HRESULT hr = args->get_Kind(&kind); FAILED(hr)) return hr;
    if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM &&
        kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT) {
      return S_OK;  // declined: the page asks no prompts
    }
    com::Ptr<ICoreWebView2Deferral> deferral;
    if (HRESULT hr = args->GetDeferral(deferral.put()); FAILED(hr)) return hr;
    const std::string message = take_text([&](LPWSTR* out) { return args->get_Message(out); });
    // A modal loop inside the engine's event would run the engine's events within its own.
    post([owner, kind, message, deferral,
          args = com::Ptr<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args)] {
      Dialog dialog{{}, platform::win32::widen(message), {}, 0, nullptr};
      if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) {
        dialog.buttons = {L"Отмена", L"Продолжить"};
        dialog.default_button = 0;
        if (show(owner, dialog) == 1) args->Accept();
      } else {
        dialog.buttons = {L"Продолжить"};
        show(owner, dialog);
        args->Accept();
      }
      deferral->Complete();
    });
    return S_OK;
  };
  EventRegistrationToken token{};
  return view->add_ScriptDialogOpening(
      com::handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler, std::move(on_dialog))
          .get(),
      &token);
}

void show_runtime_missing(HWND owner) {
  const Dialog dialog{
      L"Нужен компонент Microsoft Edge WebView2",
      L"Окно приложения показывает Microsoft Edge WebView2 Runtime, а на этом компьютере его нет "
      L"или его версия устарела. Установите его со страницы загрузки Microsoft и запустите "
      L"Kovrix Plugin Dunvo снова.",
      {L"Открыть страницу загрузки", L"Закрыть"},
      0,
      TD_WARNING_ICON};
  if (show(owner, dialog) == 0) open_external_link(kRuntimeDownloadPage);
}

void show_start_failure(HWND owner, std::string_view reason) {
  const Dialog dialog{L"Не удалось запустить Kovrix Plugin Dunvo",
                      L"Техническая причина: " + platform::win32::widen(reason),
                      {L"Закрыть"},
                      0,
                      TD_ERROR_ICON};
  show(owner, dialog);
}

}  // namespace kovrix::shell
