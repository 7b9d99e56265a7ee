#pragma once
// A message bus of the test's own, started by the test and stopped with it, so that
// no test depends on (or disturbs) a desktop session's bus.

#include <string>

#include "child_process.h"

namespace qov::test {

class PrivateBus {
 public:
  // config_file: a bus configuration of the test's own; when empty, the stock
  // session configuration, listening in a private folder that goes with the bus.
  explicit PrivateBus(const std::string& config_file = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const { return address_; }

 private:
  std::string folder_;   // holds the bus socket; removed with the bus
  ChildProcess daemon_;  // runs in the foreground; ended and reaped on destruction
  std::string address_;
};

}  // namespace qov::test
