// The process's resident memory, for tests and benchmarks that bound what a case takes.
#pragma once

#include <fstream>
#include <string>

namespace test_support {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
inline long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Sets the peak resident size back to the current one; without that, the peak since the start
// still bounds what a case added, only less tightly.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace test_support
