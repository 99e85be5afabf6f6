#include "SessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vcl::native {

bool SessionBusExists(const char *Address, const char *RuntimeFolder) {
  if (Address != nullptr && *Address != '\0') {
    return true;
  }
  if (RuntimeFolder == nullptr || *RuntimeFolder != '/') {
    return false;
  }
  // libdbus takes the socket only under these conditions, and falls back to launching a bus.
  struct stat Status {};
  const std::string Socket = std::string(RuntimeFolder) + "/bus";
  return ::lstat(Socket.c_str(), &Status) == 0 && S_ISSOCK(Status.st_mode) &&
         Status.st_uid == ::getuid();
}

void KeepToTheSessionBusThatRuns() {
  if (!SessionBusExists(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"))) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
}

} // namespace vcl::native
