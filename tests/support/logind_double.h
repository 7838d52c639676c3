#pragma once
// logind as the tests want it: on a private bus that stands for the system bus
// (DBUS_SYSTEM_BUS_ADDRESS), it lists the sessions the test sets and tells their properties.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/private_bus.h"

namespace testing_support {

// Defaults describe an active, local x11 user session on seat0 with an empty display.
struct FakeSession {
  FakeSession(std::string sessionId, guint32 userId, std::string userName)
      : id(std::move(sessionId)), uid(userId), user(std::move(userName)) {}

  std::string id;
  guint32 uid = 0;
  std::string user;
  std::string seat = "seat0";
  bool active = true;
  bool remote = false;
  std::string type = "x11";
  std::string sessionClass = "user";
  std::string display;
};

class LogindDouble {
 public:
  explicit LogindDouble(const std::string& address) : server_(address) {
    // Only method calls are handled, and the vtable is static because the registration keeps using
    // it after the constructor returns.
    static const GDBusInterfaceVTable manager{onCall, nullptr, nullptr, {}};
    server_.serve("/org/freedesktop/login1", managerXml, &manager, this);
    // The name is requested before start(), so ready() shows whether another owner already held
    // it.
    owned_ = server_.own("org.freedesktop.login1");
    server_.start();
  }
  bool ready() const { return owned_; }

  // Replaces the sessions logind knows.
  void setSessions(std::vector<FakeSession> sessions) {
    static const GDBusInterfaceVTable session{nullptr, onGetProperty, nullptr, {}};
    std::lock_guard g(mu_);
    for (const FakeSession& s : sessions)
      if (served_.insert(s.id).second) server_.serve(pathOf(s.id).c_str(), sessionXml, &session, this);
    sessions_ = std::move(sessions);
  }

  // An id "c2" gives "/org/freedesktop/login1/session/_c2", the same path ListSessions hands out
  // and onGetProperty matches against.
  static std::string pathOf(const std::string& id) { return "/org/freedesktop/login1/session/_" + id; }

 private:
  static constexpr const char* managerXml = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="ListSessions"><arg name="sessions" type="a(susso)" direction="out"/></method>
  </interface>
</node>)xml";
  static constexpr const char* sessionXml = R"xml(<node>
  <interface name="org.freedesktop.login1.Session">
    <property name="Id" type="s" access="read"/>
    <property name="Active" type="b" access="read"/>
    <property name="Remote" type="b" access="read"/>
    <property name="Type" type="s" access="read"/>
    <property name="Class" type="s" access="read"/>
    <property name="Display" type="s" access="read"/>
  </interface>
</node>)xml";

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<LogindDouble*>(data);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(susso)"));
    // The lock guards against setSessions replacing the list on the test's thread while this runs
    // on the bus thread.
    std::lock_guard g(self->mu_);
    for (const FakeSession& s : self->sessions_)
      g_variant_builder_add(&list, "(susso)", s.id.c_str(), s.uid, s.user.c_str(), s.seat.c_str(),
                            pathOf(s.id).c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(susso))", &list));
  }

  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
    auto* self = static_cast<LogindDouble*>(data);
    std::lock_guard g(self->mu_);
    for (const FakeSession& s : self->sessions_) {
      // Sessions are told apart by the object path the call arrived on.
      if (pathOf(s.id) != path) continue;
      std::string property = name;
      if (property == "Id") return g_variant_new_string(s.id.c_str());
      if (property == "Active") return g_variant_new_boolean(s.active);
      if (property == "Remote") return g_variant_new_boolean(s.remote);
      if (property == "Type") return g_variant_new_string(s.type.c_str());
      if (property == "Class") return g_variant_new_string(s.sessionClass.c_str());
      // Property names not matched here fall out of the loop and also get the empty string.
      if (property == "Display") return g_variant_new_string(s.display.c_str());
    }
    return g_variant_new_string("");  // a session logged out meanwhile
  }

  BusServer server_;
  bool owned_ = false;
  std::mutex mu_;
  std::set<std::string> served_;
  std::vector<FakeSession> sessions_;
};

}  // namespace testing_support
