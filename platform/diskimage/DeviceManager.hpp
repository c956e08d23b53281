#pragma once

#include <optional>
#include <string>

namespace velmor::diskimage {

// The device manager's control socket; the disk service learns of new loop devices from the manager.
inline constexpr const char* deviceManagerControl = "/run/udev/control";

// Why nothing would tell the disk service of a new loop device, if so: the control socket at
// `controlSocket` is missing, or is left by a manager that stopped and nothing answers there. A
// manager that takes no new connection for now still runs; the probe does not wait for it. A user
// who may not connect there (only root may, as a rule) is told by the kernel's socket diagnostics
// whether a socket bound to that very file listens; they list only the caller's network namespace,
// so they tell only a caller that shares the network namespace of the process whose /proc entry
// `systemNetwork` is (a file under its net/ folder): the system's first process, which started the
// manager. Without evidence either way the manager is taken to run.
std::optional<std::string> deviceManagerAbsence(const std::string& controlSocket = deviceManagerControl,
                                                const std::string& systemNetwork = "/proc/1/net/unix");

} // namespace velmor::diskimage
