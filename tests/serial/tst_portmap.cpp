// Port numbers from the user's Ports entries and a fake sysfs and /dev tree;
// the adapter behind a port and the programs holding it.
#include "DeviceInfo.h"
#include "FakeDeviceTree.h"
#include "NetworkAddress.h"
#include "PortMap.h"
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Checks how ports get their numbers when Ports entries are combined with a device scan, how those
// entries survive reading and saving, and what can be told about a device and the programs holding
// it. One fake device tree is shared: initTestCase fills it before the first test, wherever it is
// declared, and the INI files are written there too. Qt Test then runs the slots in declaration
// order, and this matters because identity adds devices that would shift the numbers expected by
// scanOrder, numbers and networkEntryIsNoPath. The test that unplugs devices builds a tree of its
// own. Rows write "@" for a temporary path, expanded just before use.
class TestPortMap : public QObject {
    Q_OBJECT

    FakeDeviceTree tree;

    // "@/x" stands for x under the temporary tree.
    QString expand(QString path) const { return path.replace("@", tree.Path("")); }

    // A file that cannot be opened reads as empty text, so the caller's comparison fails and shows
    // the difference. Line ends are not translated, which lets callers compare what was written
    // exactly.
    static std::string TextOf(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
    }

    // Builds the expected map from "number=path" rows. The expansion is passed in because "@"
    // means the tree's root in some tests and its device folder in numbersKeptWhileRunning.
    static PortMap Numbers(const QStringList &entries, const std::function<QString(QString)> &expand)
    {
        PortMap map;
        // Only the first "=" splits an entry; section('=', 1) returns everything after it, so a
        // path may itself contain "=".
        for (const QString &entry : entries)
            map[entry.section('=', 0, 0).toInt()] = expand(entry.section('=', 1)).toStdString();
        return map;
    }

private slots:
  // The root command a hint gives: sudo where the PATH has it, else su.
  void asRootFollowsThePath()
  {
      QTemporaryDir withSudo, without;
      QFile sudo(withSudo.filePath("sudo"));
      QVERIFY(sudo.open(QIODevice::WriteOnly));
      sudo.close();
      // A newly created file has no execute permission, and a search for a program in PATH
      // normally passes over such a file. It can stay empty, since the test compares only the text
      // of the command.
      QVERIFY(sudo.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
      const QByteArray saved = qgetenv("PATH");
      // The first row puts the folder without sudo in front, so the search has to go on to the
      // second one. The null string in the last row makes PATH empty, which must also lead to su.
      const std::pair<QString, std::string> rows[] = {
          {without.path() + ":" + withSudo.path(), "sudo usermod -aG dialout ann"},
          {without.path(), "su -c 'usermod -aG dialout ann'"},
          {QString(), "su -c 'usermod -aG dialout ann'"},
      };
      for (const auto &[path, expected] : rows) {
          qputenv("PATH", path.toLocal8Bit());
          const std::string got = AsRoot("usermod -aG dialout ann");
          // PATH is put back before the comparison because a failing QCOMPARE returns from the
          // function at once, and the later tests would then run with the altered PATH.
          qputenv("PATH", saved);
          QCOMPARE(got, expected);
      }
  }

    void initTestCase()
    {
        // The devices are added out of order on purpose, ttyS10 before ttyS2 and ttyUSB1 before
        // ttyUSB0, so that a scan returning them in creation order would fail scanOrder.
        QVERIFY(tree.ok());
        QVERIFY(QDir().mkpath(tree.Path("dev/serial/by-id")));
        QVERIFY(tree.AddTty("ttyS0", "4\n"));
        QVERIFY(tree.AddTty("ttyS1", "0\n")); // 8250 slot with no UART behind it
        QVERIFY(tree.AddTty("ttyS10", "4\n"));
        QVERIFY(tree.AddTty("ttyS2", "4\n"));
        QVERIFY(tree.AddTty("ttyS3", "4\n", true, {}, false)); // no device file
        QVERIFY(tree.AddTty("ttyUSB1"));
        QVERIFY(tree.AddTty("ttyUSB0"));
        QVERIFY(tree.AddTty("ttyACM0"));
        QVERIFY(tree.AddTty("ttyMFD0"));
        QVERIFY(tree.AddTty("ttyAMA10"));
        QVERIFY(tree.AddTty("ttyAMA2"));
        QVERIFY(tree.AddTty("tty1", nullptr, false)); // virtual console
        QVERIFY(tree.AddTty("console", nullptr, false));
        // A second name for ttyUSB0, used by the numbers row in which an entry reaches the device
        // through this link.
        QVERIFY(QFile::link(tree.DevicePath("ttyUSB0"), tree.Path("dev/serial/by-id/usb-FTDI")));
    }

    void scanOrder()
    {
        // Kinds come in a fixed order that is not alphabetical (ttyUSB before ttyACM), and within
        // a kind the number counts as a number: ttyS2 precedes ttyS10. ttyS1, ttyS3, tty1 and
        // console are in the tree but must not appear.
        std::vector<std::string> expected;
        for (const char *name :
             {"ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyAMA2", "ttyAMA10", "ttyMFD0"})
            expected.push_back(tree.DevicePath(name).toStdString());
        QCOMPARE(ScanSerialDevices(tree.Roots()), expected);
    }

    void numbers_data()
    {
        QTest::addColumn<QStringList>("entries");  // Ports section, key=value
        QTest::addColumn<QStringList>("expected"); // number=path
        QTest::newRow("scan only") << QStringList{}
                                   << QStringList{"1=@/dev/ttyS0",   "2=@/dev/ttyS2",    "3=@/dev/ttyS10",
                                                  "4=@/dev/ttyUSB0", "5=@/dev/ttyUSB1",  "6=@/dev/ttyACM0",
                                                  "7=@/dev/ttyAMA2", "8=@/dev/ttyAMA10", "9=@/dev/ttyMFD0"};
        // Entries hold their numbers whether or not the tree has their device, and scanned devices
        // fill the gaps in scan order. With 2 and 4 taken, ttyS0 gets 1, ttyS2 gets 3 and ttyS10
        // gets 5.
        QTest::newRow("explicit numbers first")
            << QStringList{"COM2=/dev/pts/7", "COM4=/dev/ttyX"}
            << QStringList{"1=@/dev/ttyS0",   "2=/dev/pts/7",      "3=@/dev/ttyS2",   "4=/dev/ttyX",
                           "5=@/dev/ttyS10",  "6=@/dev/ttyUSB0",   "7=@/dev/ttyUSB1", "8=@/dev/ttyACM0",
                           "9=@/dev/ttyAMA2", "10=@/dev/ttyAMA10", "11=@/dev/ttyMFD0"};
        // The link leads to ttyUSB0, so the scan must not give that device number 4 as well;
        // ttyUSB1 moves up to 4 instead. The map keeps the link as written, not its target, and
        // ttyAMA10 skips the occupied 7 to take 8.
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
        // Dropped are number zero, a non-number, a leading zero, a missing number and an empty
        // path. The key is accepted in lower case and the value of Scan in capitals; if either
        // were not, the result would lose number 9 or gain the scanned devices.
        QTest::newRow("bad entries dropped")
            << QStringList{"COM0=/a", "COMx=/b", "COM05=/c", "COM=/d", "COM12=", "com9=/e", "Scan=FALSE"}
            << QStringList{"9=/e"};
    }
    void numbers()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        // Each row has a file named after its tag, so entries saved by one row cannot leak into
        // the next.
        const std::string ini = tree.Path(QString("%1.ini").arg(QTest::currentDataTag())).toStdString();
        std::vector<IniChange> changes;
        for (const QString &entry : entries)
            changes.push_back({"Ports", entry.section('=', 0, 0).toStdString(),
                               expand(entry.section('=', 1)).toStdString()});
        std::string error;
        // The row without entries writes nothing, so the next step reads a file that does not
        // exist. That must give no entries and leave scanning on, or "scan only" would come out
        // empty.
        QVERIFY(changes.empty() || WriteSettings(ini, changes, error));
        const PortNumbering numbering(ReadSettingsFile(ini).values.ports, tree.Roots());
        QCOMPARE(numbering.Map(), Numbers(expected, [this](QString p) { return expand(p); }));
    }

