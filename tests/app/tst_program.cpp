// The program as started from a shell or a launcher: its command line with and
// without a display, the signals a session ends it with, and Qt's own texts in
// Chinese.

#include "FakeSerialLibrary.h"
#include "QtTranslation.h"
#include "TempConfig.h"
#include "frmMain.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <memory>

// Two of the three tests start the real program as a child process with an altered environment, so
// its exit status and streams are what a shell would see. The third builds the window in this
// process, where the menu and a message box can be asked for their texts directly.
class TestProgram : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    // A QVERIFY that fails in initTestCase makes Qt Test leave out the test functions, so nothing
    // runs without the temporary configuration.
    void initTestCase() { QVERIFY(config_.Activate()); }
    void commandLine_data();
    void commandLine();
    void signalsEndItAsAQuit_data();
    void signalsEndItAsAQuit();
    void qtTextsInChinese();
};

// The texts in out and err need only occur somewhere in the stream, but an empty one demands an
// empty stream. A row with one text therefore also checks that the other stream stays silent.
void TestProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString version = QStringLiteral("kt52m-tool " KT52_VERSION "\n");
    QTest::newRow("--version, no display") << QStringList{"--version"} << false << 0 << version << "";
    QTest::newRow("-v, no display") << QStringList{"-v"} << false << 0 << version << "";
    QTest::newRow("--help, no display") << QStringList{"--help"} << false << 0 << "-v, --version"
                                        << "";
    // Qt's -platform takes the next word as its value. Here xcb must not count as a stray
    // argument, and -h must still be found behind it.
    QTest::newRow("-h after a Qt option") << QStringList{"-platform", "xcb", "-h"} << false << 0 << "--help"
                                          << "";
    QTest::newRow("no display") << QStringList{} << false << 1 << ""
                                << "kt52m-tool is a desktop program: start it from the desktop's menu";
    QTest::newRow("unknown option") << QStringList{"--versoin"} << true << 2 << ""
                                    << "kt52m-tool: Unknown option 'versoin'.\nTry 'kt52m-tool --help'.\n";
    QTest::newRow("an argument") << QStringList{"COM1"} << true << 2 << ""
                                 << "kt52m-tool: Unexpected argument 'COM1'.";
    // Mistakes count before the missing display, as the manual page says.
    QTest::newRow("unknown option, no display")
        << QStringList{"--bogus"} << false << 2 << ""
        << "kt52m-tool: Unknown option 'bogus'.\nTry 'kt52m-tool --help'.\n";
    QTest::newRow("an argument, no display") << QStringList{"-platform", "xcb", "COM1"} << false << 2 << ""
                                             << "kt52m-tool: Unexpected argument 'COM1'.";
    // Three shapes of Qt option: a value in the next word, no value, and a value after an equals
    // sign. Status 1 instead of 2 shows that none of them counts as a mistake.
    QTest::newRow("Qt's options, no display")
        << QStringList{"-platform", "xcb", "-reverse", "--style=fusion"} << false << 1 << ""
        << "kt52m-tool is a desktop program: start it from the desktop's menu";
}

void TestProgram::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Any of these left over from the tester's own session could give the program a platform to
    // start on, and the rows without a display would then depend on the machine.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Qt's offscreen platform needs no display server, so these rows also run on a machine without
    // a desktop.
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KT52M_TOOL_PATH), arguments);
    // This fails as well when the program cannot be started, or when it opens its window and stays
    // there instead of ending.
    QVERIFY(program.waitForFinished(30'000));
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    // The exit code means something only after a normal exit, so the status is compared first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    // A user is sent to the desktop, never to a virtual display.
    QVERIFY(!stdErr.contains(QStringLiteral("xvfb")));
}

namespace {

// True once the process has a handler of its own for the signal.
bool Catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. For SIGTERM, 15, a mask of
    // 4000 shifted right by 14 leaves 1. The file is read in one go because files in /proc report
    // a size of 0.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

void TestProgram::signalsEndItAsAQuit_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestProgram::signalsEndItAsAQuit()
{
    // What closes the port on the way out is the window's test; here: the program
    // catches the signal and ends as a quit does, status 0.
    QFETCH(int, signal);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KT52M_TOOL_PATH), {});
    QVERIFY(program.waitForStarted());
    // A signal sent before the handler is in place would kill the program by default, and the test
    // would fail for being too early. Polling the mask waits for the right moment instead of
    // guessing a delay.
    QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), signal), 20'000);
    QVERIFY(::kill(static_cast<pid_t>(program.processId()), signal) == 0);
    QVERIFY(program.waitForFinished(20'000));
    // Death by the signal itself would show as a crash exit here.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestProgram::qtTextsInChinese()
{
    // The translation has to be installed before the menu and the box are made, since they take
    // their texts when they are created.
    QCOMPARE(InstallQtTranslation(), QString());

    auto fake = std::make_shared<FakeSerialLibrary>();
    fake->openablePorts = {1};
    frmMain window(fake, SettingsFile{});
    // The caller owns the menu that Qt returns. Declared after the window, it is deleted before
    // it.
    const std::unique_ptr<QMenu> menu(window.txtMonitor->createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    }
    QVERIFY2(texts.contains(QStringLiteral("复制(&C)")), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains(QStringLiteral("全选")), qPrintable(texts.join('|')));

    QMessageBox box;
    QCOMPARE(box.addButton(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
