// Linked against quvane, installed or built within the consumer: the engine through its interface.
#include <quvane/quvane.h>
#include <quvane/version.h>

#include <cstdio>

int main() {
  TimingEngine* engine = GetEngine__ZANDOVIR();
  if (!engine) {
    std::puts("no engine: quvane's start-up failed");
    return 1;
  }
  Time64 now;
  engine->ReadLocalTime(&now);
  const uint32_t before = quvane_iTSC_WaitMicroSeconds_C(0);
  const uint32_t after = engine->WaitMicroSeconds(1000);
  std::printf("quvane %s: processors %d, time %llu ns, waited %u us\n", QUVANE_VERSION_STRING,
              GetTotalNumCPUs__ZANDOVIR_pelwick(),
              (static_cast<unsigned long long>(now.hi) << 32) | now.lo, after - before);
  return 0;
}
