#pragma once
// The program as a service of the system's service manager: the requests the manager sends, the
// states the service reports, and how it ends.
#include <cstdint>
#include <functional>
#include <string>

#include "util/error.h"

namespace platform {

enum class ServiceControl { stop, shutdown, interrogate, other };
enum class ServiceStatus { startPending, running, stopPending };

struct ServiceExit {
  bool serviceSpecific = false;  // `code` is the program's own, not a system error code
  std::uint32_t code = 0;
  bool operator==(const ServiceExit&) const = default;
};

// The service's body: runs until it returns how the service ends, reporting its states through
// `report` (the running state accepts stop and shutdown).
using ServiceBody = std::function<ServiceExit(const std::function<void(ServiceStatus)>& report)>;

// Runs this process as the service `name` until `body` returns, and tells how it ended; the
// manager's requests reach `onControl`, on a thread of the platform's. An error when the process
// was not started as a service (nothing ran then).
util::Result<ServiceExit> runService(const std::string& name, const ServiceBody& body,
                                     const std::function<void(ServiceControl)>& onControl);

}  // namespace platform
