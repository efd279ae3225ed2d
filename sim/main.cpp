// kt52m-sim: a simulated KT52-M on a pseudo-terminal, for trying the tool
// without hardware. Prints the slave device path, answers until SIGINT or
// SIGTERM, then removes its link and exits 0.

#include "cSimModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    // Nothing to do if the pipe is full: a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool CatchStopSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

[[noreturn]] void Fail(const QString &message, int code = 2)
{
    std::fprintf(stderr, "kt52m-sim: %s\n", qPrintable(message));
    std::exit(code);
}

// Degrees with one decimal to signed tenths; "fail" reports a failed measurement.
std::optional<int16_t> ParseTenths(const QString &text, bool allowFail)
{
    if (allowFail && text.compare(QLatin1String("fail"), Qt::CaseInsensitive) == 0)
        return FailedMeasurement;
    bool ok = false;
    const double tenths = std::round(text.toDouble(&ok) * 10);
    if (!ok || !(tenths >= -32768 && tenths <= 32767))
        return std::nullopt;
    return static_cast<int16_t>(tenths);
}

// Position of text in choices (case-insensitive), nothing when absent.
std::optional<uint16_t> ParseChoice(const QString &text, const QStringList &choices)
{
    for (int i = 0; i < choices.size(); ++i) {
        if (text.compare(choices[i], Qt::CaseInsensitive) == 0)
            return static_cast<uint16_t>(i);
    }
    return std::nullopt;
}

std::optional<uint16_t> ParseRatePosition(const QString &text)
{
    bool ok = false;
    const int rate = text.toInt(&ok);
    for (uint16_t position = 0; ok && RateOfPosition(position) != 0; ++position) {
        if (RateOfPosition(position) == rate && AcceptsValue(Reg::RatePosition, position))
            return position;
    }
    return std::nullopt;
}

int ParseCount(const QString &text, const char *option, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > max)
        Fail(QStringLiteral("--%1 wants a whole number from 0 to %2").arg(QLatin1String(option)).arg(max));
    return value;
}

template <typename T> T Require(const std::optional<T> &value, const char *option, const char *wanted)
{
    if (!value)
        Fail(QStringLiteral("--%1 wants %2").arg(QLatin1String(option), QLatin1String(wanted)));
    return *value;
}

struct Options {
    ModuleState state;
    SimFaults faults;
    QString linkPath;
    bool verbose = false;
};

