#pragma once
// One running instance per user: the first launch takes a well-known name on the
// per-user session bus and serves "ExecuteCallback" there; a later launch hands its
// argument list and working directory to that instance instead of starting anew.
//
// Bus protocol: name "<identifier>.SingleInstance", object path "/" + that name with
// "." turned into "/" and "-" into "_", interface "org.SingleInstance.DBus", method
// "ExecuteCallback(as argv, s cwd)" without a result.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::platform {

// What a later launch hands over.
struct SecondLaunch {
  std::vector<std::string> argv;  // program path first
  std::string cwd;
};

// Called on the single-instance bus thread (never on the GTK main thread), once for
// every later launch, after the caller was found to run as the same user.
using SecondLaunchHandler = std::function<void(SecondLaunch)>;

enum class InstanceRole {
  First,        // owns the name and serves later launches
  Independent,  // no usable session bus: runs on its own, without the hand-over
  HandedOver,   // another instance runs and took this launch; the caller exits with 0
};

struct SingleInstanceOptions {
  std::string identifier;  // e.g. "com.vantoria.connect"
  SecondLaunchHandler on_second_launch;
  // This launch as handed over; read from /proc/self/cmdline and the working
  // directory when not given.
  std::optional<SecondLaunch> self;
  // The bus to use; the user's session bus when empty.
  std::string bus_address;
};

class SingleInstanceServer;
class SingleInstance;

struct InstanceStart {
  InstanceRole role = InstanceRole::Independent;
  // Set only for First. Serving stops and the name is given back when it is
  // destroyed, so the caller keeps it for the life of the process.
  std::unique_ptr<SingleInstance> instance;
};

class SingleInstance {
 public:
  // Decides the role synchronously, before any window exists. For HandedOver the
  // running instance has accepted the call; ending the process with status 0 is left
  // to the caller. Errors (only in the hand-over of a later launch): the bus error's
  // message when the connection cannot be opened, or "failed to forward arguments to
  // the running instance: {}" when the call fails.
  static std::expected<InstanceStart, std::string> start(SingleInstanceOptions options);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

 private:
  explicit SingleInstance(std::unique_ptr<SingleInstanceServer> server);
  std::unique_ptr<SingleInstanceServer> server_;
};

std::string single_instance_bus_name(std::string_view identifier);
std::string single_instance_object_path(std::string_view identifier);

// This process's argument list (from /proc/self/cmdline) and working directory.
SecondLaunch current_launch();

}  // namespace qov::platform
