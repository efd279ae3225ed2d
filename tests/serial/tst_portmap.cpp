// Port numbers from the user's Ports entries and a fake sysfs and /dev tree.
#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPortMap : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    DeviceRoots roots;

    // "@/x" stands for x under the temporary tree.
    QString expand(QString path) const { return path.replace("@", root.path()); }

    void makeTty(const QString &name, const char *type, bool device, bool devFile)
    {
        const QString sys = root.filePath("sys/" + name);
        QVERIFY(QDir().mkpath(sys));
        if (type) {
            QFile f(sys + "/type");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(type);
        }
        if (device)
            QVERIFY(QFile::link(root.path(), sys + "/device"));
        if (devFile) {
            QFile f(root.filePath("dev/" + name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(QDir().mkpath(root.filePath("dev/serial/by-id")));
        roots.sysClassTty = root.filePath("sys").toStdString();
        roots.dev = root.filePath("dev").toStdString();
        makeTty("ttyS0", "4\n", true, true);
        makeTty("ttyS1", "0\n", true, true); // 8250 slot with no UART behind it
        makeTty("ttyS10", "4\n", true, true);
        makeTty("ttyS2", "4\n", true, true);
        makeTty("ttyS3", "4\n", true, false); // no device file
        makeTty("ttyUSB1", nullptr, true, true);
        makeTty("ttyUSB0", nullptr, true, true);
        makeTty("ttyACM0", nullptr, true, true);
        makeTty("ttyMFD0", nullptr, true, true);
        makeTty("ttyAMA10", nullptr, true, true);
        makeTty("ttyAMA2", nullptr, true, true);
        makeTty("tty1", nullptr, false, true); // virtual console
        makeTty("console", nullptr, false, true);
        QVERIFY(QFile::link(root.filePath("dev/ttyUSB0"), root.filePath("dev/serial/by-id/usb-FTDI")));
    }

    void scanOrder()
    {
        std::vector<std::string> expected;
        for (const char *name :
             {"ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyAMA2", "ttyAMA10", "ttyMFD0"})
            expected.push_back(roots.dev + "/" + name);
        QCOMPARE(ScanSerialDevices(roots), expected);
    }

    void numbers_data()
    {
        QTest::addColumn<QStringList>("entries");  // Ports section, key=value
        QTest::addColumn<QStringList>("expected"); // number=path
        QTest::newRow("scan only") << QStringList{}
                                   << QStringList{"1=@/dev/ttyS0",   "2=@/dev/ttyS2",    "3=@/dev/ttyS10",
                                                  "4=@/dev/ttyUSB0", "5=@/dev/ttyUSB1",  "6=@/dev/ttyACM0",
                                                  "7=@/dev/ttyAMA2", "8=@/dev/ttyAMA10", "9=@/dev/ttyMFD0"};
        QTest::newRow("explicit numbers first")
            << QStringList{"COM2=/dev/pts/7", "COM4=/dev/ttyX"}
            << QStringList{"1=@/dev/ttyS0",   "2=/dev/pts/7",      "3=@/dev/ttyS2",   "4=/dev/ttyX",
                           "5=@/dev/ttyS10",  "6=@/dev/ttyUSB0",   "7=@/dev/ttyUSB1", "8=@/dev/ttyACM0",
                           "9=@/dev/ttyAMA2", "10=@/dev/ttyAMA10", "11=@/dev/ttyMFD0"};
        QTest::newRow("a named device is not numbered twice")
            << QStringList{"COM7=@/dev/serial/by-id/usb-FTDI"}
            << QStringList{"1=@/dev/ttyS0",
                           "2=@/dev/ttyS2",
                           "3=@/dev/ttyS10",
                           "4=@/dev/ttyUSB1",
                           "5=@/dev/ttyACM0",
                           "6=@/dev/ttyAMA2",
                           "7=@/dev/serial/by-id/usb-FTDI",
                           "8=@/dev/ttyAMA10",
                           "9=@/dev/ttyMFD0"};
        QTest::newRow("no scan") << QStringList{"COM3=/dev/pts/2", "Scan=false"}
                                 << QStringList{"3=/dev/pts/2"};
        QTest::newRow("bad entries dropped")
            << QStringList{"COM0=/a", "COMx=/b", "COM05=/c", "COM=/d", "COM12=", "com9=/e", "Scan=FALSE"}
            << QStringList{"9=/e"};
    }
    void numbers()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        const QString ini = root.filePath(QString("%1.ini").arg(QTest::currentDataTag()));
        {
            QSettings write(ini, QSettings::IniFormat);
            for (const QString &entry : entries)
                write.setValue("Ports/" + entry.section('=', 0, 0), expand(entry.section('=', 1)));
        }
        QSettings settings(ini, QSettings::IniFormat);
        PortMap want;
        for (const QString &entry : expected)
            want[entry.section('=', 0, 0).toInt()] = expand(entry.section('=', 1)).toStdString();
        QCOMPARE(BuildPortMap(settings, roots), want);
    }
};

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
