// The panel's listener keeps its address to itself: another socket cannot bind it, not even one
// that asks to share addresses.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "platform/listener.h"

namespace {

// The address's port is left at zero, so bind picks a free loopback port. getsockname then writes
// that port back into addr, so the intruder aims at the very same address.
TEST(WinListener, AnotherSocketCannotTakeTheAddress) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET ours = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(ours, INVALID_SOCKET);
  // The options are set before bind, the point at which address-sharing options decide whether a
  // bind succeeds.
  ASSERT_TRUE(platform::setListenerOptions(static_cast<std::uintptr_t>(ours)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ours, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(ours, SOMAXCONN), 0);
  int len = sizeof addr;
  ASSERT_EQ(getsockname(ours, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  SOCKET intruder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL on = TRUE;
  // The intruder asks to reuse addresses; the result of setsockopt is not checked.
  setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  EXPECT_NE(bind(intruder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int error = WSAGetLastError();
  // Either refusal code is accepted.
  EXPECT_TRUE(error == WSAEADDRINUSE || error == WSAEACCES) << "error " << error;

  closesocket(intruder);
  closesocket(ours);
  WSACleanup();
}

}  // namespace
