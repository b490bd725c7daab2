// The log engine under an arbitrary sequence of enable changes, writes of
// every form, writes of other processors' rings, resizes to small sizes (some
// with a failing allocation), clears and merged reads over 1 to 4 rings per
// bank, checked against LogModel: the enable state after every step, and every
// read's output element by element, with the elements past it left untouched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "log/per_cpu_log_engine.h"
#include "log_model.h"
#include "platform/allocation.h"
#include "time/time64_ops.h"

namespace quvane::fuzz {
namespace {

constexpr uint32_t kMaxProcessors = 4;
constexpr uint32_t kMaxSize = 24;
// Each Resize waits 1 ms; a few per input keep the fuzzer fast.
constexpr int kMaxResizes = 3;
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Stores an entry into ring r of the writers' bank, as a writer bound to
// processor r would. The fuzzer's own writes all come from one thread, whose
// lane is ring 0 itself (it took the first write record).
void PutEntry(CpuLog& ring, const ModelEntry& e) {
  ring.Put(FromU64(e.time), e.code, e.data);
}

// One engine per processor count, kept across inputs: each input starts with
// a Resize and a reset of the enable state, which leave nothing readable.
PerCpuLogEngine* EngineFor(uint32_t processors) {
  static PerCpuLogEngine* engines[kMaxProcessors + 1] = {};
  if (!engines[processors]) engines[processors] = PerCpuLogEngine::Create(static_cast<int32_t>(processors));
  FUZZ_CHECK(engines[processors] != nullptr, "no log engine over %u processors", processors);
  return engines[processors];
}

class LogEngineFuzz {
 public:
  explicit LogEngineFuzz(FuzzInput& input)
      : input_(input),
        engine_(EngineFor(1 + input.Below(kMaxProcessors))),
        model_(engine_->ProcessorCount()),
        offset_(input.Time()) {
    SetEngineOffset(offset_);
    engine_->SetEnableLevel(1);
    engine_->SetEnableCount(0);
    FUZZ_CHECK_EQ(engine_->ActiveBank(), 0u, "the writers' bank at the start");
    Resize(Size(), kNoFailure);
  }

  void Run() {
    while (!input_.Empty()) {
      Step();
      FUZZ_CHECK_EQ(engine_->Enabled(), model_.enabled, "enabled");
      FUZZ_CHECK_EQ(static_cast<uint32_t>(engine_->EnableCount()), static_cast<uint32_t>(model_.enableCount), "enableCount");
      FUZZ_CHECK_EQ(engine_->EnableLevel(), model_.enableLevel, "enableLevel");
      FUZZ_CHECK_EQ(engine_->ActiveBank(), model_.activeBank, "activeBank");
    }
    // Whatever the input left is read out in full once more.
    Read(0xFFFFFFFFu, true);
  }

 private:
  static constexpr uint32_t kNoFailure = 0xFFFFFFFFu;

  uint32_t Size() {
    const uint8_t b = input_.U8();
    return b < 16 ? b % 3 : 1 + b % kMaxSize;
  }

  // An enable value or level: often one of those in play.
  uint32_t Level() {
    switch (input_.U8() & 7) {
      case 0: return 0;
      case 1: return 1;
      case 2: return model_.enabled;
      case 3: return model_.enableLevel;
      default: return input_.U32();
    }
  }

  // The global time a time-stamped write reads: the counter moves first.
  uint64_t Tick() {
    gFuzzCount.fetch_add(input_.U8());
    return gFuzzCount.load() * kNsPerFuzzCount + offset_;
  }

  void Step() {
    switch (input_.U8() % 10) {
      case 0: Enable(); break;
      case 1: case 2: case 3: Write(); break;
      case 4: OtherRing(); break;
      case 5: if (resizes_ < kMaxResizes) Resize(Size(), input_.U8() & 1 ? input_.Below(2 * kMaxProcessors) : kNoFailure); break;
      case 6: if (resizes_ < kMaxResizes) Clear(); break;
      default: Read(input_.Below(2 * kMaxSize * kMaxProcessors + 2), input_.U8() & 1); break;
    }
  }

  void Enable() {
    switch (input_.U8() % 4) {
      case 0: { const uint32_t v = Level(); model_.Apply(v); engine_->SetEnabled(v); break; }
      case 1: { const auto c = static_cast<int32_t>(input_.Below(5)) - 2; model_.SetEnableCount(c); engine_->SetEnableCount(c); break; }
      case 2: { const auto d = static_cast<int32_t>(input_.Below(5)) - 2; model_.AddEnableCount(d); engine_->AddEnableCount(d); break; }
      default: { const uint32_t l = Level(); model_.SetEnableLevel(l); engine_->SetEnableLevel(l); break; }
    }
  }

