#include <string>

#include "event_mode_request.h"
#include "platform/platform.h"

bool EventModeRequest::Begin(std::string& error) {
  const char* path = quvane::platform::ConfigurationFilePath();
  if (quvane::platform::GetPrivateProfileInt("SystemSettings", "TimingEngineEventSource", 0, path) != 0) return true;
  error = std::string("--mode event needs the library's event source, which ") + path +
          " does not turn on: add TimingEngineEventSource=1 under [SystemSettings] in that file";
  return false;
}

void EventModeRequest::End() {}
