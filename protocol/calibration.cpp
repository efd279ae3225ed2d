/*
 * Turns sample statistics and a typed reference into a new offset, a verdict and one line of the
 * log. Planning and judging work in 64-bit integers, with the reference in hundredths and the
 * sample sums in tenths, so both sides are scaled up before they are compared. No function keeps
 * state: the caller carries the samples and the plan from one step to the next in a
 * CalibrationRecord. One word table serves both writing a result and reading it back, so the two
 * directions cannot drift apart.
 */
#include "calibration.h"

#include "decimal.h"

#include <cstdlib>
#include <limits>

namespace {

const char kLogSeparator = ',';

struct ResultWord {
    CalibrationResult result;
    CalibrationRefusal refusal;
    const char *word;
};
// Each word stands for one pair of result and refusal, so a word read back restores both. The
// words are stored in logs: after changing one, LoggedResultOf no longer recognises lines written
// with the old word.
constexpr ResultWord kResultWords[] = {
    {CalibrationResult::Pass, CalibrationRefusal::None, "pass"},
    {CalibrationResult::Fail, CalibrationRefusal::None, "fail"},
    {CalibrationResult::Unchanged, CalibrationRefusal::None, "unchanged"},
    {CalibrationResult::WriteFailed, CalibrationRefusal::None, "write-failed"},
    {CalibrationResult::Refused, CalibrationRefusal::NoAnswer, "refused-no-answer"},
    {CalibrationResult::Refused, CalibrationRefusal::FailedSensor, "refused-failed-sensor"},
    {CalibrationResult::Refused, CalibrationRefusal::Unsteady, "refused-unsteady"},
    {CalibrationResult::Refused, CalibrationRefusal::OutOfRange, "refused-out-of-range"},
    {CalibrationResult::Refused, CalibrationRefusal::None, "refused"},
};

const char *WordOf(const CalibrationRecord &record)
{
    // Only a refusal says why.
    const CalibrationRefusal why =
        record.result == CalibrationResult::Refused ? record.plan.refusal : CalibrationRefusal::None;
    for (const ResultWord &w : kResultWords)
        if (w.result == record.result && w.refusal == why)
            return w.word;
    return "refused";
}

std::string MeanCell(const SampleStats &samples)
{
    // Without a single value there is no mean, and an empty cell keeps that apart from a measured
    // 0.
    return samples.Values() > 0 ? HundredthsText(samples.MeanHundredths(), ".") : std::string();
}

} // namespace

std::optional<int32_t> ReferenceFromText(const std::string &text, const std::string &decimalSeparator)
{
    const std::optional<int64_t> hundredths = ReadScaledDecimal(text, decimalSeparator, 2);
    // A register holds tenths in 16 signed bits; times 10 gives hundredths, from -327680 to
    // 327670.
    constexpr int64_t kLowest = std::numeric_limits<int16_t>::min() * 10;
    constexpr int64_t kHighest = std::numeric_limits<int16_t>::max() * 10;
    if (!hundredths || *hundredths < kLowest || *hundredths > kHighest)
        return std::nullopt;
    return static_cast<int32_t>(*hundredths);
}

CalibrationPlan PlanCalibration(const SampleStats &samples, int32_t referenceHundredths, int32_t oldOffset)
{
    CalibrationPlan plan;
    plan.oldOffset = oldOffset;
    plan.newOffset = oldOffset;
    if (samples.Missed() > 0 || samples.Values() == 0) {
        // A missed sample outranks a failed one: FailedSensor is given only when every sample was
        // answered. No samples at all counts as NoAnswer.
        plan.refusal = samples.Failed() > 0 && samples.Missed() == 0 ? CalibrationRefusal::FailedSensor
                                                                     : CalibrationRefusal::NoAnswer;
        return plan;
    }
    if (samples.Failed() > 0) {
        plan.refusal = CalibrationRefusal::FailedSensor;
        return plan;
    }
    // (reference - sum / n) in tenths = (reference * n - 10 * sum) / (10 * n), reference in hundredths.
    const int64_t n = samples.Values();
    // Example: 10 samples summing to 2503 tenths against a reference of 2510 hundredths give
    // (25100 - 25030) / 100 = 0.7, rounded to 1, so an old offset of 3 becomes 4.
    const int64_t correction = RoundedQuotient(int64_t{referenceHundredths} * n - 10 * samples.Sum(), 10 * n);
    // Set before the two checks below, so that a plan refused by them still carries the offset the
    // log shows as proposed. When both apply, Unsteady wins.
    plan.newOffset = static_cast<int32_t>(oldOffset + correction);
    if (samples.Spread() > kSteadySpreadTenths)
        plan.refusal = CalibrationRefusal::Unsteady;
    else if (plan.newOffset < kPanelOffsetLowest || plan.newOffset > kPanelOffsetHighest)
        plan.refusal = CalibrationRefusal::OutOfRange;
    return plan;
}

