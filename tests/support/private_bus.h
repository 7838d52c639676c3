#pragma once
// D-Bus for tests: a bus daemon of the test's own on a private socket, and a connection to it
// that serves the test's objects (stand-ins for a desktop panel or for logind) from a thread of
// its own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace testing_support {

template <class T, void (*Free)(T*)>
struct GDeleter {
  void operator()(T* p) const { Free(p); }
};
using Variant = std::unique_ptr<GVariant, GDeleter<GVariant, g_variant_unref>>;

// dbus-daemon on a private socket, gone with the test.
class PrivateBus {
 public:
  PrivateBus() : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"}) {
    if (auto line = daemon_.readLine(std::chrono::seconds(5))) address_ = *line;
  }
  const std::string& address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

// A connection to a bus that owns a name and answers for objects; calls are answered on a thread
// of its own once start() has been called.
class BusServer {
 public:
  explicit BusServer(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      ADD_FAILURE() << "the bus at " << address << ": " << error->message;
      g_error_free(error);
    }
  }
  ~BusServer() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  GDBusConnection* connection() const { return bus_; }

  // Answers for `path` with the first interface `xml` describes, through `vtable` and `data`.
  // Calls are dispatched in the main context that is the thread's default when registering: ours,
  // made the default here before start(), and on our thread after it.
  void serve(const char* path, const char* xml, const GDBusInterfaceVTable* vtable, gpointer data) {
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    std::function<void()> registration = [&] {
      g_dbus_connection_register_object(bus_, path, node->interfaces[0], vtable, data, nullptr, nullptr);
    };
    if (!thread_.joinable()) {
      g_main_context_push_thread_default(context_);
      registration();
      g_main_context_pop_thread_default(context_);
    } else {
      std::promise<void> done;
      std::pair<std::function<void()>*, std::promise<void>*> call{&registration, &done};
      g_main_context_invoke(
          context_, [](gpointer c) -> gboolean {
            auto* work = static_cast<std::pair<std::function<void()>*, std::promise<void>*>*>(c);
            (*work->first)();
            work->second->set_value();
            return G_SOURCE_REMOVE;
          },
          &call);
      done.get_future().wait();
    }
    g_dbus_node_info_unref(node);
  }

  // Takes `name` on the bus; false when another owns it.
  bool own(const char* name) {
    if (!bus_) return false;
    Variant owned(g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    guint32 reply = 0;
    if (owned) g_variant_get(owned.get(), "(u)", &reply);
    return reply == 1;  // the primary owner
  }

  void start() {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

 private:
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

}  // namespace testing_support