    // Paths as a technician or run.sh writes them by hand, and as QSettings wrote
    // them; each stays as written through the window's save of other keys.
    void wholePaths_data()
    {
        // "line" is the raw text in the file and "path" is what must be read from it. Commas and
        // semicolons stay part of these paths, whereas in handWrittenForms they separate items or
        // cut the value short; a change to the parser has to satisfy both tables.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("path");
        QTest::newRow("comma") << "COM1=/home/ann/kt52,v2/build/run/kt52m-sim"
                               << "/home/ann/kt52,v2/build/run/kt52m-sim";
        QTest::newRow("semicolon") << "COM1=/tmp/rig;2/pty"
                                   << "/tmp/rig;2/pty";
        // Blanks around the equals sign and at the end of the line are dropped, but those inside
        // the path stay.
        QTest::newRow("spaces") << "COM1 =  /tmp/my bench/pty \t"
                                << "/tmp/my bench/pty";
        QTest::newRow("all three") << "COM1=/srv/bench, rig; 2 (copy)/pty"
                                   << "/srv/bench, rig; 2 (copy)/pty";
        QTest::newRow("written by QSettings") << "COM1=\"/tmp/a, b;c\""
                                              << "/tmp/a, b;c";
        // Without the C++ escaping the file holds a\\b\"c, which reads as a\b"c.
        QTest::newRow("QSettings' escapes") << "COM1=/tmp/a\\\\b\\\"c"
                                            << "/tmp/a\\b\"c";
        QTest::newRow("equals sign") << "COM1=/tmp/a=b"
                                     << "/tmp/a=b";
        // QSettings doubled a leading "@" when it saved.
        QTest::newRow("leading at sign") << "COM1=@@bench/pty"
                                         << "@bench/pty";
    }
    void wholePaths()
    {
        QFETCH(QString, line);
        QFETCH(QString, path);
        const QString ini = tree.Path("whole.ini");
        const QString text = "[Config]\nComPort=1\n\n[Ports]\n" + line + "\nScan=false\n";
        QVERIFY(FakeDeviceTree::Write(ini, text));
        const PortMap expected{{1, path.toStdString()}};
        QCOMPARE(ReadSettingsFile(ini.toStdString()).values.ports.entries, expected);
        QVERIFY(!ReadSettingsFile(ini.toStdString()).values.ports.scan);
        // What the window does at every open: a save of its own keys.
        std::string error;
        // Saving an unrelated key must leave the Ports line byte for byte as it was. Reading back
        // the same path would not be enough, since a writer that added quotes or escapes would
        // pass that check; hence the comparison of the whole text.
        QVERIFY(WriteSettings(ini.toStdString(), {{"Config", "ComPort", "2"}}, error));
        QCOMPARE(QString::fromStdString(TextOf(ini)), QString(text).replace("ComPort=1", "ComPort=2"));
        QCOMPARE(ReadSettingsFile(ini.toStdString()).values.ports.entries, expected);
    }

