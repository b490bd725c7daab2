/*
 * Writes a small settings file under a fresh temporary name and points the environment variable at
 * it. Begin records the file's name and the variable's earlier state, and End works from that
 * record, so one object serves one request at a time.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commands.h"
#include "event_mode_request.h"
#include "platform/platform.h"

namespace {

constexpr const char* kVariable = "ZX_RT_INI";

bool WriteAll(int fd, const std::string& text) {
  // A write may take only part of the text, so each round goes on from done; an interrupted one is
  // tried again.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool EventModeRequest::Begin(const char* key, const std::string& value, const char*, const char*,
                             std::string& error) {
  std::string text = "[SystemSettings]\n";
  if (LogSizeConfigured()) {
    // Written signed, as GetPrivateProfileIntA reads it back to the same 32 bits.
    text += "TimingEngineLogSize=" + std::to_string(static_cast<int32_t>(ConfiguredLogSize())) + "\n";
  }
  text += std::string(key) + "=" + value + "\n";

  const char* tmp = getenv("TMPDIR");
  const std::string directory = tmp && *tmp ? tmp : "/tmp";
  std::string name = directory + "/quvane-probe-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot write a configuration file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, text);
  // Saved before close, which may overwrite errno.
  const int writeErrno = errno;
  if (close(fd) != 0 || !written) {
    unlink(name.c_str());
    error = "cannot write the configuration file " + name + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  // Set before setenv, so that End removes the file if setenv fails.
  file_ = name;
  const char* previous = getenv(kVariable);
  // Tells a variable set to nothing from one not set, which End must unset.
  hadVariable_ = previous != nullptr;
  previousVariable_ = previous ? previous : "";
  if (setenv(kVariable, file_.c_str(), 1) != 0) {
    error = std::string("cannot set ") + kVariable + ": " + std::strerror(errno);
    End();
    return false;
  }
  return true;
}

void EventModeRequest::End() {
  // Makes a second call harmless, as when the destructor follows an explicit End.
  if (file_.empty()) return;
  if (hadVariable_) {
    setenv(kVariable, previousVariable_.c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
  unlink(file_.c_str());
  file_.clear();
}
