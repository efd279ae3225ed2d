// The settings file without Qt: its name and place, what it holds as read
// once, and the writer that sets keys and keeps every other line as written.
#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives empty text, so it shows up as a mismatch in the caller's
// comparison. The file is not opened in text mode, so CR LF line ends come through unchanged.
std::string TextOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Rewrites an existing file in place, following a symbolic link, where WriteSettings() puts a new
// file in its place. writesTheFileItFinds() relies on that difference.
bool WriteText(const QString &path, const std::string &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

} // namespace

// Most tests work on text alone, through ParseUserSettings(), SettingsName() and WithValues().
// Those that touch the disk share home but keep to separate paths below it, so they do not depend
// on each other's files.
class TestUserSettings : public QObject {
    Q_OBJECT

    QTemporaryDir home;

  private slots:
    // Before the first settings access: Qt reads the location once.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // XDG_CONFIG_HOME takes precedence over HOME, so it has to be unset or the lookups could
        // leave the temporary folder.
        QVERIFY(qunsetenv("XDG_CONFIG_HOME"));
        QVERIFY(qputenv("HOME", home.path().toUtf8()));
    }

    // Where the earlier versions' QSettings kept it, so their files are found
    // (without XDG_CONFIG_HOME; with it, the command-line tests read the window's file).
    void sameFileAsQSettings()
    {
        // With an organization name and no application name, QSettings names its file after the
        // organization. It is only asked for that name here, and nothing is stored.
        const QSettings window(QSettings::IniFormat, QSettings::UserScope, "kt52m-tool");
        QCOMPARE(QString::fromStdString(UserSettingsPath("kt52m-tool")), window.fileName());
        // Fixes the path itself, so that the two sides cannot agree on a wrong one.
        QCOMPARE(window.fileName(), home.path() + "/.config/kt52m-tool.ini");
    }

    void nameWithoutExtension_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "kt52m-tool" << "kt52m-tool";
        QTest::newRow("extension") << "kt52m-tool.bin" << "kt52m-tool";
        // The cut is made at the last dot of the last path component, so "kt52m.tool.exe" keeps
        // its first dot and the dot in the folder "kt52.d" does not count in the next row.
        QTest::newRow("only the last one") << "kt52m.tool.exe" << "kt52m.tool";
        QTest::newRow("with a folder") << "/opt/kt52.d/kt52m-tool.bin" << "kt52m-tool";
        // Cutting at this dot would leave an empty name, so the name stays whole.
        QTest::newRow("all extension") << ".kt52" << ".kt52";
        QTest::newRow("trailing dot") << "kt52m-tool." << "kt52m-tool";
    }
    void nameWithoutExtension()
    {
        QFETCH(QString, executable);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(SettingsName(executable.toStdString())), name);
    }

    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("comPort");
        QTest::addColumn<QString>("baudrate");
        QTest::addColumn<int>("replyTimeMs"); // 0: none, the window's default
        QTest::addColumn<bool>("timeStamps");
        // Expected text of port 3 after unescaping: a doubled at sign at the start and a doubled
        // backslash in the file each read as a single one.
        QTest::addColumn<QString>("com3");
        QTest::newRow("absent") << ""
                                << ""
                                << "" << 0 << false << "";
        // As QSettings wrote it, with CR LF line ends as on Windows.
        QTest::newRow("written by the earlier version")
            << "[General]\r\ntop=z\r\n\r\n[Config]\r\nBaudrate=5\r\nComPort=1\r\n\r\n[%General]\r\nx="
               "y\r\n\r\n"
               "[Monitor]\r\nTimeStamps=true\r\n\r\n[Ports]\r\nCOM3=@@bench\\\\pty\r\n"
            << "1"
            << "5" << 0 << true << "@bench\\pty";
        // Blanks around key and value and the quotes are dropped, and the ReplyTime=5 behind the #
        // does not count, so 250 is read.
        QTest::newRow("quoted, blanks, comments")
            << "; the bench\n[Config]\n  ComPort = \"2\" \n# old: ReplyTime=5\nReplyTime = 250\n"
            << "2"
            << "" << 250 << false << "";
        // A section that appears twice counts as one, so ComPort goes from 1 to 3 to 4 in file
        // order.
        QTest::newRow("the later line wins") << "[Config]\nComPort=1\n[Config]\nComPort=3\nComPort=4\n"
                                             << "4"
                                             << "" << 0 << false << "";
        // Both keys are known ones but stand in the wrong section, so neither may be read.
        QTest::newRow("keys of other sections") << "[Monitor]\nComPort=1\n[Config]\nTimeStamps=true\n"
                                                << ""
                                                << "" << 0 << false << "";
        // Only the lower-case "true" switches time stamps on, and "True" leaves them off.
        QTest::newRow("time stamps off") << "[Monitor]\nTimeStamps=True\n"
                                         << ""
                                         << "" << 0 << false << "";
    }
    void values()
    {
        QFETCH(QString, text);
        QFETCH(QString, comPort);
        QFETCH(QString, baudrate);
        QFETCH(int, replyTimeMs);
        QFETCH(bool, timeStamps);
        QFETCH(QString, com3);
        UserSettings read = ParseUserSettings(text.toStdString());
        QCOMPARE(QString::fromStdString(read.comPort), comPort);
        QCOMPARE(QString::fromStdString(read.baudrate), baudrate);
        // A reply time that was refused or not given compares as 0, which is outside the accepted
        // range of 1 to 600000.
        QCOMPARE(read.replyTimeMs.value_or(0), replyTimeMs);
        QCOMPARE(read.timeStamps, timeStamps);
        QCOMPARE(QString::fromStdString(read.ports.entries[3]), com3);
    }

    void replyTime_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("replyTimeMs"); // 0: none
        QTest::newRow("whole") << "2500" << 2500;
        QTest::newRow("shortest") << "1" << 1;
        QTest::newRow("longest") << "600000" << 600000;
        // Read as decimal; taken as octal, these digits would give 168.
        QTest::newRow("leading zeros") << "000250" << 250;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("past the longest") << "600001" << 0;
        QTest::newRow("negative") << "-250" << 0;
        QTest::newRow("plus sign") << "+250" << 0;
        QTest::newRow("fraction") << "1.5" << 0;
        QTest::newRow("unit") << "250ms" << 0;
        QTest::newRow("empty") << "" << 0;
        // This is 2^32 + 250. A reader that wrapped at 32 bits would get 250, which is in range,
        // so the overflow has to be caught before the range check.
        QTest::newRow("overflowing") << "4294967546" << 0;
    }
    void replyTime()
    {
        QFETCH(QString, written);
        QFETCH(int, replyTimeMs);
        // The text ends without a line end, so the last line has to count without one.
        QCOMPARE(ParseUserSettings("[Config]\nReplyTime=" + written.toStdString()).replyTimeMs.value_or(0),
                 replyTimeMs);
    }

    void trendInterval()
    {
        // The same whole-number rule as the reply time, within the trend's intervals.
        const auto interval = [](const std::string &written) {
            return ParseUserSettings("[Trend]\nInterval=" + written).trendIntervalMs.value_or(0);
        };
        // Both ends of the range, 200 and 60000, are accepted, and the values one outside them,
        // 199 and 60001, are not.
        QCOMPARE(interval("200"), 200);
        QCOMPARE(interval("60000"), 60000);
        QCOMPARE(interval("199"), 0);
        QCOMPARE(interval("60001"), 0);
        QCOMPARE(interval("0.5"), 0);
        // 500 would be valid in the Trend section, so the 0 here comes from the section alone.
        QCOMPARE(ParseUserSettings("[Config]\nInterval=500").trendIntervalMs.value_or(0), 0);
    }

    // The writer's edit of the text: the keys set, every other byte as it was.
    void withValues_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");
        // The line of the key is written anew as a whole: its indent, the blanks around the equals
        // sign and the trailing "; old" are lost. Lines that hold only a comment stay.
        QTest::newRow("in place, comments kept")
            << "; notes\n[Config]\n ComPort = 3 ; old\nOther=x\n\n[Ports]\n# mine\nCOM1=/a\n"
            << "Config"
            << "ComPort"
            << "1"
            << "; notes\n[Config]\nComPort=1\nOther=x\n\n[Ports]\n# mine\nCOM1=/a\n";
        // The reader takes the last line of a key, so changing just the first of the two would
        // have no effect on the value read.
        QTest::newRow("every line of the key") << "[Config]\nComPort=3\n[Config]\nComPort=4\n"
                                               << "Config"
                                               << "ComPort"
                                               << "1"
                                               << "[Config]\nComPort=1\n[Config]\nComPort=1\n";
        // The new key goes above the blank line, which goes on separating the two sections.
        QTest::newRow("new key after the section's last line")
            << "[Config]\nComPort=1\n\n[Ports]\nCOM1=/a\n"
            << "Config"
            << "Baudrate"
            << "5"
            << "[Config]\nComPort=1\nBaudrate=5\n\n[Ports]\nCOM1=/a\n";
        // Added lines take over the line ends of the file, and a blank line is put before the new
        // section.
        QTest::newRow("new section at the end, CR LF kept")
            << "[Config]\r\nComPort=1\r\n"
            << "Monitor"
            << "TimeStamps"
            << "true"
            << "[Config]\r\nComPort=1\r\n\r\n[Monitor]\r\nTimeStamps=true\r\n";
        // A line end is added after ComPort=1, as the two keys would otherwise run together, but
        // the file still ends without one.
        QTest::newRow("no line end at the end") << "[Config]\nComPort=1"
                                                << "Config"
                                                << "Baudrate"
                                                << "5"
                                                << "[Config]\nComPort=1\nBaudrate=5";
        // With nothing above it, the new section gets no blank line before it, and its lines end
        // in a plain LF.
        QTest::newRow("empty file") << ""
                                    << "Config"
                                    << "ComPort"
                                    << "0"
                                    << "[Config]\nComPort=0\n";
        // The ComPort under Monitor is another key, so it keeps its 9 and a Config section is
        // added.
        QTest::newRow("same key in another section") << "[Monitor]\nComPort=9\n"
                                                     << "Config"
                                                     << "ComPort"
                                                     << "1"
                                                     << "[Monitor]\nComPort=9\n\n[Config]\nComPort=1\n";
        // The quotes protect the leading blank and the semicolon. Inside them the backslash is
        // doubled and the tab becomes a backslash and a t.
        QTest::newRow("a value that needs quotes") << "[Ports]\n"
                                                   << "Ports"
                                                   << "COM1"
                                                   << " /a;b\\c\t"
                                                   << "[Ports]\nCOM1=\" /a;b\\\\c\\t\"\n";
        // The counterpart of the doubled at sign in values_data(): one is added on writing and
        // dropped on reading.
        QTest::newRow("a leading at sign") << ""
                                           << "Ports"
                                           << "COM1"
                                           << "@a"
                                           << "[Ports]\nCOM1=@@a\n";
    }
    void withValues()
    {
        QFETCH(QString, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, after);
        const std::string written = WithValues(
            before.toStdString(), {{section.toStdString(), key.toStdString(), value.toStdString()}});
        QCOMPARE(QString::fromStdString(written), after);
        // Checks the way back as well: each line of the key, once unquoted and unescaped, must
        // give the value that was set.
        for (const auto &[name, read] : RawIniSection(written, section.toStdString()))
            if (QString::fromStdString(name) == key)
                QCOMPARE(QString::fromStdString(WholeValue(read)), value);
    }

    // Ports entries set and removed as the port dialog does: a removal takes the
    // key's lines out of its section only; every other byte stays, a
    // byte-order mark too (bytes here: QString would drop the mark).
    void portEntries_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("value"); // of COM20 in Ports; empty: removed
        QTest::addColumn<QByteArray>("after");
        // The mark stands directly before [Ports], and the section must still be recognised, or a
        // second one would be added at the end. In these literals the character after \xBF must
        // not be a hex digit, since C++ would take it as part of the escape.
        QTest::newRow("set below a byte-order mark")
            << QByteArray("\xEF\xBB\xBF[Ports]\nCOM1=/a\n") << "tcp://10.0.0.5:4001"
            << QByteArray("\xEF\xBB\xBF[Ports]\nCOM1=/a\nCOM20=tcp://10.0.0.5:4001\n");
        // Ports appears twice and loses a COM20 line in each place, the indented one with blanks
        // around its equals sign included. The second header stays although nothing is left under
        // it.
        QTest::newRow("every line of the key removed, comments and mark kept")
            << QByteArray("\xEF\xBB\xBF; bench\n[Ports]\nCOM20=tcp://a:1\n# gw\nCOM7=/dev/pts/3\n[Ports]\n "
                          "COM20 = x\n")
            << "" << QByteArray("\xEF\xBB\xBF; bench\n[Ports]\n# gw\nCOM7=/dev/pts/3\n[Ports]\n");
        // Key names are matched by case, so com20 stays, and so does the COM20 under Config.
        QTest::newRow("removed: other sections and keys alike stay")
            << QByteArray("[Config]\r\nCOM20=1\r\n[Ports]\r\ncom20=/b\r\nCOM20=/a\r\n") << ""
            << QByteArray("[Config]\r\nCOM20=1\r\n[Ports]\r\ncom20=/b\r\n");
        // The missing line end is not added either: with nothing to remove, the text comes back
        // byte for byte.
        QTest::newRow("removed when absent: nothing added")
            << QByteArray("[Ports]\nCOM1=/a") << "" << QByteArray("[Ports]\nCOM1=/a");
        // A removal does not create the section it looks for.
        QTest::newRow("removed from an empty file") << QByteArray() << "" << QByteArray();
    }
    void portEntries()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        // The last member marks a removal. An empty value in the test data sets it, so these rows
        // cannot express setting a key to empty text.
        const IniChange change{"Ports", "COM20", value.toStdString(), value.isEmpty()};
        QCOMPARE(QByteArray::fromStdString(WithValues(before.toStdString(), {change})), after);
    }

    // Lines someone added while the program ran stay; the file is replaced whole,
    // in the file a symbolic link points at, its mode kept.
    void writesTheFileItFinds()
    {
        const QString folder = home.filePath("bench");
        QVERIFY(QDir().mkpath(folder));
        const QString real = folder + "/real.ini";
        const QString link = folder + "/kt52m-tool.ini";
        QVERIFY(WriteText(real, "[Config]\nComPort=1\n"));
        QVERIFY(chmod(real.toLocal8Bit().constData(), 0600) == 0);
        // A relative target counts from the folder of the link and not from the working directory,
        // so the writer has to resolve it there to find real.ini.
        QVERIFY(QFile::link("real.ini", link)); // relative, as ln -s makes it
        const SettingsFile atStart = ReadSettingsFile(link.toStdString());
        QCOMPARE(atStart.values.comPort, std::string("1"));
        QVERIFY(atStart.readError.empty());

        // Plays another program's edit after atStart was read. The save below must start from this
        // text, since one built on atStart would lose the COM7 line.
        QVERIFY(WriteText(real, "[Config]\nComPort=1\n[Ports]\nCOM7=/dev/pts/3\n"));
        // This descriptor stays on the file as it is now, even when another file takes over its
        // name. It is what tells a replacement from a rewrite in place.
        const int before = ::open(real.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(before >= 0);
        std::string error;
        QVERIFY(WriteSettings(link.toStdString(), {{"Config", "ComPort", "2"}}, error));

        // A new file moved onto the link's own name would have replaced the link and left real.ini
        // with the old text.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(TextOf(real), std::string("[Config]\nComPort=2\n[Ports]\nCOM7=/dev/pts/3\n"));
        struct stat mode {};
        QVERIFY(stat(real.toLocal8Bit().constData(), &mode) == 0);
        // The mask drops the file type bits of st_mode and leaves the permissions.
        QCOMPARE(mode.st_mode & 07777, mode_t(0600));
        // The file read before the save is whole, as it was: a new file took its place.
        char old[64] = {};
        // One byte less than the buffer is read, so the final zero stays and old can be used as a
        // C string. The text has 43 characters and fits.
        QVERIFY(::read(before, old, sizeof old - 1) > 0);
        QCOMPARE(std::string(old), std::string("[Config]\nComPort=1\n[Ports]\nCOM7=/dev/pts/3\n"));
        ::close(before);
        // Just the link and its target may be listed after the save. QDir::System is there because
        // QDir leaves out a link with a missing target without it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System),
                 QStringList({"kt52m-tool.ini", "real.ini"}));
    }

    // A first run: neither the file nor its folder is there yet.
    void firstWriteMakesTheFolder()
    {
        // Two folder levels are missing here, new and config, and the write has to make both.
        const std::string path = home.filePath("new/config/kt52m-tool.ini").toStdString();
        // A file that does not exist is no error when reading: the values simply stay at their
        // defaults.
        QVERIFY(ReadSettingsFile(path).readError.empty());
        std::string error;
        QVERIFY2(WriteSettings(path, {{"Monitor", "TimeStamps", "true"}}, error), error.c_str());
        QVERIFY(ReadSettingsFile(path).values.timeStamps);
    }

    // Uses a folder as the settings path because reading it fails for root too, while a file
    // without permissions would still open for root.
    void unreadable()
    {
        const SettingsFile folder = ReadSettingsFile(home.path().toStdString());
        QCOMPARE(folder.readError, std::string("Is a directory"));
        std::string error;
        // The writer has to keep the other lines, so it gives up when it cannot read them, and
        // passes on the same reason as the reader.
        QVERIFY(!WriteSettings(home.path().toStdString(), {{"Config", "ComPort", "1"}}, error));
        QCOMPARE(error, std::string("Is a directory"));
    }
};

QTEST_GUILESS_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
