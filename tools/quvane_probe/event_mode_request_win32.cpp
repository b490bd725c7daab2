/*
 * Only reads the configuration file at its fixed path and compares one key, so End has nothing to
 * undo.
 */
#include <string>

#include "event_mode_request.h"
#include "platform/platform.h"

// A value of 1 asks for a switch, which any nonzero number turns on.
bool EventModeRequest::Begin(const char* key, const std::string& value, const char* what, const char* needs,
                             std::string& error) {
  const char* path = quvane::platform::ConfigurationFilePath();
  char set[300];
  quvane::platform::GetPrivateProfileString("SystemSettings", key, set, sizeof set, path);
  // For "1" a file holding 2 passes; for "4096" the text must be the same, so "04096" does not.
  if (value == "1" ? quvane::platform::GetPrivateProfileInt("SystemSettings", key, 0, path) != 0 : value == set) {
    return true;
  }
  error = std::string(what) + " needs " + needs + ", which " + path + " does not turn on: add " + key + "=" + value +
          " under [SystemSettings] in that file";
  return false;
}

void EventModeRequest::End() {}
