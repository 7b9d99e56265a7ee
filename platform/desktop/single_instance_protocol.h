#pragma once
// The hand-over's interface on the bus, shared by its two sides.

namespace qov::platform {

inline constexpr char kSingleInstanceInterface[] = "org.SingleInstance.DBus";
inline constexpr char kSingleInstanceMethod[] = "ExecuteCallback";

// Published through org.freedesktop.DBus.Introspectable; GDBus also checks incoming
// calls against it and refuses a wrong signature with InvalidArgs.
inline constexpr char kSingleInstanceIntrospection[] =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg type='as' name='argv' direction='in'/>"
    "      <arg type='s' name='cwd' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

}  // namespace qov::platform
