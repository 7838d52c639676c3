#pragma once
// Opening the panel for the person at the computer: a small app window of a Chromium-family
// browser when one is there, otherwise the default browser. Returns at once without waiting for
// the browser; a browser that cannot be started shows nothing and reports nothing.
#include <string>

namespace platform {

void openBrowser(const std::string& url);

// Hands a web address to the system's default handler for web addresses, without waiting for it;
// false when the handler could not be started.
bool openDefaultHandler(const std::string& url);

}  // namespace platform
