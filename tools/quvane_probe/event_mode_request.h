// Asking the library, before it is loaded, to start with its own event source
// (or another setting of its configuration file).
#ifndef QUVANE_PROBE_EVENT_MODE_REQUEST_H
#define QUVANE_PROBE_EVENT_MODE_REQUEST_H

#include <string>

// The library reads SystemSettings/TimingEngineEventSource from its
// configuration file once, at load. POSIX: Begin writes a private copy of the
// user's settings that the probe carries over (TimingEngineLogSize) with the
// event source on, and names it through ZX_RT_INI; End, after the load, puts
// the environment back and removes the copy. The user's file is never
// touched. Windows: the file's path is fixed, so Begin only checks that the
// file already turns the source on.
class EventModeRequest {
 public:
  EventModeRequest() = default;
  EventModeRequest(const EventModeRequest&) = delete;
  EventModeRequest& operator=(const EventModeRequest&) = delete;
  ~EventModeRequest() { End(); }

  // False with error set (one line) when event mode cannot be asked for.
  bool Begin(std::string& error) {
    return Begin("TimingEngineEventSource", "1", "--mode event", "the library's event source", error);
  }
  // The same for any key of [SystemSettings] set to value, which what (an
  // option) needs for what the key turns on (needs).
  bool Begin(const char* key, const std::string& value, const char* what, const char* needs, std::string& error);
  void End();

 private:
  std::string file_;  // the private configuration file, "" when none is in place
  bool hadVariable_ = false;
  std::string previousVariable_;
};

#endif
