// The settings file's name from the executable's.
#include "UserSettings.h"

#include <QTest>

class TestUserSettings : public QObject {
    Q_OBJECT

  private slots:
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
