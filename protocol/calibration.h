#pragma once
// The offset calibration of one channel against a calibrated thermometer in
// the same bath: what to write and whether it worked. Pure; the window's
// assistant and kt52m-cli calibrate drive it.
//
//   1. read the channel's offset, then N samples of the channel;
//   2. plan = PlanCalibration(samples, reference, offset): a refusal, or the new offset;
//   3. once the user confirms, write plan.newOffset, read it back, take N samples again;
//   4. JudgeCalibration(samplesAfter, reference) is the verdict; one CalibrationLogLine records it.

#include "module.h"
#include "samplestats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kDefaultCalibrationSamples = 10;
constexpr int kMostCalibrationSamples = 1000;
// Samples of a channel this far apart: the module measures anew between them,
// so their spread shows whether the bath is steady.
constexpr int kCalibrationSampleSpacingMs = 500;
// The widest spread (highest - lowest reading) a steady bath shows, in tenths.
// The module reads in steps of one tenth: a steady temperature shows as one
// value, or two neighbours when it lies near a step, or three with the
// converter's own noise of one step. Wider, the bath or the sensor is still
// moving, and the mean cannot be trusted to the one step the result is judged by.
constexpr int32_t kSteadySpreadTenths = 2;

enum class CalibrationRefusal {
    None,
    NoAnswer,     // a sample got no answer
    FailedSensor, // the channel reported a failed measurement
    Unsteady,     // the spread is wider than kSteadySpreadTenths
    OutOfRange,   // the new offset lies outside the panel's range
};

struct CalibrationPlan {
    CalibrationRefusal refusal = CalibrationRefusal::None;
    int32_t oldOffset = 0; // tenths
    int32_t newOffset = 0; // tenths; the unrounded one when refused as out of range
    bool ok() const { return refusal == CalibrationRefusal::None; }
};

// The reference temperature as typed, in hundredths of a degree (the
// thermometer may show them), within the range of a temperature register.
std::optional<int32_t> ReferenceFromText(const std::string &text, const std::string &decimalSeparator);

// new offset = old offset + (reference - mean of the samples), to the tenth
// (halves to even); refused when a sample is missing or failed, when the samples
// spread wider than a steady bath does, or when the new offset lies outside
// kPanelOffsetLowest..kPanelOffsetHighest.
CalibrationPlan PlanCalibration(const SampleStats &samples, int32_t referenceHundredths, int32_t oldOffset);

// What the samples after writing say of the calibration.
enum class CalibrationVerdict {
    Pass,     // every sample a value, as steady as before writing, the mean within one step (a tenth) of the
              // reference
    Unsteady, // they spread wider than kSteadySpreadTenths: their mean proves nothing
    Off,      // a sample missing or failed, or the mean more than one step from the reference
};
CalibrationVerdict JudgeCalibration(const SampleStats &samples, int32_t referenceHundredths);

// How a calibration ended, as the log names it.
enum class CalibrationResult {
    Pass,        // written, and the channel now reads the reference
    Fail,        // written, but it does not (or not steadily)
    Unchanged,   // the channel read the reference already: nothing written
    WriteFailed, // the write or its read-back did not go through
    Refused,     // the plan was refused: nothing written
};

struct CalibrationRecord {
    std::string time; // ISO 8601
    uint16_t moduleId = 0;
    RegisterId channel = RegisterId::Ch1;
    int32_t referenceHundredths = 0;
    SampleStats before;
    CalibrationPlan plan;
    std::optional<SampleStats> after; // when samples were taken after writing
    CalibrationResult result = CalibrationResult::Refused;
};

// The calibration log, in the user's data folder: a header line, then one
// line per calibration; comma separated, degrees with a dot, empty where
// nothing was measured. new_offset is the offset written (pass, fail) and
// empty where nothing was; proposed_offset, last so that lines of earlier
// versions keep their columns, is what the samples asked for.
constexpr char kCalibrationLogFile[] = "calibration.csv";
std::string CalibrationLogHeader();
std::string CalibrationLogLine(const CalibrationRecord &record);
// The cells of one log line (no cell holds a comma).
std::vector<std::string> CalibrationLogCells(const std::string &line);
// The column of a log line that holds the result word.
constexpr size_t kCalibrationLogResultColumn = 8;

// A log line's result cell read back: how the calibration ended and, when
// refused, why; nothing for a word no version writes.
struct LoggedResult {
    CalibrationResult result;
    CalibrationRefusal refusal;
};
std::optional<LoggedResult> LoggedResultOf(const std::string &word);

// The offset register of a channel register (Ch1 -> Offset1, Ch2 -> Offset2).
RegisterId OffsetOfChannel(RegisterId channel);
