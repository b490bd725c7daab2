#include "platform/posix/process_end.h"

#include <dlfcn.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>

namespace quvane::platform {

namespace {

// The loader runs an ELF destructor from one of two calls: dlclose, which
// then unmaps the library, or exit(), whose handlers include the loader's
// finaliser. An exit handler of the library's own cannot tell them apart: it
// runs before the finaliser only when it was registered after it, that is for
// a library dlopen'ed once main runs, while for one loaded at start-up (or
// dlopen'ed by a constructor before main) it runs after. So the destructor
// looks at its own thread's calls instead: the innermost of dlclose and exit
// on the stack decides (a dlclose made by an exit handler is an unload; an
// exit called under dlclose ends the process).
enum class Caller { kNone, kUnload, kExit };

struct Search {
  Caller found = Caller::kNone;
};

// A sanitizer's runtime puts an interceptor in front of both calls, named
// after the call behind a prefix of its own.
bool Names(const char* symbol, const char* call) {
  constexpr char kInterceptor[] = "interceptor_";
  const char* tail = std::strstr(symbol, kInterceptor);
  return std::strcmp(symbol, call) == 0 || (tail && std::strcmp(tail + sizeof kInterceptor - 1, call) == 0);
}

_Unwind_Reason_Code LookAtFrame(_Unwind_Context* context, void* arg) {
  auto* search = static_cast<Search*>(arg);
  // A return address can lie just past its function (a call to a function
  // that does not return is the last instruction): look one byte back.
  const uintptr_t pc = _Unwind_GetIP(context);
  Dl_info info;
  if (pc == 0 || dladdr(reinterpret_cast<void*>(pc - 1), &info) == 0 || !info.dli_sname) return _URC_NO_REASON;
  if (Names(info.dli_sname, "dlclose")) search->found = Caller::kUnload;
  if (Names(info.dli_sname, "exit")) search->found = Caller::kExit;
  return search->found == Caller::kNone ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

// Neither call found (a stack the unwinder cannot read) counts as the end of
// the process: a leak at dlclose is safe, freeing under a thread at exit is not.
bool ProcessEnding() {
  Search search;
  _Unwind_Backtrace(LookAtFrame, &search);
  return search.found != Caller::kUnload;
}

}  // namespace quvane::platform
