/*
 * Loads the library with its log enabled and keeps detached threads calling into it in endless
 * loops. Nothing stops or joins a worker, so the end of the process can find it at any point of a
 * call.
 */
#include "scenario_workers.h"

#include <cstdio>
#include <thread>

QuvaneModule* LoadForScenario() {
  // Not deleted after a successful load: workers use the module until the process ends.
  auto* module = new QuvaneModule;
  if (!module->Load(QUVANE_DEFAULT_LIBRARY)) {
    std::fprintf(stderr, "%s\n", module->error.c_str());
    return nullptr;
  }
  if (!module->getEngine() || !module->getLogEngine()) {
    std::fprintf(stderr, "the library started without engines\n");
    return nullptr;
  }
  module->getLogEngine()->SetEnabled(1);
  return module;
}

namespace {

void CallWaits(QuvaneModule* m) {
  void* event = m->createEvent(0, 0);
  const Time64 soon{0, 0};
  for (;;) {
    m->waitMicroSeconds(200);
    m->waitClocks(300000);
    m->waitUntilNextMultipleMicroSeconds(500);
    m->waitUntilClocks64(&soon);
    int32_t status = 0;
    Time64 time{};
    m->waitUntilGlobalClocks64(&soon, &status, &time, 0);
    // The event is this thread's own: the first wait finds it unset and times out, the second
    // consumes the set.
    m->eventWait(event, 300);
    m->setEvent(event);
    m->eventWait(event, 300);
  }
}

void ReadTime(TimingEngine* engine) {
  for (Time64 t{};;) {
    engine->ReadLocalTimeC(&t);
    engine->ReadGlobalTime(&t);
  }
}

void WriteLog(LogEngine* log, uint32_t code) {
  for (;;) log->LogNow(code);
}

}  // namespace

void StartWorker(QuvaneModule* module, WorkerKind kind, int index) {
  switch (kind) {
    case WorkerKind::kWaits:
      std::thread(CallWaits, module).detach();
      break;
    case WorkerKind::kReads:
      std::thread(ReadTime, module->getEngine()).detach();
      break;
    case WorkerKind::kWrites:
      // The index tells writers apart in the log: index 5 writes code 0x105.
      std::thread(WriteLog, module->getLogEngine(), 0x100u + static_cast<uint32_t>(index)).detach();
      break;
  }
}
