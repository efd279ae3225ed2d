// The offset calibration assistant against the simulated module: channel 1
// reads 1.5 degrees low, and the assistant brings it to the reference; a
// failed sensor is refused without a write. Both end in the calibration log.

#include "Bench.h"
#include "TempConfig.h"
#include "frmCalibrate.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QComboBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct CalibrationBench : Bench {
    frmCalibrate *assistant = nullptr;

    bool Start(const ModuleState &state)
    {
        SimModuleSetup alone;
        alone.state = state;
        return Start(std::vector<SimModuleSetup>{alone});
    }
    bool Start(const std::vector<SimModuleSetup> &modules)
    {
        if (!Bench::Start(modules) || !OpenPort())
            return false;
        DecodeAtOnce();
        w->Slaveaddr->setText(QStringLiteral("1"));
        w->ShowCalibration();
        assistant = w->findChild<frmCalibrate *>();
        // The pause between samples is no rule under test here.
        assistant->SpacingTimer->setInterval(0);
        return assistant != nullptr;
    }

    // Starts a calibration and waits until it needs the user or has ended.
    bool Calibrate(int channel, const QString &reference, int samples)
    {
        assistant->Channel->setCurrentIndex(channel);
        assistant->Reference->setText(reference);
        assistant->SampleCount->setValue(samples);
        QSignalSpy finished(assistant, &frmCalibrate::Finished);
        assistant->cmdStart->click();
        return QTest::qWaitFor([&] { return assistant->AwaitsConfirmation() || !finished.isEmpty(); },
                               4 * kReplyWaitMs);
    }
};

// Requests of a function the module heard.
int Heard(const QSignalSpy &requests, uint8_t function)
{
    int count = 0;
    for (const QList<QVariant> &request : requests)
        count += static_cast<uint8_t>(request.at(0).toByteArray().at(1)) == function;
    return count;
}