  void Write() {
    const uint32_t form = input_.U8() % 13;
    const uint32_t code = input_.U32();
    if (form <= 4) {
      const Time64 time = FromU64(input_.Time());
      const uint32_t level = Level();
      const bool passes = form < 3 || model_.enabled == level;
      const uint32_t data = form == 2 ? input_.U32() : kNoData;
      if (passes) model_.Write({ToU64(time), code, data});
      switch (form) {
        case 0: engine_->Log(&time, code); break;
        case 1: engine_->LogB(&time, code); break;
        case 2: engine_->LogWithData(&time, data, code); break;
        case 3: engine_->LogIfLevel(&time, code, level); break;
        default: engine_->LogBIfLevel(&time, code, level); break;
      }
      return;
    }
    const uint64_t now = Tick();
    const uint32_t level = Level();
    const bool passes = form < 11 || model_.enabled == level;
    const uint32_t data = form == 9 ? 256 : form == 10 ? 0 : kNoData;
    if (passes) model_.Write({now, code, data});
    Time64 returned{0, 0};
    switch (form) {
      case 5: engine_->LogNow(code); break;
      case 6: engine_->LogNowB(code); break;
      case 7: engine_->LogNowGetTime(&returned, code); break;
      case 8: engine_->LogNowGetTimeB(&returned, code); break;
      case 9: engine_->LogNowData256(code); break;
      case 10: engine_->LogNowData0(code); break;
      case 11: engine_->LogNowIfLevel(code, level); break;
      default: engine_->LogNowBIfLevel(code, level); break;
    }
    if (form == 7 || form == 8) FUZZ_CHECK_EQ(ToU64(returned), now, "the time LogNowGetTime hands back");
  }

  // Ring r of either bank: the spare bank's as a writer that stored late,
  // after a read had moved the writers there, would.
  void OtherRing() {
    const uint32_t r = input_.Below(2 * model_.n);
    const ModelEntry e{input_.Time(), input_.U32(), input_.U32()};
    model_.rings[r].Put(e);
    PutEntry(engine_->Ring(r), e);
  }

  void Resize(uint32_t size, uint32_t failing) {
    ++resizes_;
    const uint32_t expected = model_.Resize(size, failing);
    if (failing != kNoFailure) platform::FailAllocationAfter(static_cast<int>(failing));
    const uint32_t reached = engine_->Resize(size);
    platform::FailAllocationAfter(-1);
    FUZZ_CHECK_EQ(reached, expected, "Resize's result");
    FUZZ_CHECK_EQ(engine_->LogSize(), model_.logSize, "logSize after Resize");
    for (uint32_t r = 0; r < 2 * model_.n; ++r) {
      FUZZ_CHECK_EQ(engine_->Ring(r).capacity.load(), model_.rings[r].capacity, "a ring's capacity");
    }
  }

  void Clear() {
    ++resizes_;
    model_.Resize(model_.logSize, kNoFailure);
    engine_->Clear();
    FUZZ_CHECK_EQ(engine_->LogSize(), model_.logSize, "logSize after Clear");
  }

  void Read(uint32_t room, bool withData) {
    const std::vector<ModelEntry> expected = model_.Read(room);
    const std::size_t arrays = expected.size() + 2;
    std::vector<uint32_t> lo(arrays, kUntouched), hi(arrays, kUntouched), codes(arrays, kUntouched),
        data(arrays, kUntouched);
    uint32_t count = room;
    if (withData) {
      engine_->ReadMerged(&count, lo.data(), hi.data(), codes.data(), data.data(), nullptr);
    } else {
      engine_->ReadMergedNoData(&count, lo.data(), hi.data(), codes.data(), nullptr);
    }
    FUZZ_CHECK_EQ(count, expected.size(), "the read's count");
    for (std::size_t i = 0; i < arrays; ++i) {
      const bool written = i < expected.size();
      const uint64_t time = (uint64_t{hi[i]} << 32) | lo[i];
      FUZZ_CHECK(!written || (time == expected[i].time && codes[i] == expected[i].code),
                 "element %zu of %zu: time 0x%016" PRIx64 " code 0x%08x, expected 0x%016" PRIx64 " 0x%08x", i,
                 expected.size(), time, codes[i], expected[i].time, expected[i].code);
      FUZZ_CHECK(written || (lo[i] == kUntouched && hi[i] == kUntouched && codes[i] == kUntouched),
                 "element %zu past the %zu returned was written", i, expected.size());
      const uint32_t expectedData = written && withData ? expected[i].data : kUntouched;
      FUZZ_CHECK(data[i] == expectedData, "element %zu: data 0x%08x, expected 0x%08x", i, data[i], expectedData);
    }
  }

  FuzzInput& input_;
  PerCpuLogEngine* const engine_;
  LogModel model_;
  const uint64_t offset_;  // the timing engine's global offset for this input
  int resizes_ = 0;
};

}  // namespace
}  // namespace quvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quvane::fuzz;
  FuzzEngine();
  FuzzInput input(data, size);
  LogEngineFuzz(input).Run();
  return 0;
}
