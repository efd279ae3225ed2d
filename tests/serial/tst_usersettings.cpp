// The settings file's name from the executable's, and where the command-line
// program finds the window's.
#include "SettingsText.h"
#include "UserSettings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestUserSettings : public QObject {
    Q_OBJECT

    QTemporaryDir home;

  private slots:
    // Before the first settings access: Qt reads the location once.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(qunsetenv("XDG_CONFIG_HOME"));
        QVERIFY(qputenv("HOME", home.path().toUtf8()));
    }

    // Without XDG_CONFIG_HOME (with it, the command-line tests read the window's file).
    void sameFileAsQSettings()
    {
        const QSettings window(QSettings::IniFormat, QSettings::UserScope, "kt52m-tool");
        QCOMPARE(QString::fromStdString(UserSettingsPath("kt52m-tool")), window.fileName());
        QCOMPARE(window.fileName(), home.path() + "/.config/kt52m-tool.ini");
    }

    void nameWithoutExtension_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "kt52m-tool" << "kt52m-tool";
        QTest::newRow("extension") << "kt52m-tool.bin" << "kt52m-tool";
        QTest::newRow("only the last one") << "kt52m.tool.exe" << "kt52m.tool";
        QTest::newRow("with a folder") << "/opt/kt52.d/kt52m-tool.bin" << "kt52m-tool";
        QTest::newRow("all extension") << ".kt52" << ".kt52";
        QTest::newRow("trailing dot") << "kt52m-tool." << "kt52m-tool";
    }
    void nameWithoutExtension()
    {
        QFETCH(QString, executable);
        QFETCH(QString, name);
        QCOMPARE(SettingsName(executable), name);
    }
};

QTEST_GUILESS_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
