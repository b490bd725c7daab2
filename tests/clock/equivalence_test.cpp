// One thread's view of the engine through a scripted sequence of reads, rate
// changes, offset changes, conversions and last-time reads on a counter that
// only moves forward, as the real counters do. The expected values are those
// of the engine with a single shared record, which every converted read
// overwrote: per-processor records and the new reference point of a rate
// change must give the same results from one thread.
#include <vector>

#include "test_engine.h"

namespace quvane::testing {
namespace {

enum Op { kLocal, kGlobal, kRaw, kLastLocal, kLastGlobal, kRecalibrate, kSetHz, kOffset, kToGlobal, kToLocal };

struct Step {
  Op op;
  double arg;  // count, MHz, Hz, offset delta or the value converted
  uint64_t expected;  // 0 for a step that returns nothing
};

using ClockEquivalence = EngineTest;

TEST_F(ClockEquivalence, ScriptedSequenceFromOneThread) {
  const std::vector<Step> script = {
      {kLastLocal, 0, 0},          {kRecalibrate, 20.0, 0},    {kLocal, 100, 5000},
      {kLastLocal, 0, 5000},       {kOffset, 700, 0},          {kToGlobal, 1000, 1000},
      {kLastGlobal, 0, 5000},      {kRaw, 150, 150},           {kToGlobal, 1000, 1700},
      {kLastGlobal, 0, 5700},      {kGlobal, 200, 10700},      {kLastLocal, 0, 10000},
      {kRecalibrate, 10.0, 0},     {kLastLocal, 0, 10000},     {kLocal, 210, 11000},
      {kOffset, 300, 0},           {kOffset, 5, 0},            {kGlobal, 220, 12705},
      {kToLocal, 12705, 12000},    {kToLocal, 100, 0},         {kSetHz, 1e9, 0},
      {kLocal, 300, 12080},        {kRecalibrate, 3.579545, 0}, {kLocal, 3579845, 1000012080},
      {kLastGlobal, 0, 1000012785}, {kRecalibrate, 1000.0, 0}, {kRecalibrate, 2500.0, 0},
      {kLocal, 3592190, 1000017017}, {kGlobal, 3600000, 1000020846}, {kLastLocal, 0, 1000020141},
  };
  ASSERT_NE(StartEngine(10000000), nullptr);
  auto run = [this](const Step& s) -> uint64_t {
    const auto arg = static_cast<uint64_t>(s.arg);
    Time64 out;
    const Time64 in = FromU64(arg);
    switch (s.op) {
      case kLocal: return ReadAt(arg, &TimingEngine::ReadLocalTimeC);
      case kGlobal: return ReadAt(arg, &TimingEngine::ReadGlobalTimeD);
      case kRaw: return ReadAt(arg, &TimingEngine::ReadRawCount);
      case kLastLocal: return LastLocal();
      case kLastGlobal: return LastGlobal();
      case kRecalibrate: engine_->Recalibrate(s.arg); return 0;
      case kSetHz: engine_->SetCounterFrequencyHz(s.arg); return 0;
      case kOffset: AddOffset(arg); return 0;
      case kToGlobal: return ToU64(*engine_->LocalToGlobal(&out, &in));
      case kToLocal: return ToU64(*engine_->GlobalToLocal(&out, &in));
    }
    return 0;
  };
  for (size_t i = 0; i < script.size(); ++i) EXPECT_EQ(run(script[i]), script[i].expected) << "step " << i;
}

}  // namespace
}  // namespace quvane::testing