    // Paths only a program would make, as the earlier window's QSettings saved
    // them and as the writer saves them now: both read back whole.
    void pathsSavedReadBack_data()
    {
        QTest::addColumn<QString>("line"); // as QSettings wrote it
        QTest::addColumn<QString>("path");
        // A hex escape runs on for as long as hex digits follow, so the plain "c" after \x1 is
        // saved as \x63; otherwise \x1c would be read as a single character. The expected literal
        // is split before "c" for the same reason in C++.
        QTest::newRow("control characters") << "COM1=/tmp/a\\tb\\x1\\x63\x7f\\x1f"
                                            << "/tmp/a\tb\x01"
                                               "c\x7f\x1f";
        // Every hex digit that follows an escape has to be escaped too: "A" after \x1 becomes
        // \x41, then "b" and "0" after \x1f become \x62 and \x30. Left plain, they would be
        // absorbed into the escape before them.
        QTest::newRow("escape then hex digit") << "COM1=/tmp/\\x1\\x41\\x1f\\x62\\x30"
                                               << "/tmp/\x01"
                                                  "A\x1f"
                                                  "b0";
        QTest::newRow("quotes and backslashes") << "COM1=/tmp/\\\"a\\\"\\\\b\\\\"
                                                << "/tmp/\"a\"\\b\\";
        QTest::newRow("non-ASCII") << QString::fromUtf8("COM1=/tmp/温度计/pty")
                                   << QString::fromUtf8("/tmp/温度计/pty");
        QTest::newRow("leading at") << "COM1=@@bench"
                                    << "@bench";
        // Saving adds just one "@" in front, whatever follows, so two become three and reading
        // removes one again.
        QTest::newRow("doubled at") << "COM1=@@@bench"
                                    << "@@bench";
        // Unescaped, @Invalid() is the way QSettings stores an invalid value. The doubled "@"
        // keeps it ordinary text.
        QTest::newRow("at form") << "COM1=@@Invalid()"
                                 << "@Invalid()";
        QTest::newRow("comma semicolon equals") << "COM1=\"/a,b;c=d\""
                                                << "/a,b;c=d";
        // Blanks at either end would be trimmed from an unquoted value, so the quotes are what
        // preserves them.
        QTest::newRow("blanks at the ends") << "COM1=\"  /a b \\t\""
                                            << "  /a b \t";
        // Neither character is special in a value: "#" starts no comment and %41 is not decoded to
        // "A".
        QTest::newRow("hash and percent") << "COM1=#/a%41"
                                          << "#/a%41";
        QTest::newRow("line breaks") << "COM1=a\\nb\\rc\\r\\n"
                                     << "a\nb\rc\r\n";
        QTest::newRow("RFC 2217 address") << "COM1=rfc2217://10.0.0.5:4001"
                                          << "rfc2217://10.0.0.5:4001";
        QTest::newRow("Modbus TCP, IPv6") << "COM1=modbus-tcp://[fe80::1]:502"
                                          << "modbus-tcp://[fe80::1]:502";
    }
    void pathsSavedReadBack()
    {
        QFETCH(QString, line);
        QFETCH(QString, path);
        const std::string ini = tree.Path("saved.ini").toStdString();
        const PortMap expected{{1, path.toStdString()}};
        QVERIFY(FakeDeviceTree::Write(QString::fromStdString(ini), "[Ports]\n" + line + "\n"));
        QCOMPARE(ReadSettingsFile(ini).values.ports.entries, expected);
        // With the earlier file gone, the second read can only see what WriteSettings produced,
        // and the text comparison for addresses covers the complete file.
        std::remove(ini.c_str());
        std::string error;
        QVERIFY(WriteSettings(ini, {{"Ports", "COM1", path.toStdString()}}, error));
        QCOMPARE(ReadSettingsFile(ini).values.ports.entries, expected);
        if (IsNetworkText(path.toStdString())) // nothing to quote or escape in an address
            QCOMPARE(QString::fromStdString(TextOf(QString::fromStdString(ini))), "[Ports]\n" + line + "\n");
    }