Options ParseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated KT52-M temperature transmitter: a Modbus RTU slave on a pseudo-terminal.\n"
                       "Prints the slave device path, then answers until SIGINT or SIGTERM.\n"
                       "It answers only when the master's rate and stop bits match its own.\n"
                       "A pseudo-terminal cannot carry parity: --parity only adds a parity bit to the\n"
                       "reply timing, and a master with any parity setting is answered."));
    parser.addHelpOption();
    const QCommandLineOption address({QStringLiteral("address")},
                                     QStringLiteral("Station address, 1 to 247 (1)."), QStringLiteral("n"),
                                     QStringLiteral("1"));
    const QCommandLineOption baud(
        {QStringLiteral("baud")},
        QStringLiteral("Rate: 300 600 1200 2400 4800 9600 19200 38400 56000 57600 115200 (9600)."),
        QStringLiteral("bit/s"), QStringLiteral("9600"));
    const QCommandLineOption stopBits({QStringLiteral("stop-bits")}, QStringLiteral("1, 1.5 or 2 (1)."),
                                      QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption parity({QStringLiteral("parity")}, QStringLiteral("none, odd or even (none)."),
                                    QStringLiteral("p"), QStringLiteral("none"));
    const QCommandLineOption type1({QStringLiteral("type1")},
                                   QStringLiteral("Channel 1 sensor: pt100 or pt1000."), QStringLiteral("t"),
                                   QStringLiteral("pt100"));
    const QCommandLineOption type2({QStringLiteral("type2")},
                                   QStringLiteral("Channel 2 sensor: pt100 or pt1000."), QStringLiteral("t"),
                                   QStringLiteral("pt100"));
    const QCommandLineOption temp1(
        {QStringLiteral("temp1")},
        QStringLiteral("Channel 1 measures this many degrees, or \"fail\" (21.5)."), QStringLiteral("deg"),
        QStringLiteral("21.5"));
    const QCommandLineOption temp2({QStringLiteral("temp2")},
                                   QStringLiteral("Channel 2 measures this many degrees, or \"fail\" (23)."),
                                   QStringLiteral("deg"), QStringLiteral("23"));
    const QCommandLineOption offset1({QStringLiteral("offset1")},
                                     QStringLiteral("Channel 1 offset in degrees, added to its reading (0)."),
                                     QStringLiteral("deg"), QStringLiteral("0"));
    const QCommandLineOption offset2({QStringLiteral("offset2")},
                                     QStringLiteral("Channel 2 offset in degrees, added to its reading (0)."),
                                     QStringLiteral("deg"), QStringLiteral("0"));
    const QCommandLineOption moduleTemp({QStringLiteral("module-temp")},
                                        QStringLiteral("Module temperature in degrees, or \"fail\" (25.3)."),
                                        QStringLiteral("deg"), QStringLiteral("25.3"));
    const QCommandLineOption seed({QStringLiteral("seed")},
                                  QStringLiteral("Seed of the hardware random number (random when absent)."),
                                  QStringLiteral("n"));
    const QCommandLineOption link({QStringLiteral("link")},
                                  QStringLiteral("Also reach the slave device through a symbolic link here."),
                                  QStringLiteral("path"));
    const QCommandLineOption badCrc({QStringLiteral("bad-crc")},
                                    QStringLiteral("Fault: replies carry a wrong CRC."));
    const QCommandLineOption noReply({QStringLiteral("no-reply")},
                                     QStringLiteral("Fault: never answer (with --noise: only noise comes)."));
    const QCommandLineOption splitPause({QStringLiteral("split-pause")},
                                        QStringLiteral("Fault: send replies in two halves with this pause."),
                                        QStringLiteral("ms"));
    const QCommandLineOption noise({QStringLiteral("noise")},
                                   QStringLiteral("Fault: send this many random bytes before each reply."),
                                   QStringLiteral("n"));
    const QCommandLineOption echo({QStringLiteral("echo")},
                                  QStringLiteral("Fault: echo every byte the master sends, as a two-wire RS-485\n"
                                                 "adapter does, before the answer."));
    const QCommandLineOption replyDelay({QStringLiteral("reply-delay")},
                                        QStringLiteral("Fault: think this long before answering, deaf meanwhile."),
                                        QStringLiteral("ms"));
    const QCommandLineOption replyAddress({QStringLiteral("reply-address")},
                                          QStringLiteral("Fault: answer with this station address, 1 to 255."),
                                          QStringLiteral("n"));
    const QCommandLineOption verbose(
        {QStringLiteral("verbose")},
        QStringLiteral("Print each request and reply as hex on standard error."));
    parser.addOptions({address, baud, stopBits, parity, type1, type2, temp1, temp2, offset1, offset2,
                       moduleTemp, seed, link, badCrc, noReply, splitPause, noise, echo, replyDelay, replyAddress,
                       verbose});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    Options options;
    ModuleState &s = options.state;
    bool ok = false;
    const uint value = parser.value(address).toUInt(&ok);
    if (!ok || value > 0xFFFF || !AcceptsValue(Reg::StationAddress, static_cast<uint16_t>(value)))
        Fail(QStringLiteral("--address wants a station address from 1 to 247"));
    s.stationAddress = static_cast<uint16_t>(value);
    s.ratePosition = Require(ParseRatePosition(parser.value(baud)), "baud", "one of the listed rates");
    const QStringList sensors = {QStringLiteral("pt100"), QStringLiteral("pt1000")};
    s.stopBitsPosition =
        Require(ParseChoice(parser.value(stopBits),
                            {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}),
                "stop-bits", "1, 1.5 or 2");
    s.parityPosition =
        Require(ParseChoice(parser.value(parity),
                            {QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")}),
                "parity", "none, odd or even");
    s.sensorType[0] = Require(ParseChoice(parser.value(type1), sensors), "type1", "pt100 or pt1000");
    s.sensorType[1] = Require(ParseChoice(parser.value(type2), sensors), "type2", "pt100 or pt1000");
    s.measured[0] = Require(ParseTenths(parser.value(temp1), true), "temp1", "degrees or \"fail\"");
    s.measured[1] = Require(ParseTenths(parser.value(temp2), true), "temp2", "degrees or \"fail\"");
    s.offset[0] = Require(ParseTenths(parser.value(offset1), false), "offset1", "degrees");
    s.offset[1] = Require(ParseTenths(parser.value(offset2), false), "offset2", "degrees");
    s.moduleTemperature =
        Require(ParseTenths(parser.value(moduleTemp), true), "module-temp", "degrees or \"fail\"");
    if (parser.isSet(seed)) {
        const uint seedValue = parser.value(seed).toUInt(&ok);
        if (!ok)
            Fail(QStringLiteral("--seed wants a whole number from 0 to 4294967295"));
        std::mt19937 generator(seedValue);
        s.randomNumber = static_cast<uint16_t>(generator() & 0xFFFF);
    } else {
        s.randomNumber = static_cast<uint16_t>(QRandomGenerator::global()->bounded(0x10000));
    }

    options.faults.badCrc = parser.isSet(badCrc);
    options.faults.noReply = parser.isSet(noReply);
    if (parser.isSet(splitPause))
        options.faults.splitPauseMs = ParseCount(parser.value(splitPause), "split-pause", 60000);
    if (parser.isSet(noise))
        options.faults.noiseBytes = ParseCount(parser.value(noise), "noise", 256);
    options.faults.echo = parser.isSet(echo);
    if (parser.isSet(replyDelay))
        options.faults.replyDelayMs = ParseCount(parser.value(replyDelay), "reply-delay", 60000);
    if (parser.isSet(replyAddress)) {
        options.faults.replyAddress = ParseCount(parser.value(replyAddress), "reply-address", 255);
        if (options.faults.replyAddress == 0)
            Fail(QStringLiteral("--reply-address wants a whole number from 1 to 255"));
    }
    options.linkPath = parser.value(link);
    options.verbose = parser.isSet(verbose);
    return options;
}

// A stale link from an earlier run is replaced; anything else at the path is kept.
void MakeLink(const QString &linkPath, const QString &target)
{
    const QFileInfo info(linkPath);
    if (info.isSymLink())
        QFile::remove(linkPath);
    else if (info.exists())
        Fail(QStringLiteral("%1 exists and is not a link").arg(linkPath), 1);
    if (!QFile::link(target, linkPath))
        Fail(QStringLiteral("cannot create the link %1").arg(linkPath), 1);
}

void PrintFrame(const char *direction, const QByteArray &frame)
{
    const ByteArray bytes(frame.begin(), frame.end());
    std::fprintf(stderr, "%s %s\n", direction, GetHEXString(bytes).c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(app);
    if (!CatchStopSignals())
        Fail(QStringLiteral("cannot catch SIGINT and SIGTERM"), 1);

    cSimModule module(options.state);
    module.SetFaults(options.faults);
    QString error;
    if (!module.Open(error))
        Fail(error, 1);
    if (!options.linkPath.isEmpty())
        MakeLink(options.linkPath, module.SlavePath());
    if (options.verbose) {
        QObject::connect(&module, &cSimModule::RequestReceived,
                         [](const QByteArray &f) { PrintFrame("rx:", f); });
        QObject::connect(&module, &cSimModule::ReplySent, [](const QByteArray &f) { PrintFrame("tx:", f); });
    }

    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        // Only our own link goes: the path may have been taken over since.
        if (!options.linkPath.isEmpty() &&
            QFileInfo(options.linkPath).symLinkTarget() == QFileInfo(module.SlavePath()).absoluteFilePath())
            QFile::remove(options.linkPath);
        app.quit();
    });

    std::printf("%s\n", qPrintable(module.SlavePath()));
    std::fflush(stdout);
    return app.exec();
}
