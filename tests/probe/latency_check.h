// What the latency run's JSON figures must hold.
#ifndef QUVANE_TESTS_PROBE_LATENCY_CHECK_H
#define QUVANE_TESTS_PROBE_LATENCY_CHECK_H

#include <cstdint>
#include <string>

// The document parses as JSON, starts with the run's record and names the
// wait and the mode; it has two series (the quvane wait, then the host's
// sleep) and, in sleep mode, a third (the wait's overshoot past the slept
// milliseconds), each with periods samples of each thread (with allPeriods
// false, at most that many: a stopped run), the same series for each thread
// in perThread, together holding the series' samples, figures that are
// null exactly when a series has no samples and otherwise ordered min <= p50
// <= p99 <= max, and a histogram whose bins hold each series' samples once.
// It says the mode asked for and, when expectedMode is not empty, that this
// mode ran; againstHost is null or holds both ratios and eventTarget (null, or
// maxRatio and whether it was met). minErrorNs, when given, receives the least
// minimum of the series.
bool CheckLatencyJson(const std::string& document, uint32_t periods, bool allPeriods, std::string& error,
                      long long* minErrorNs = nullptr, const std::string& expectedMode = "");

#endif
