/*
 * Checks a trace in two passes over its events. The first reads only the metadata, to learn the
 * process id and to map thread ids to workers. The second tests every event's process id, then
 * matches each event that is not metadata to its worker and feeds it to that worker's state, where
 * a step opens and a wait closes it. A last look at the states finds workers left in mid-step or
 * with a wrong number of steps. The first fault found ends the check.
 */
#include "trace_check.h"

#include <map>
#include <optional>
#include <vector>

#include "json_value.h"

namespace {

// Replay state of one worker. nextStep moves on when the wait arrives, so it is also the number of
// finished pairs of step and wait.
struct WorkerState {
  uint32_t nextStep = 0;
  bool stepOpen = false;  // a step was seen and its wait not yet
  long long stepTs = 0;
  // Starts below zero so that a first entry at time 0 passes the order test.
  long long lastEntryTs = -1;
};

// Null stands for both a missing key and a value of another type, so callers need a single test.
const JsonValue* Member(const JsonValue& object, const char* key, JsonValue::Type type) {
  const JsonValue* v = object.Find(key);
  return v && v->type == type ? v : nullptr;
}

}  // namespace

bool CheckWorkloadTrace(const std::string& document, uint32_t threads, uint32_t iterations, bool allSteps,
                        std::string& error) {
  std::string parseError;
  const std::optional<JsonValue> root = ParseJson(document, parseError);
  // The comma operator stores the message and then yields false, as in the other failure returns.
  if (!root) return error = "not JSON: " + parseError, false;
  const JsonValue* events = Member(*root, "traceEvents", JsonValue::Type::kArray);
  if (!events) return error = "no traceEvents array", false;

  // The process and its threads are named by metadata events; every event
  // carries the one process id and its writer's thread id.
  const JsonValue* pid = nullptr;
  std::map<std::string, uint32_t> workerOfThread;  // thread id -> worker 1 ... threads
  for (const JsonValue& e : events->items) {
    const JsonValue* ph = Member(e, "ph", JsonValue::Type::kString);
    const JsonValue* name = Member(e, "name", JsonValue::Type::kString);
    const JsonValue* args = Member(e, "args", JsonValue::Type::kObject);
    const JsonValue* label = args ? Member(*args, "name", JsonValue::Type::kString) : nullptr;
    const JsonValue* tid = Member(e, "tid", JsonValue::Type::kNumber);
    if (!ph || ph->text != "M") continue;
    if (!name || !label || !tid) return error = "a metadata event lacks name, tid or args.name", false;
    if (name->text == "process_name") pid = Member(e, "pid", JsonValue::Type::kNumber);
    if (name->text != "thread_name") continue;
    // A label without the prefix becomes 0, which the range test below turns down; "worker 3"
    // gives 3.
    const uint32_t worker = label->text.starts_with("worker ") ? std::stoul(label->text.substr(7)) : 0;
    if (worker < 1 || worker > threads || !workerOfThread.emplace(tid->text, worker).second) {
      return error = "thread " + tid->text + " named '" + label->text + "': not one worker's own", false;
    }
  }
  if (!pid) return error = "no process_name metadata event with a pid", false;
  if (workerOfThread.size() != threads) return error = "not every worker's thread is named", false;

  std::vector<WorkerState> workers(threads);
  size_t count = 0;
  for (size_t i = 0; i < events->items.size(); ++i) {
    const JsonValue& e = events->items[i];
    const std::string where = "event " + std::to_string(i) + ": ";
    const JsonValue* ph = Member(e, "ph", JsonValue::Type::kString);
    // Metadata events must pass this too. It also lets the Find results below be dereferenced
    // without a null test.
    if (!ph || !Member(e, "name", JsonValue::Type::kString) || !Member(e, "pid", JsonValue::Type::kNumber) ||
        !Member(e, "tid", JsonValue::Type::kNumber)) {
      return error = where + "lacks ph, name, pid or tid", false;
    }
    if (e.Find("pid")->text != pid->text) return error = where + "has another process id", false;
    if (ph->text == "M") continue;
    const JsonValue* args = Member(e, "args", JsonValue::Type::kObject);
    const JsonValue* ts = Member(e, "ts", JsonValue::Type::kNumber);
    const JsonValue* code = args ? Member(*args, "code", JsonValue::Type::kNumber) : nullptr;
    const JsonValue* data = args ? Member(*args, "data", JsonValue::Type::kNumber) : nullptr;
    if (!ts || !code || !data) return error = where + "lacks ts or args.code/args.data", false;
    const uint32_t c = static_cast<uint32_t>(std::stoul(code->text));
    const uint32_t d = static_cast<uint32_t>(std::stoul(data->text));
    const auto thread = workerOfThread.find(e.Find("tid")->text);
    // The upper 16 bits of the code hold the worker and the low byte the kind of event: 0x00030001
    // is a step of worker 3.
    if (thread == workerOfThread.end() || c >> 16 != thread->second) {
      return error = where + "tid is not the thread of the worker its code names", false;
    }
    const uint32_t tid = thread->second;
    const std::optional<long long> start = Thousandths(*ts);
    if (!start) return error = where + "ts is not microseconds with up to three decimals", false;
    WorkerState& w = workers[tid - 1];
    long long entryTs = *start;
    if (ph->text == "i" && (c & 0xFF) == 1) {
      if (w.stepOpen || d != w.nextStep) return error = where + "step " + std::to_string(d) + " out of order", false;
      w.stepOpen = true;
      w.stepTs = *start;
    } else if (ph->text == "X" && (c & 0xFF) == 2) {
      const JsonValue* dur = Member(e, "dur", JsonValue::Type::kNumber);
      const std::optional<long long> length = dur ? Thousandths(*dur) : std::nullopt;
      if (!length || *length != static_cast<long long>(d)) return error = where + "dur is not its data in us", false;
      if (!w.stepOpen || *start < w.stepTs) return error = where + "wait without its step", false;
      w.stepOpen = false;
      ++w.nextStep;
      // A wait from 5000 lasting 2000 counts as 7000, so a later event of that worker with entry
      // time 6000 is refused.
      entryTs = *start + *length;  // a wait's entry is written when it ends
    } else {
      return error = where + "unexpected kind of event", false;
    }
    if (entryTs < w.lastEntryTs) return error = where + "its worker wrote it before the one ahead of it", false;
    w.lastEntryTs = entryTs;
    ++count;
  }
  for (uint32_t t = 0; t < threads; ++t) {
    // A stopped run may have fewer steps, even none, but a step left open is a fault in either
    // case.
    if (workers[t].stepOpen || workers[t].nextStep > iterations || (allSteps && workers[t].nextStep != iterations)) {
      return error = "worker " + std::to_string(t + 1) + " has " + std::to_string(workers[t].nextStep) + " of " +
                     std::to_string(iterations) + " steps",
             false;
    }
  }
  // 2ull makes the whole product 64 bits wide; 4 workers with 1000 steps need 8000 events.
  if (allSteps && count != 2ull * threads * iterations) return error = "wrong number of events", false;
  return true;
}