CalibrationVerdict JudgeCalibration(const SampleStats &samples, int32_t referenceHundredths)
{
    if (samples.Values() == 0 || samples.Failed() > 0 || samples.Missed() > 0)
        return CalibrationVerdict::Off;
    if (samples.Spread() > kSteadySpreadTenths)
        return CalibrationVerdict::Unsteady;
    // |sum / n - reference / 10| <= 1 tenth, times 10 n.
    const int64_t n = samples.Values();
    // The limit itself passes. With 10 samples summing to 2503, a reference of 2510 differs by 70,
    // within 100, and passes; 2514 differs by 110 and is off.
    return std::llabs(10 * samples.Sum() - int64_t{referenceHundredths} * n) <= 10 * n
               ? CalibrationVerdict::Pass
               : CalibrationVerdict::Off;
}

std::string CalibrationLogHeader()
{
    return "time,id,channel,reference,mean_before,old_offset,new_offset,mean_after,result,proposed_offset";
}

std::string CalibrationLogLine(const CalibrationRecord &record)
{
    const CalibrationPlan &plan = record.plan;
    // After the other refusals newOffset is merely a copy of the old one, which would look like a
    // proposal, so the cell stays empty.
    const bool planned = plan.ok() || plan.refusal == CalibrationRefusal::Unsteady ||
                         plan.refusal == CalibrationRefusal::OutOfRange;
    const bool written = record.result == CalibrationResult::Pass || record.result == CalibrationResult::Fail;
    // The order must match CalibrationLogHeader, and the result word must stay at index
    // kCalibrationLogResultColumn.
    const std::vector<std::string> cells = {
        record.time,
        std::to_string(record.moduleId),
        RegisterOf(record.channel).name,
        HundredthsText(record.referenceHundredths, "."),
        MeanCell(record.before),
        TenthsText(plan.oldOffset, "."),
        written ? TenthsText(plan.newOffset, ".") : std::string(),
        record.after ? MeanCell(*record.after) : std::string(),
        WordOf(record),
        planned ? TenthsText(plan.newOffset, ".") : std::string(),
    };
    std::string line = cells.front();
    // Cells are joined without quoting, which is why the numbers above are given "." as their
    // decimal separator.
    for (size_t i = 1; i < cells.size(); ++i)
        line += kLogSeparator + cells[i];
    return line;
}

std::vector<std::string> CalibrationLogCells(const std::string &line)
{
    // Starting with one cell makes an empty line yield one empty cell, and "a,,b" three. A short
    // line yields fewer cells than the header has, so check the count before indexing.
    std::vector<std::string> cells(1);
    for (const char c : line) {
        if (c == kLogSeparator)
            cells.emplace_back();
        else if (c != '\r' && c != '\n')
            cells.back() += c;
    }
    return cells;
}

std::optional<LoggedResult> LoggedResultOf(const std::string &word)
{
    for (const ResultWord &w : kResultWords)
        if (word == w.word)
            return LoggedResult{w.result, w.refusal};
    return std::nullopt;
}

RegisterId OffsetOfChannel(RegisterId channel)
{
    // Every register other than Ch2 maps to Offset1, so pass only a channel.
    return channel == RegisterId::Ch2 ? RegisterId::Offset2 : RegisterId::Offset1;
}
