// Ends the process while 8 threads are inside the library: the waits, time
// reads and log writes of scenario_workers, several of each kind.
//   exit_scenario exit     the process ends through EndProcess
//   exit_scenario return   main returns
// Exits 0 unless the library crashes or hangs the end of the process. Built
// once for each way a program comes to have the library (load_way.h).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "load_way.h"
#include "process_end.h"
#include "scenario_workers.h"

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "return") != 0)) return 2;
  QuvaneModule* module = LoadForScenario();
  if (!module) return 3;
  if (const char* wrong = CheckLoadWay(*module)) {
    std::fprintf(stderr, "%s\n", wrong);
    return 4;
  }
  constexpr WorkerKind kinds[] = {WorkerKind::kWaits, WorkerKind::kReads, WorkerKind::kWrites};
  for (int i = 0; i < 8; ++i) StartWorker(module, kinds[i % 3], i);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (std::strcmp(argv[1], "exit") == 0) EndProcess(0);
  return 0;
}