QStringList LogLines(const QString &dataHome)
{
    QFile file(dataHome + QStringLiteral("/kt52m-tool/calibration.csv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestE2eCalibrate : public QObject {
    Q_OBJECT
    TempConfig config_;
    QTemporaryDir data_;

  private slots:
    void initTestCase()
    {
        QVERIFY(config_.Activate());
        QVERIFY(data_.isValid());
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    }
    void bringsAChannelToTheReference();
    void refusesAFailedSensor();
    void unsteadyAfterWritingFails();
};

void TestE2eCalibrate::bringsAChannelToTheReference()
{
    ModuleState state;
    state.measured = {215, 230};
    state.randomNumber = 0xBEEF;
    CalibrationBench b;
    QVERIFY(b.Start(state));
    QSignalSpy requests(b.sim.get(), &cSimModule::RequestReceived);

    QVERIFY(b.Calibrate(0, QStringLiteral("23"), 4));
    QVERIFY(b.assistant->AwaitsConfirmation());
    QCOMPARE(b.assistant->Result->text(), QStringLiteral("偏移值 0 → 1.5, 按 写入 确认"));
    const QString steps = b.assistant->Steps->toPlainText();
    QVERIFY2(steps.contains(QStringLiteral("硬件随机编号: 48879")), qPrintable(steps));
    QVERIFY2(steps.contains(QStringLiteral("平均值 21.50 ℃, 离散度 0 ℃")), qPrintable(steps));
    QVERIFY2(steps.contains(QStringLiteral("新偏移值 = 0 + (23.00 - 21.50) = 1.5")), qPrintable(steps));
    // Nothing written before the user says so.
    QCOMPARE(Heard(requests, 0x06), 0);
    QCOMPARE(b.sim->State().offset[0], int16_t(0));

    QSignalSpy finished(b.assistant, &frmCalibrate::Finished);
    b.assistant->cmdWrite->click();
    QVERIFY(finished.wait(4 * kReplyWaitMs));
    QCOMPARE(b.assistant->Result->text(), QStringLiteral("合格: CH1 读数与参考温度相差不超过 0.1 ℃"));
    QCOMPARE(b.sim->State().offset[0], int16_t(15));
    QCOMPARE(Heard(requests, 0x06), 1);
    QVERIFY(b.assistant->Steps->toPlainText().contains(QStringLiteral("复测平均值 23.00 ℃")));
    // The main window shows what the module now holds: the offset and the
    // channel are read again, so 设置 on a stale 0 cannot undo the calibration.
    QTRY_COMPARE_WITH_TIMEOUT(b.w->just1->text(), QStringLiteral("1.5"), 4 * kReplyWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(b.w->CH1->text(), QStringLiteral("23"), 4 * kReplyWaitMs);
    // ID, offset, four samples, the write, the read back, four samples; the
    // main window's two reads.
    QCOMPARE(requests.size(), 14);

    const QStringList log = LogLines(data_.path());
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[1].endsWith(QStringLiteral(",48879,ch1,23.00,21.50,0,1.5,23.00,pass,1.5")),
             qPrintable(log[1]));
    // The viewer's words are Chinese, as its headings are.
    QTableWidget *table = b.assistant->ShowLog();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->horizontalHeaderItem(8)->text(), QStringLiteral("结果"));
    QCOMPARE(table->item(0, 8)->text(), QStringLiteral("合格"));
    QCOMPARE(table->item(0, 6)->text(), QStringLiteral("1.5"));
    QCOMPARE(table->item(0, 9)->text(), QStringLiteral("1.5"));
}

void TestE2eCalibrate::refusesAFailedSensor()
{
    ModuleState state;
    state.measured = {215, FailedMeasurement};
    CalibrationBench b;
    QVERIFY(b.Start(state));
    QSignalSpy requests(b.sim.get(), &cSimModule::RequestReceived);
    const int logged = static_cast<int>(LogLines(data_.path()).size());

    QVERIFY(b.Calibrate(1, QStringLiteral("23"), 3));
    QVERIFY(!b.assistant->Busy());
    QCOMPARE(b.assistant->Result->text(), QStringLiteral("拒绝: 3 个样本传感器错误, 请检查传感器和接线"));
    QCOMPARE(Heard(requests, 0x06), 0);
    const QStringList log = LogLines(data_.path());
    QCOMPARE(log.size(), std::max(logged, 1) + 1);
    QVERIFY2(log.back().endsWith(QStringLiteral(",ch2,23.00,,0,,,refused-failed-sensor,")),
             qPrintable(log.back()));
    QCOMPARE(b.assistant->ShowLog()->item(0, 8)->text(), QStringLiteral("拒绝: 传感器错误"));

    // A reference that is no number is asked for again; nothing goes out.
    const int before = static_cast<int>(requests.size());
    b.assistant->Reference->setText(QStringLiteral("warm"));
    b.assistant->cmdStart->click();
    QCOMPARE(b.assistant->Result->text(), QStringLiteral("请输入参考温度 (标准温度计的读数, 单位℃)"));
    QVERIFY(!b.assistant->Busy());
    QTest::qWait(100);
    QCOMPARE(static_cast<int>(requests.size()), before);

    // The port closed under a calibration ends it, unlogged: nothing was planned.
    b.assistant->Reference->setText(QStringLiteral("23"));
    b.assistant->cmdStart->click();
    QVERIFY(b.assistant->Busy());
    b.w->cmdClosePort->click();
    QVERIFY(!b.assistant->Busy());
    QCOMPARE(b.assistant->Result->text(), QStringLiteral("已中止: 串口已关闭"));
    b.assistant->cmdStart->click();
    QCOMPARE(b.assistant->Result->text(), QStringLiteral("串口未打开"));
    QCOMPARE(static_cast<int>(LogLines(data_.path()).size()), static_cast<int>(log.size()));
}

// Steady before writing (21.4 twice), 0.4 apart after it (mean 23.1, within a
// step of the reference): the mean proves nothing, and the verdict says so.
void TestE2eCalibrate::unsteadyAfterWritingFails()
{
    SimModuleSetup noisy;
    noisy.state.measured = {215, 230};
    noisy.courses[Channel1Sensor].noise = 0.25;
    noisy.noiseSeed = 5;
    CalibrationBench b;
    QVERIFY(b.Start({noisy}));
    QVERIFY(b.Calibrate(0, QStringLiteral("23"), 2));
    QVERIFY(b.assistant->AwaitsConfirmation());
    QSignalSpy finished(b.assistant, &frmCalibrate::Finished);
    b.assistant->cmdWrite->click();
    QVERIFY(finished.wait(4 * kReplyWaitMs));
    QCOMPARE(b.assistant->Result->text(),
             QStringLiteral("不合格: CH1 复测离散度 0.4 ℃ 超过 0.2 ℃, 平均值不可信; 请等恒温槽稳定后再校准"));
    const QStringList log = LogLines(data_.path());
    QVERIFY2(log.back().endsWith(QStringLiteral(",ch1,23.00,21.40,0,1.6,23.10,fail,1.6")),
             qPrintable(log.back()));
}

QTEST_MAIN(TestE2eCalibrate)
#include "tst_e2e_calibrate.moc"
