/*
 * Calibrates one channel against a reference temperature by changing its offset register in the
 * module. CalibrateCommand reads the module's id and the old offset, samples the channel, lets
 * PlanCalibration work out a new offset, and writes it after consent. It then reads the offset
 * back and samples again for JudgeCalibration to compare with the reference. Temperatures and
 * offsets are handled in tenths of a degree, means and the reference in hundredths. One
 * CalibrationRecord collects the run and goes to the log through Logged once there is a result; a
 * run that fails before the plan, or is declined, leaves no log line.
 */
#include "Calibrate.h"

#include "ExitStatus.h"
#include "Output.h"
#include "UserData.h"
#include "decimal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace {

std::string Degrees(int32_t tenths)
{
    return TenthsText(tenths, ".");
}

std::string Mean(const SampleStats &samples)
{
    return HundredthsText(samples.MeanHundredths(), ".");
}

// Samples of the channel, kCalibrationSampleSpacingMs apart. A read without
// an answer is a missed sample; a port that went away ends the sampling.
Outcome Sample(ModuleClient &client, const ModuleRegister &channel, int count, SampleStats &samples)
{
    // The pause comes between samples only, so 10 samples wait 9 times.
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kCalibrationSampleSpacingMs));
        const ReadResult read = client.Read(channel.address, 1);
        if (read.outcome.status == exit_status::kPortMissing ||
            read.outcome.status == exit_status::kNetworkUnreachable)
            return read.outcome;
        // The register is unsigned, and the cast restores the sign: 65531 is -5 tenths, or -0.5
        // degrees. A missed sample passes 0 as a filler beside its kind.
        if (read.outcome.ok())
            samples.Add(KindOfTemperature(read.values[0]), static_cast<int16_t>(read.values[0]));
        else
            samples.Add(ReadingKind::Missed, 0);
    }
    return {};
}

// Without a single value the mean is left empty, as there is nothing to average. The prefix keeps
// the lines of the second round apart from those of the first.
void PrintSamples(std::ostream &out, const std::string &prefix, const SampleStats &samples)
{
    out << prefix << "mean=" << (samples.Values() > 0 ? Mean(samples) : std::string()) << '\n'
        << prefix << "spread=" << Degrees(samples.Spread()) << '\n';
    if (samples.Failed() > 0)
        out << prefix << "failed=" << samples.Failed() << '\n';
    if (samples.Missed() > 0)
        out << prefix << "missed=" << samples.Missed() << '\n';
}

std::string RefusalText(const CalibrationPlan &plan, const SampleStats &samples)
{
    switch (plan.refusal) {
    case CalibrationRefusal::NoAnswer:
        return std::to_string(samples.Missed()) + " samples got no answer; no mean to trust";
    case CalibrationRefusal::FailedSensor:
        return "the sensor failed in " + std::to_string(samples.Failed()) + " samples; check the sensor and wiring";
    case CalibrationRefusal::Unsteady:
        return "the samples spread over " + Degrees(samples.Spread()) + " degrees (highest - lowest), more than " +
               Degrees(kSteadySpreadTenths) + ": the module reads in steps of " + Degrees(1) +
               ", and a steady bath keeps within two steps; wait until the bath settles";
    case CalibrationRefusal::OutOfRange:
        return "the new offset " + Degrees(plan.newOffset) + " lies outside the module's range " +
               Degrees(kPanelOffsetLowest) + " to " + Degrees(kPanelOffsetHighest);
    case CalibrationRefusal::None:
        break;
    }
    return std::string();
}

// Asks on the error stream, so that the results on standard output stay free of the question. Only
// y or yes in any case agrees; an empty line or the end of input leaves the answer empty and means
// no.
bool Confirmed(std::istream &in, std::ostream &err, const std::string &question)
{
    err << question << " [y/N] ";
    err.flush();
    std::string answer;
    std::getline(in, answer);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

// Adds the record to the log; status stays unless the log is all that failed.
int Logged(const CalibrationRecord &record, int status, std::ostream &err)
{
    const std::string path = UserDataPath(kCalibrationLogFile);
    std::string error;
    if (AppendLogLine(path, CalibrationLogHeader(), CalibrationLogLine(record), error))
        return status;
    Report(err, "the calibration log: " + error);
    return status == exit_status::kOk ? exit_status::kFileError : status;
}

} // namespace

