#pragma once
// A session bus of the test's own: a dbus-daemon started for the test and ended
// with it, so tests never touch a desktop session's bus.

#include <sys/types.h>

#include <string>

namespace qov::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace qov::test
