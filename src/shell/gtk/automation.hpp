// WebDriver automation of the real window. Compiled only into test builds and switched on only
// by the explicit --automation flag; production builds have neither.
#pragma once

#ifdef KOVRIX_TEST_HOOKS

#include <webkit2/webkit2.h>

namespace kovrix::shell {

// The name a WebDriver client must send as browserName.
inline constexpr const char* kAutomationBrowserName = "kovrix-codex-plugin-installer";

// Lets WebKitWebDriver drive `view`, which must have been created controlled by automation.
void allow_automation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace kovrix::shell

#endif
