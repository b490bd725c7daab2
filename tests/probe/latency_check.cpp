/*
 * Judges a latency run's JSON text by parsing it once and walking the tree from the top, stopping
 * at the first failure with the reason in error. CheckLatencyJson drives the walk and uses Member
 * for lookups that also demand a type. CheckSeries runs on the run's own series and then on those
 * of each thread, handing back sample counts by series index. Those counts tie the parts together:
 * the threads' sums and the histogram's sums must both equal the run's.
 */
#include "latency_check.h"

#include <optional>
#include <vector>

#include "json_value.h"
#include "run_record_check.h"

namespace {

// A member of the wrong type comes back as null, just like a missing one, so callers need a single
// test for both.
const JsonValue* Member(const JsonValue& object, const char* key, JsonValue::Type type) {
  const JsonValue* v = object.Find(key);
  return v && v->type == type ? v : nullptr;
}

bool CheckAgainstHost(const JsonValue* againstHost, std::string& error) {
  // The comma operator stores the reason and then yields false; the other checks here fail in the
  // same form.
  if (!againstHost) return error = "no againstHost", false;
  if (againstHost->type == JsonValue::Type::kNull) return true;
  const JsonValue* target = againstHost->Find("eventTarget");
  if (againstHost->type != JsonValue::Type::kObject || !Member(*againstHost, "p50Ratio", JsonValue::Type::kNumber) ||
      !Member(*againstHost, "p99Ratio", JsonValue::Type::kNumber) || !target) {
    return error = "againstHost lacks p50Ratio, p99Ratio or eventTarget", false;
  }
  // A null eventTarget is accepted once both ratios are there: a comparison may come without a
  // target.
  if (target->type == JsonValue::Type::kNull) return true;
  if (!Member(*target, "maxRatio", JsonValue::Type::kNumber) || !Member(*target, "met", JsonValue::Type::kBool)) {
    return error = "eventTarget lacks maxRatio or met", false;
  }
  return true;
}

// Two or three series, each with at most periods samples (exactly so with
// allPeriods) and figures ordered min <= p50 <= p99 <= max, null without samples.
bool CheckSeries(const JsonValue* series, long long periods, bool allPeriods, std::vector<long long>& counts,
                 std::string& error, long long* minErrorNs) {
  // series is null when the caller's Member lookup found no array, so that case is reported here
  // too.
  if (!series || series->items.size() < 2 || series->items.size() > 3) return error = "not two or three series", false;
  bool haveMin = false;
  for (const JsonValue& s : series->items) {
    const JsonValue* count = Member(s, "count", JsonValue::Type::kNumber);
    if (!Member(s, "name", JsonValue::Type::kString) || !count) return error = "a series lacks name or count", false;
    const long long n = std::stoll(count->text);
    // With periods 4, a count of 3 passes for a stopped run but fails with allPeriods; 5 fails
    // either way.
    if (n > periods || (allPeriods && n != periods)) return error = "a series has " + count->text + " samples", false;
    counts.push_back(n);
    std::vector<long long> figures;
    for (const char* key : {"minNs", "p50Ns", "p99Ns", "maxNs"}) {
      const JsonValue* v = s.Find(key);
      // A count of zero demands an explicit null for each figure; a figure left out fails in both
      // cases.
      if (!v || v->type != (n ? JsonValue::Type::kNumber : JsonValue::Type::kNull)) {
        return error = std::string(key) + (n ? " is not a number" : " is not null without samples"), false;
      }
      if (n) figures.push_back(std::stoll(v->text));
    }
    // Equal neighbours pass, as in 1000, 2000, 2000, 900000. Without samples figures is empty and
    // the loop does not run.
    for (size_t i = 1; i < figures.size(); ++i) {
      if (figures[i - 1] > figures[i]) return error = "figures out of order", false;
    }
    // The first series with samples overwrites whatever the caller had stored, and later ones can
    // only lower it: minima 1000 and -70 leave -70. If no series has samples, the caller's value
    // stays as it was.
    if (n && minErrorNs && (!haveMin || figures[0] < *minErrorNs)) *minErrorNs = figures[0];
    haveMin = haveMin || n;
  }
  return true;
}

}  // namespace

