// The platform backend of the fuzz build: the fake one of the tests, so that the panel's routes
// (the chat history's times) run without a desktop.
#include "platform/fake/fake_system_info.h"

namespace platform {

SystemInfo& systemInfo() {
  static FakeSystemInfo fake;
  return fake;
}

}  // namespace platform
