#pragma once
// Simulated KT52-M modules on one pseudo-terminal, the line they share.
// Event-driven (socket notifier and one timer on the caller's thread, never
// blocking), so tests can run it in the same event loop as the tool.

#include "ModbusSlave.h"
#include "TemperatureCourse.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <random>
#include <termios.h>
#include <vector>

class QSocketNotifier;

// Line faults the module shows on request.
struct SimFaults {
    bool badCrc = false;  // every reply carries a wrong CRC
    bool noReply = false; // requests get lost: no reply and no effect (noise still comes)
    int splitPauseMs = 0; // above 0: replies go out in two halves with this pause
    int noiseBytes = 0;   // random bytes sent just before each reply, or alone without one
    bool echo = false;    // every byte the master sends comes back at once, as on a two-wire adapter;
                          // the line's, so set on any module it echoes once
    int replyDelayMs = 0; // the module thinks this long before it answers, deaf meanwhile
    int replyAddress = 0; // above 0: replies carry this station address instead of the module's
    int lateMs = 0;       // above 0: each request is answered this long after its end, in turn,
                          // and the module keeps listening meanwhile
};

// Which sensor a course moves: the two channels, then the module's own.
enum SimSensor { Channel1Sensor, Channel2Sensor, ModuleSensor, SensorCount };

// One module of the line.
struct SimModuleSetup {
    ModuleState state;
    SimFaults faults;
    // Each sensor's reading moves from the value the state starts with; a course
    // that does not move leaves the state's value alone.
    std::array<TemperatureCourse, SensorCount> courses{};
    uint32_t noiseSeed = 0;
};

// The termios speed of a rate in bit/s; B0 for a rate that termios lacks.
speed_t SpeedOfRate(int32_t rate);
// Nanoseconds one character of the module takes on the line.
int64_t CharacterNs(const ModuleState &state);

// Milliseconds since the start, the time of the sensors' courses.
using SimClock = std::function<int64_t()>;

class cSimModule : public QObject {
    Q_OBJECT
  public:
    // One module alone on the line.
    explicit cSimModule(const ModuleState &initial, QObject *parent = nullptr);
    // Several modules on the line, each answering at its own address, rate and stop bits.
    explicit cSimModule(const std::vector<SimModuleSetup> &setups, QObject *parent = nullptr);
    ~cSimModule() override;

    // Opens the pseudo-terminal; on failure returns false and says why.
    bool Open(QString &error);
    // The device the master opens, e.g. /dev/pts/3; empty before Open.
    QString SlavePath() const { return slavePath; }
    int ModuleCount() const { return static_cast<int>(modules.size()); }
    const ModuleState &State(int module = 0) const { return modules.at(module).state; }
    void SetFaults(const SimFaults &faults, int module = 0) { modules.at(module).faults = faults; }
    // Replaces the clock that the sensors' courses follow (by default the time since construction).
    void SetClock(SimClock clock) { sensorClock = std::move(clock); }

  signals:
    // A frame ended by silence on the line, as the module (its position in the
    // line) heard it, whether answered or not.
    void RequestReceived(const QByteArray &frame, int module);
    // The last byte of the module's reply has been handed to the line.
    void ReplySent(const QByteArray &reply, int module);

  private:
    // A request heard and taken, waiting for its answer to start.
    struct Job {
        int64_t startNs = 0;
        QByteArray request; // empty: the answer is noise alone
    };
    struct Module {
        ModuleState state;
        SimFaults faults;
        std::array<TemperatureCourse, SensorCount> courses;
        std::array<int16_t, SensorCount> startTenths;
        uint32_t noiseSeed = 0;
        uint64_t readings = 0; // how often the moving sensors were read
        std::mt19937 noise;    // the noise bytes of the noise fault

        QByteArray rx;
        int64_t frameEndNs = 0; // when the silence after rx ends the request
        std::deque<Job> jobs;

        // The reply on the line.
        bool sending = false;
        int unsent = 0;        // its bytes not yet handed to the line
        int64_t lastDueNs = 0; // when its last byte is due
        QByteArray reply;      // without the noise before it
        ModuleState nextState;
    };
    // A byte due on the line; several modules driving the line at once share one.
    struct LineByte {
        int64_t startNs;
        int64_t dueNs;
        uint8_t value;
        std::vector<int> drivers;
    };

    void ReadLine();
    void WaitForMaster();
    // Does everything that has come due, in the order of its time; then waits for the next.
    void Run();
    void EndOfFrame(int index);
    void StartJob(int index);
    void StartReply(int index, const ByteArray &reply, int64_t startNs);
    void Drive(int index, int64_t startNs, int64_t dueNs, uint8_t value);
    void SendByte();
    void FinishReply(int index);
    // The state with its moving sensors read now.
    ModuleState Sensed(int index) const;
    // Hands bytes to the line at once; returns how many went (all when the line
    // is gone, fewer when the master's input queue is full).
    qsizetype WriteNow(const char *bytes, qsizetype count);
    bool LineMatches(const ModuleState &state) const;

    std::vector<Module> modules;
    int masterFd = -1;
    QString slavePath;
    QSocketNotifier *readNotifier = nullptr;
    QTimer hangupTimer; // polls for the master to open the slave again
    QTimer runTimer;    // the next thing due
    bool running = false;

    QElapsedTimer lineClock;     // nanoseconds of the line's events
    std::vector<LineByte> out;   // by due time
    int64_t lineFullUntilNs = 0; // the master's input queue was full: try again then

    QElapsedTimer sensorStart;
    SimClock sensorClock;
};