    // An address is never looked up as a file: here "tcp://ttyUSB0:4001" from the
    // working folder would lead to ttyUSB0, which would then lose its number.
    void networkEntryIsNoPath()
    {
        const QString folder = tree.Path("work");
        QVERIFY(QDir().mkpath(folder + "/tcp:"));
        QVERIFY(QFile::link(tree.DevicePath("ttyUSB0"), folder + "/tcp:/ttyUSB0:4001"));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        PortNumbering numbering(PortsSection{{{20, "tcp://ttyUSB0:4001"}}, true}, tree.Roots());
        // The working folder is process-wide, so it is restored before the comparisons, which
        // return early when they fail.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(numbering.PathOf(20), std::string("tcp://ttyUSB0:4001"));
        QCOMPARE(numbering.PathOf(4), tree.DevicePath("ttyUSB0").toStdString());

        // A new address takes its number from a scanned device, which moves to a free one.
        numbering.Reconfigure(
            PortsSection{{{20, "tcp://ttyUSB0:4001"}, {4, "modbus-tcp://gw.plant:502"}}, true});
        QCOMPARE(numbering.PathOf(4), std::string("modbus-tcp://gw.plant:502"));
        // The nine scanned devices held 1 to 9. The address takes 4 and the other eight stay where
        // they are, which makes 10 the first free number for ttyUSB0.
        QCOMPARE(numbering.PathOf(10), tree.DevicePath("ttyUSB0").toStdString());
    }

