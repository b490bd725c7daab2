// A library whose ELF destructor calls the hook its loader set: a stand-in for
// quvane's own unload hook, run at a dlclose or at exit as the test chooses.
namespace {
void (*gHook)() = nullptr;
__attribute__((destructor)) void CallHook() {
  if (gHook) gHook();
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void SetDestructorHook(void (*hook)()) { gHook = hook; }
