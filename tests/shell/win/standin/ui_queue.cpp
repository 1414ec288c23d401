/*
 * Runs queued functions on one thread through a hidden message-only window. post() appends to a
 * locked deque and sends the window a message; the window procedure takes one task per message, so
 * tasks run in the order they were queued. The same window carries the timer behind every_tick().
 */
#include "ui_queue.hpp"

#include <windows.h>

#include <deque>
#include <mutex>

#include "record.hpp"

namespace kovrix::standin {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 20;

std::mutex lock;
std::deque<std::function<void()>> tasks;
std::function<void()> ticker;
HWND queue_window = nullptr;
DWORD ui_thread = 0;

LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::function<void()> task;
    {
      std::lock_guard guard(lock);
      if (tasks.empty()) return 0;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Run after the lock is released: a task may itself call post(), which would deadlock on this
    // non-recursive mutex.
    task();
    return 0;
  }
  if (message == WM_TIMER && wparam == kTickTimer) {
    if (ticker) ticker();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void start_ui_queue() {
  // Repeated calls keep the first window and the thread that created it.
  if (queue_window != nullptr) return;
  ui_thread = GetCurrentThreadId();
  WNDCLASSW type{};
  type.lpfnWndProc = queue_proc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"KovrixStandinQueue";
  RegisterClassW(&type);
  queue_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 type.hInstance, nullptr);
}

void post(std::function<void()> task) {
  {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
  }
  PostMessageW(queue_window, kRunTask, 0, 0);
}

void every_tick(std::function<void()> tick) {
  ticker = std::move(tick);
  SetTimer(queue_window, kTickTimer, kTickMs, nullptr);
}

bool on_ui_thread(const char* method) {
  if (GetCurrentThreadId() == ui_thread) return true;
  record({{"event", "wrong-thread"}, {"method", method}});
  return false;
}

}  // namespace kovrix::standin