    // Values written by hand in QSettings' forms read as QSettings read them.
    void handWrittenForms_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("read");
        // An unquoted comma makes a list. The items are read separately, without their quotes and
        // outer blanks, then joined again with bare commas.
        QTest::newRow("quoted list") << "\"a b\" , \"c\",d "
                                     << "a b,c,d";
        // \x41 gives "A", \x4a2b takes all four digits as one character, and a final \x without
        // digits adds nothing.
        QTest::newRow("hex escapes") << "a\\x41\\x4a2b\\x" << QString::fromUtf8("aA\u4A2B");
        // Octal 101 is 65, "A", and octal 60 is 48, "0"; "x" ends the second escape. As 9 is no
        // octal digit, \9 is an unknown escape and disappears.
        QTest::newRow("octal escapes") << "\\101\\60x\\9"
                                       << "A0x";
        // The quoted semicolon is kept, while the unquoted one ends the value. The blank after the
        // closing quote goes, but the one before the semicolon remains, hence "z " at the end.
        QTest::newRow("semicolon in and out of quotes") << "\"x;y\" z ; comment"
                                                        << "x;yz ";
        // An unknown escape vanishes together with the character after the backslash, here "q" and
        // the final blank.
        QTest::newRow("unknown escape") << "a\\qb\\ "
                                        << "ab";
        // Trailing blanks are trimmed only back to the last escape, so the space and tab after "a"
        // survive while the two blanks before the comma do not.
        QTest::newRow("blanks kept by an escape") << "a \\t  ,  b\\   "
                                                  << "a \t,b";
        QTest::newRow("quotes within") << "\"a\"b\"c\""
                                       << "abc";
        QTest::newRow("doubled at in quotes") << "\"@@a\", @@b"
                                              << "@a,@b";
        QTest::newRow("escaped quote") << "\\\"q\\\""
                                       << "\"q\"";
        QTest::newRow("line-break escapes") << "\"a\\nb\\rc\""
                                            << "a\nb\rc";
    }
    void handWrittenForms()
    {
        QFETCH(QString, value);
        QFETCH(QString, read);
        // The text goes straight to the parser, with no file involved. If COM1 were missing,
        // entries[1] would yield an empty string and the comparison would fail.
        QCOMPARE(
            QString::fromStdString(ReadPortsText("[Ports]\nCOM1=" + value.toStdString() + "\n").entries[1]),
            read);
    }

    // Devices come and go while the program runs.
    void numbersKeptWhileRunning()
    {
        // A separate tree, because unplugging devices from the shared one would change what other
        // tests find.
        FakeDeviceTree bench;
        QVERIFY(bench.ok());
        QVERIFY(bench.AddTty("ttyS0", "4\n"));
        QVERIFY(bench.AddTty("ttyUSB0"));
        QVERIFY(bench.AddTty("ttyUSB1"));
        const auto dev = [&bench](QString p) { return p.replace("@", bench.Dev()); };
        PortNumbering numbering(PortsSection{{{2, "/dev/pts/9"}}, true}, bench.Roots());
        const PortMap atStart = Numbers({"1=@/ttyS0", "2=/dev/pts/9", "3=@/ttyUSB0", "4=@/ttyUSB1"}, dev);
        QCOMPARE(numbering.Map(), atStart);

        // ttyUSB0 unplugged, two adapters plugged in: they take 5 and 6, not ttyUSB0's 3.
        QVERIFY(bench.Remove("ttyUSB0"));
        // Added before ttyUSB2 yet numbered after it: newcomers found by the same rescan are
        // numbered in scan order, not in order of arrival.
        QVERIFY(bench.AddTty("ttyACM0"));
        QVERIFY(bench.AddTty("ttyUSB2"));
        numbering.Rescan();
        // The unplugged ttyUSB0 keeps its entry at 3. Were it removed, a newcomer could take the
        // number and a program using port 3 would reach another device.
        const PortMap later = Numbers(
            {"1=@/ttyS0", "2=/dev/pts/9", "3=@/ttyUSB0", "4=@/ttyUSB1", "5=@/ttyUSB2", "6=@/ttyACM0"}, dev);
        QCOMPARE(numbering.Map(), later);
        QCOMPARE(ScanSerialDevices(bench.Roots()).size(), size_t(4)); // ttyUSB0 is not there to open

        // Back on the same path: the same number, nothing moves.
        QVERIFY(bench.AddTty("ttyUSB0"));
        numbering.Rescan();
        QCOMPARE(numbering.Map(), later);
        QCOMPARE(numbering.PathOf(3), dev("@/ttyUSB0").toStdString());
        // A number that nobody holds gives an empty path.
        QCOMPARE(numbering.PathOf(7), std::string());
    }

    void identity_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("expected"); // @ for the device path
        QTest::newRow("FTDI") << "ttyUSB7"
                              << "FT232R USB UART"
                              << "FTDI"
                              << "A10K1234"
                              << "@ · FT232R USB UART · FTDI · A10K1234";
        // Empty fields are left out along with their separators, so no stray dots appear in the
        // description.
        QTest::newRow("CH340, no serial") << "ttyUSB8"
                                          << "USB Serial"
                                          << ""
                                          << ""
                                          << "@ · USB Serial";
        QTest::newRow("on-board UART") << "ttyS5"
                                       << ""
                                       << ""
                                       << ""
                                       << "@";
    }
    void identity()
    {
        QFETCH(QString, name);
        QFETCH(QString, product);
        QFETCH(QString, manufacturer);
        QFETCH(QString, serial);
        QFETCH(QString, expected);
        // An empty product stands for a port that is not on USB, which is added without any USB
        // details; its description is then the path alone.
        if (product.isEmpty())
            QVERIFY(tree.AddTty(name, "4\n"));
        else
            QVERIFY(tree.AddUsbTty(name, {product, manufacturer, serial}));
        // Through a by-id style link, as a Ports entry names it.
        const QString link = tree.Path("dev/serial/by-id/" + name);
        QVERIFY(QFile::link(tree.DevicePath(name), link));
        const PortIdentity id = ReadPortIdentity(link.toStdString(), tree.Roots());
        QCOMPARE(QString::fromStdString(id.product), product);
        // The details are found by following the link, but the description shows the link as it
        // was given, not the device it leads to.
        QCOMPARE(QString::fromStdString(DescribePort(id)), QString(expected).replace("@", link));
    }

    void otherHolders()
    {
        // A fake /proc: 100 holds the device, 200 holds another one, this process
        // is skipped, and 300 cannot be looked into.
        const QString proc = tree.Path("proc");
        const QString device = tree.DevicePath("ttyACM0");
        const QString self = QString::number(getpid());
        for (const QString &pid : {QString("100"), QString("200"), self, QString("300")}) {
            // Process 300 gets a folder without "fd", so its open files cannot be listed.
            QVERIFY(QDir().mkpath(proc + "/" + pid + (pid == "300" ? "" : "/fd")));
            QVERIFY(
                FakeDeviceTree::Write(proc + "/" + pid + "/comm", pid == "100" ? "ModemManager\n" : "x\n"));
        }
        // An unrelated descriptor comes first, so the search has to go through all of a process's
        // links and not stop at the first.
        QVERIFY(QFile::link("/dev/null", proc + "/100/fd/0"));
        QVERIFY(QFile::link(device, proc + "/100/fd/7"));
        QVERIFY(QFile::link(tree.DevicePath("ttyS0"), proc + "/200/fd/3"));
        QVERIFY(QFile::link(device, proc + "/" + self + "/fd/5"));

        const DeviceHolders holders = FindOtherHolders(device.toStdString(), tree.Roots());
        // Process 100 alone is reported, with the line break removed from its name. The missing
        // "fd" folder of 300 must not set othersHidden, and a device nobody holds gives an empty
        // list.
        QCOMPARE(holders.named.size(), size_t(1));
        QCOMPARE(holders.named[0].pid, 100);
        QCOMPARE(holders.named[0].name, std::string("ModemManager"));
        QVERIFY(!holders.othersHidden);
        QVERIFY(FindOtherHolders(tree.DevicePath("ttyUSB1").toStdString(), tree.Roots()).named.empty());
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
