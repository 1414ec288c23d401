// Looks at the installer's window from outside, as a user's desktop would, for the window tests
// under wine (tests/win32_window/run). Commands, each printing one finding per line:
//   size             the main window's client size and the DPI it runs at
//   shrink           its client size after a program asked it to shrink to 100 x 100
//   dialog <button>  the texts of the task dialog over the main window (title first, then every
//                    control's text), then presses the button with the text <button>
// Exit status 0 when it found what it looks at within 20 seconds, 1 otherwise.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kTitle = L"Kovrix Plugin Dunvo";
constexpr const wchar_t* kMainClass = L"KovrixPluginDunvoWindow";

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring text_of(HWND window) {
  wchar_t buffer[2048] = {};
  ::SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK,
                        2000, nullptr);
  return buffer;
}

template <class Find>
HWND wait_for(Find find) {
  for (int i = 0; i < 200; ++i) {
    if (HWND found = find()) return found;
    ::Sleep(100);
  }
  return nullptr;
}

int size() {
  HWND window = wait_for([] { return ::FindWindowW(kMainClass, kTitle); });
  if (window == nullptr) return 1;
  RECT client{};
  ::GetClientRect(window, &client);
  std::printf("client %ldx%ld\n", client.right, client.bottom);
  std::printf("dpi %u\n", ::GetDpiForWindow(window));
  return 0;
}

int shrink() {
  HWND window = wait_for([] { return ::FindWindowW(kMainClass, kTitle); });
  if (window == nullptr) return 1;
  RECT client{};
  ::SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  ::GetClientRect(window, &client);
  std::printf("shrunk %ldx%ld\n", client.right, client.bottom);
  return 0;
}

struct Search {
  HWND main;
  HWND dialog = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t type[64] = {};
  ::GetClassNameW(window, type, 64);
  if (std::wstring(type) == L"#32770" && ::GetWindow(window, GW_OWNER) == search->main &&
      ::IsWindowVisible(window)) {
    search->dialog = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect(HWND window, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
  return TRUE;
}

int dialog(const std::wstring& press) {
  HWND main = wait_for([] { return ::FindWindowW(kMainClass, kTitle); });
  if (main == nullptr) return 1;
  HWND found = wait_for([main] {
    Search search{main};
    ::EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&search));
    return search.dialog;
  });
  if (found == nullptr) return 1;
  std::printf("title %s\n", utf8(text_of(found)).c_str());
  std::vector<HWND> children;
  ::EnumChildWindows(found, collect, reinterpret_cast<LPARAM>(&children));
  HWND button = nullptr;
  for (HWND child : children) {
    const std::wstring text = text_of(child);
    if (text.empty()) continue;
    std::printf("text %s\n", utf8(text).c_str());
    if (text == press) button = child;
  }
  std::fflush(stdout);
  if (button == nullptr) return 1;
  ::PostMessageW(button, BM_CLICK, 0, 0);
  return 0;
}

}  // namespace

int main() {
  // The button's text is Cyrillic: read the arguments as UTF-16, not in the ANSI code page.
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc == 2 && std::wstring(argv[1]) == L"size") return size();
  if (argc == 2 && std::wstring(argv[1]) == L"shrink") return shrink();
  if (argc == 3 && std::wstring(argv[1]) == L"dialog") return dialog(argv[2]);
  std::fprintf(stderr, "usage: window_probe size | shrink | dialog <button>\n");
  return 2;
}