// minErrorNs is filled midway, so it may hold a value even when a later check makes the result
// false.
bool CheckLatencyJson(const std::string& document, uint32_t periods, bool allPeriods, std::string& error,
                      long long* minErrorNs, const std::string& expectedMode) {
  std::string parseError;
  const std::optional<JsonValue> root = ParseJson(document, parseError);
  if (!root) return error = "not JSON: " + parseError, false;
  if (!CheckRunRecord(*root, error)) return false;
  const JsonValue* mode = Member(*root, "mode", JsonValue::Type::kString);
  if (!Member(*root, "wait", JsonValue::Type::kString) || !mode || (mode->text != "sleep" && mode->text != "event")) {
    return error = "no wait or mode", false;
  }
  if (!expectedMode.empty() && mode->text != expectedMode) return error = "mode " + mode->text + " ran", false;
  const JsonValue* requested = Member(*root, "requestedMode", JsonValue::Type::kString);
  // The mode asked for is not compared with the one that ran; both just have to be sleep or event.
  if (!requested || (requested->text != "sleep" && requested->text != "event")) return error = "no requestedMode", false;
  if (!CheckAgainstHost(root->Find("againstHost"), error)) return false;
  const JsonValue* threads = Member(*root, "threads", JsonValue::Type::kNumber);
  const JsonValue* perThread = Member(*root, "perThread", JsonValue::Type::kArray);
  // A missing member counts as 0 threads, which the next test refuses. That test also keeps a
  // negative number from reaching the cast to size_t.
  const long long threadCount = threads ? std::stoll(threads->text) : 0;
  if (threadCount < 1 || !perThread || perThread->items.size() != static_cast<size_t>(threadCount)) {
    return error = "no threads, or not a perThread entry for each", false;
  }
  std::vector<long long> counts;
  // The product is computed in long long because threadCount is one: 3 threads of 10000 periods
  // allow 30000 samples.
  if (!CheckSeries(Member(*root, "series", JsonValue::Type::kArray), periods * threadCount, allPeriods, counts, error,
                   minErrorNs)) {
    return false;
  }
  std::vector<long long> threadTotals(counts.size(), 0);
  for (const JsonValue& t : perThread->items) {
    std::vector<long long> threadCounts;
    if (!CheckSeries(Member(t, "series", JsonValue::Type::kArray), periods, allPeriods, threadCounts, error, nullptr)) {
      return error = "perThread: " + error, false;
    }
    // This must come before the sum below, which indexes threadCounts by the run's number of
    // series.
    if (threadCounts.size() != counts.size()) return error = "a thread has other series", false;
    for (size_t s = 0; s < counts.size(); ++s) threadTotals[s] += threadCounts[s];
  }
  if (threadTotals != counts) return error = "the threads' samples are not the series' samples", false;
  const JsonValue* histogram = Member(*root, "histogram", JsonValue::Type::kObject);
  const JsonValue* bins = histogram ? Member(*histogram, "bins", JsonValue::Type::kArray) : nullptr;
  if (!bins || !Member(*histogram, "widthNs", JsonValue::Type::kNumber)) return error = "no histogram", false;
  std::vector<long long> binned(counts.size(), 0);
  for (const JsonValue& bin : bins->items) {
    const JsonValue* binCounts = Member(bin, "counts", JsonValue::Type::kArray);
    if (!Member(bin, "fromNs", JsonValue::Type::kNumber) || !binCounts || binCounts->items.size() != counts.size()) {
      return error = "a bin lacks fromNs or a count per series", false;
    }
    for (size_t s = 0; s < counts.size(); ++s) binned[s] += std::stoll(binCounts->items[s].text);
  }
  // Equality per series catches a sample left out of the bins as well as one counted twice.
  if (binned != counts) return error = "the histogram does not hold every sample once", false;
  return true;
}