int CalibrateCommand(ModuleClient &client, const Invocation &inv, std::istream &in, bool ask, std::ostream &out,
                     std::ostream &err)
{
    // The caller must supply at least one register and a reference, since both are used without a
    // check. The channel must be one that OffsetOfChannel knows an offset for.
    const ModuleRegister &channel = inv.registers.front();
    const ModuleRegister &offset = RegisterOf(OffsetOfChannel(channel.id));
    CalibrationRecord record;
    record.channel = channel.id;
    record.referenceHundredths = *inv.reference;

    const ReadResult id = client.Read(RegisterOf(RegisterId::RandomId).address, 1);
    if (!id.outcome.ok())
        return Fail(err, id.outcome, "reading the module's id");
    record.moduleId = id.values[0];
    const ReadResult old = client.Read(offset.address, 1);
    if (!old.outcome.ok())
        return Fail(err, old.outcome, "reading " + std::string(offset.name));
    // The sign has to be restored before planning: a stored 65526 is an offset of -10 tenths, not
    // 6552.6 degrees.
    const int32_t oldOffset = static_cast<int16_t>(old.values[0]);
    out << "id=" << record.moduleId << '\n'
        << "reference=" << HundredthsText(record.referenceHundredths, ".") << '\n'
        << offset.name << '=' << Degrees(oldOffset) << '\n';

    const Outcome sampled = Sample(client, channel, inv.samples, record.before);
    if (!sampled.ok())
        return Fail(err, sampled, "sampling " + std::string(channel.name));
    PrintSamples(out, "", record.before);
    record.plan = PlanCalibration(record.before, record.referenceHundredths, oldOffset);
    // This time stands for a run that ends as refused or unchanged; a run that writes replaces it.
    record.time = IsoTime(std::chrono::system_clock::now());
    if (!record.plan.ok()) {
        out << "REFUSED" << std::endl;
        Report(err, std::string("calibrate ") + channel.name + ": refused: " + RefusalText(record.plan, record.before));
        record.result = CalibrationResult::Refused;
        return Logged(record, exit_status::kNotCalibrated, err);
    }
    const std::string assigned = std::string(offset.name) + "=" + Degrees(record.plan.newOffset);
    // Ends before the write when the offset would stay the same, so the module is not written to
    // and no second round is taken.
    if (record.plan.newOffset == oldOffset) {
        out << "PASS (" << channel.name << " reads the reference already; " << offset.name << " unchanged)"
            << std::endl;
        record.result = CalibrationResult::Unchanged;
        return Logged(record, exit_status::kOk, err);
    }
    // The "new-" prefix marks a proposal. The plain name with the new value is printed only after
    // the module has read it back. The flush makes the proposal visible before the question, which
    // goes to another stream.
    out << "new-" << assigned << '\n';
    out.flush();
    // With inv.yes the question is skipped. Without it and with ask false, nothing is written.
    const bool write =
        inv.yes || (ask && Confirmed(in, err, "Write " + assigned + " (now " + Degrees(oldOffset) + ")?"));
    if (!write) {
        out << "NOT WRITTEN" << (ask ? "" : " (add --yes to write)") << std::endl;
        return exit_status::kNotWritten;
    }

    // Taken again because the answer may have been long in coming; the log then holds the time of
    // the write.
    record.time = IsoTime(std::chrono::system_clock::now());
    const Outcome written = client.Write(offset.address, static_cast<uint16_t>(record.plan.newOffset));
    // A failed write is wrapped as a read result, so one check covers write and read. The outcome
    // is tested before values[0], because a failed result may have no values.
    const ReadResult back = written.ok() ? client.Read(offset.address, 1) : ReadResult{written, {}};
    if (!back.outcome.ok() || static_cast<int16_t>(back.values[0]) != record.plan.newOffset) {
        out << "FAIL" << std::endl;
        record.result = CalibrationResult::WriteFailed;
        // Fail reports the error and supplies the status, which Logged then passes on.
        if (!back.outcome.ok())
            return Logged(record, Fail(err, back.outcome, assigned), err);
        Report(err, assigned + ": reads back " + Degrees(static_cast<int16_t>(back.values[0])));
        return Logged(record, exit_status::kVerifyFailed, err);
    }
    out << assigned << '\n';

    // Filled only once the new offset is confirmed, so a record without it had no second round.
    // From here on the new offset stays in the module, even if the run ends in FAIL.
    record.after.emplace();
    const Outcome resampled = Sample(client, channel, inv.samples, *record.after);
    if (!resampled.ok()) {
        record.result = CalibrationResult::Fail;
        return Logged(record, Fail(err, resampled, "sampling " + std::string(channel.name) + " again"), err);
    }
    PrintSamples(out, "after-", *record.after);
    // The second round is judged against the reference itself, not against the first round, so it
    // shows whether the new offset did its work.
    const CalibrationVerdict verdict = JudgeCalibration(*record.after, record.referenceHundredths);
    const bool pass = verdict == CalibrationVerdict::Pass;
    record.result = pass ? CalibrationResult::Pass : CalibrationResult::Fail;
    out << (pass ? "PASS" : "FAIL") << std::endl;
    const std::string judged = std::string("calibrate ") + channel.name + ": ";
    if (verdict == CalibrationVerdict::Unsteady)
        Report(err, judged + "the samples after writing spread over " + Degrees(record.after->Spread()) +
                        " degrees, more than " + Degrees(kSteadySpreadTenths) +
                        ": their mean proves nothing; calibrate again once the bath settles");
    else if (verdict == CalibrationVerdict::Off)
        Report(err, judged + "reads " + Mean(*record.after) + ", more than " + Degrees(1) +
                        " from the reference " + HundredthsText(record.referenceHundredths, "."));
    return Logged(record, pass ? exit_status::kOk : exit_status::kVerifyFailed, err);
}
