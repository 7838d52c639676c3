// The program as a systemd service: started by systemd (which sets INVOCATION_ID), its states told
// through the notification socket, a stop or shutdown arriving as SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/service_control.h"
#include "platform/system_info.h"

namespace platform {

namespace {

// sd_notify: one datagram to the socket NOTIFY_SOCKET names ("@" for the abstract namespace).
void notifySystemd(const char* state) {
  std::string path = systemInfo().environment("NOTIFY_SOCKET");
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size()));
  ::close(fd);
}

void report(ServiceStatus s) {
  switch (s) {
    case ServiceStatus::startPending:
      break;
    case ServiceStatus::running:
      notifySystemd("READY=1");
      break;
    case ServiceStatus::stopPending:
      notifySystemd("STOPPING=1");
      break;
  }
}

}  // namespace

util::Result<ServiceExit> runService(const std::string&, const ServiceBody& body,
                                     const std::function<void(ServiceControl)>& onControl) {
  if (systemInfo().environment("INVOCATION_ID").empty()) return util::Error("o programa não foi iniciado pelo systemd");
  // SIGTERM is systemd's stop: taken by a thread of ours, blocked everywhere else (the threads
  // started from here on inherit the mask).
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGUSR1);  // ours, to end the waiting thread
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread waiter([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&stops, &sig) != 0 || sig == SIGUSR1) return;
      onControl(ServiceControl::stop);
    }
  });
  ServiceExit exit = body(report);
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  return exit;
}

}  // namespace platform
