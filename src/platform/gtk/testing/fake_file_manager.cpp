/*
 * Exports an object on the session bus whose ShowItems handler appends the received URIs to a
 * vector, then asks the bus for the file manager's name. The object is exported before the name is
 * requested, so a caller that reaches the name finds something to call. Handles that were not
 * obtained stay null or zero, and the destructor releases just the others.
 */
#include "platform/gtk/testing/fake_file_manager.h"

namespace scrivlane::platform::gtk::testing {

namespace {

constexpr const char* kFileManagerXml = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
  </interface>
</node>)XML";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* shown = static_cast<std::vector<std::string>*>(data);
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated here and must be freed below; the startup string is borrowed from
    // the parameters.
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) shown->push_back(uri);
    g_variant_iter_free(uris);
  }
  // ShowItems has no out arguments, so null sends an empty reply, which a waiting caller needs.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

FakeFileManager::FakeFileManager() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  node_ = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
  const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable,
                                              &shown_, nullptr, nullptr);
  // Flag 4: do not queue behind an owner that is already there.
  GVariant* owned =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  owned_ = owned != nullptr;
  if (owned) g_variant_unref(owned);
}

FakeFileManager::~FakeFileManager() {
  // The registration points at shown_ and needs the connection, so it goes first.
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  if (node_) g_dbus_node_info_unref(node_);
  if (bus_) g_object_unref(bus_);
}

}  // namespace scrivlane::platform::gtk::testing
