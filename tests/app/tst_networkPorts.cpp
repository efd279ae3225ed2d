// Network ports in the window: the checks of an entry without a window, then
// the port list, its context menu and the dialog over a fake library that
// numbers its ports from the settings' Ports section as the program's does.

#include "FakeNumberingLibrary.h"
#include "NetworkPorts.h"
#include "TempConfig.h"
#include "WindowHarness.h"
#include "frmMain.h"
#include "frmNetworkPort.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cstdio>

// Lets QVariant carry the enum, which addColumn and QFETCH need. It has to stand at global scope
// and before their first use.
Q_DECLARE_METATYPE(NetworkKind)

namespace {

// A settings file as a technician keeps it: a byte-order mark, comments, other sections.
const QByteArray kSettings =
    "\xEF\xBB\xBF; bench 2\n[Config]\nBaudrate=5\n\n[Ports]\n# device server, hall 3\n"
    "COM20=rfc2217://10.0.0.5:4001\nCOM22=tcp://192.168.1.9:4001\n";

// Reads without text mode, so line ends and the byte-order mark compare exactly as stored. A file
// that can't be opened gives an empty array.
QByteArray SettingsBytes()
{
    QFile file(QString::fromStdString(WindowSettingsPath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, as WriteOnly truncates it. A short write returns false, and the file is
// closed when `file` goes out of scope.
bool WriteSettingsBytes(const QByteArray &bytes)
{
    QFile file(QString::fromStdString(WindowSettingsPath()));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The window over a numbering library of the settings file; COM3 a device that opens.
struct NetworkHarness : Harness {
    // The library takes its network ports from the settings file at this moment, so the file must
    // be written before a harness is built; init() sees to that.
    NetworkHarness()
        : Harness({3}, false,
                  std::make_shared<FakeNumberingLibrary>(ReadSettingsFile(WindowSettingsPath()).values.ports))
    {
        Show();
    }
    // The captions in list order, so a comparison with them checks the sorting too.
    QStringList Ports() const
    {
        QStringList ports;
        for (int i = 0; i < w->ComboPort->count(); ++i)
            ports << w->ComboPort->itemText(i);
        return ports;
    }
    // A port that isn't listed gives an empty string, since findText answers -1 and itemData then
    // returns an invalid value.
    QString ToolTip(const QString &port) const
    {
        return w->ComboPort->itemData(w->ComboPort->findText(port), Qt::ToolTipRole).toString();
    }
    // The port must be listed: for another name findText answers -1, which leaves the list with no
    // choice.
    void Choose(const QString &port) { w->ComboPort->setCurrentIndex(w->ComboPort->findText(port)); }
    // The menu's entries: caption and whether it is enabled.
    QStringList Menu() const
    {
        // The menu is built for the port chosen at the time of the call, and the caller deletes
        // it. A menu made before another choice should not be relied on after it.
        std::unique_ptr<QMenu> menu(w->CreatePortMenu());
        QStringList entries;
        for (const QAction *action : menu->actions())
            entries << action->text() + (action->isEnabled() ? "" : " (off)");
        return entries;
    }
    // Fills the dialog's fields and presses 确定.
    static void Fill(frmNetworkPort *dialog, int number, NetworkKind kind, const QString &host,
                     const QString &port)
    {
        // After an accepted entry the dialog closes and is deleted once the event loop runs, so a
        // caller that needs it later must watch it through a QPointer.
        dialog->spnNumber->setValue(number);
        // The list's order has to match the values of NetworkKind, as the enum value serves as the
        // index.
        dialog->cboKind->setCurrentIndex(static_cast<int>(kind));
        dialog->txtHost->setText(host);
        dialog->txtPort->setText(port);
        dialog->cmdOK->click();
    }
    // Whether any call of the library since `mark` named the port.
    bool Touched(int32_t port, size_t mark = 0) const
    {
        // Looks for the number as the first argument, closed by a bracket or a comma. For port 2
        // that is "(2)" or "(2,", so a call on port 20, with "(20", does not match.
        const std::string argument = "(" + std::to_string(port);
        for (const std::string &call : CallsSince(mark))
            if (call.find(argument + ")") != std::string::npos ||
                call.find(argument + ",") != std::string::npos)
                return true;
        return false;
    }
};

// The tests trigger the entries by position: 0 adds, 1 edits, 2 removes. A change of this order
// has to be carried into those calls.
const QStringList kMenuOnDevice{"添加网络端口...", "编辑网络端口... (off)", "删除网络端口 (off)"};
const QStringList kMenuOnNetwork{"添加网络端口...", "编辑网络端口...", "删除网络端口"};

} // namespace

class TestNetworkPorts : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    // Runs before each test and each data row, so that what one of them writes to the file does
    // not reach the next.
    void init() { QVERIFY(WriteSettingsBytes(kSettings)); }

    void entryChecked_data();
    void entryChecked();
    void renumberedAndRemovedWhateverTheKeysCase();
    void lowestFreeNumber();
    void everyAddressErrorSaid();

    void listedUnopened();
    void addedThroughDialog();
    void refusedInDialog_data();
    void refusedInDialog();
    void editedAndRemoved();
    void openPortKept();
};

// The numbers COM1, COM3 and COM20 are taken; the row's entry replaces `replaced` (0: a new one).
void TestNetworkPorts::entryChecked_data()
{
    // In each row just one of `entry` and `refusal` is filled, and the test takes its path by
    // whether `entry` is empty.
    QTest::addColumn<int>("number");
    QTest::addColumn<NetworkKind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("tcpPort");
    QTest::addColumn<int>("replaced");
    QTest::addColumn<QString>("entry");   // written; empty when refused
    QTest::addColumn<QString>("refusal"); // said; empty when written

    const auto kRaw = NetworkKind::RawTcp;
    QTest::newRow("raw TCP") << 21 << kRaw << "10.0.0.5"
                             << "4001" << 0 << "tcp://10.0.0.5:4001"
                             << "";
    // An empty port is accepted for this kind only and becomes 502, the standard Modbus TCP port.
    // The same gap is refused for RFC 2217 in the row "no port".
    QTest::newRow("Modbus TCP, no port: 502") << 21 << NetworkKind::ModbusTcp << "GW.plant"
                                              << "" << 0 << "modbus-tcp://GW.plant:502"
                                              << "";
    // The colons of the host would run into the one before the port, so the entry gets brackets
    // around the address.
    QTest::newRow("IPv6 without brackets") << 21 << NetworkKind::Rfc2217 << "fe80::1"
                                           << "4001" << 0 << "rfc2217://[fe80::1]:4001"
                                           << "";
    // Number 20 is among those taken, but it is the entry being replaced. Compare "taken by
    // another entry", where the same number is refused because the edit is of 1.
    QTest::newRow("an edit keeps its own number") << 20 << kRaw << "h"
                                                  << "1" << 20 << "tcp://h:1"
                                                  << "";
    // With the next row this tests both sides of the range from 1 to 65535.
    QTest::newRow("port 0") << 21 << kRaw << "10.0.0.5"
                            << "0" << 0 << ""
                            << "地址 tcp://10.0.0.5:0 无效: TCP 端口只能是 1 到 65535 之间的数";
    QTest::newRow("port 70000") << 21 << kRaw << "10.0.0.5"
                                << "70000" << 0 << ""
                                << "地址 tcp://10.0.0.5:70000 无效: TCP 端口只能是 1 到 65535 之间的数";
    QTest::newRow("no port")
        << 21 << NetworkKind::Rfc2217 << "10.0.0.5"
        << "" << 0 << ""
        << "地址 rfc2217://10.0.0.5 无效: 请填写 TCP 端口 (串口服务器设置的端口号, 1 到 65535)";
    // The refusal repeats the address as typed, space included, so the user can see where it is
    // wrong.
    QTest::newRow("space") << 21 << kRaw << "10.0.0. 5"
                           << "4001" << 0 << ""
                           << "地址 tcp://10.0.0. 5:4001 无效: 主机和 TCP 端口中不能有空格";
    QTest::newRow("bad host") << 21 << kRaw << "gw/plant"
                              << "4001" << 0 << ""
                              << "地址 tcp://gw/plant:4001 无效: 主机只能是主机名、IPv4 地址或 IPv6 地址";
    QTest::newRow("no host") << 21 << kRaw << ""
                             << "4001" << 0 << ""
                             << "地址 tcp://:4001 无效: 请填写主机 (IP 地址或主机名)";
    QTest::newRow("taken by a device") << 3 << kRaw << "h"
                                       << "1" << 0 << ""
                                       << "COM3 已被其他端口占用, 请另选编号";
    QTest::newRow("taken by another entry") << 20 << kRaw << "h"
                                            << "1" << 1 << ""
                                            << "COM20 已被其他端口占用, 请另选编号";
    // The first number past the upper end of 100.
    QTest::newRow("beyond the list") << 101 << kRaw << "h"
                                     << "1" << 0 << ""
                                     << "COM 编号只能是 1 到 100";
}

void TestNetworkPorts::entryChecked()
{
    QFETCH(int, number);
    QFETCH(NetworkKind, kind);
    QFETCH(QString, host);
    QFETCH(QString, tcpPort);
    QFETCH(int, replaced);
    QFETCH(QString, entry);
    QFETCH(QString, refusal);
    const NetworkPortFields fields{number, kind, host.toStdString(), tcpPort.toStdString()};
    // SaveEntry gets the numbers in use and the settings as text, and answers with either a
    // refusal or the changes to make.
    const PortsEdit edit = SaveEntry(fields, replaced, {1, 3, 20}, "[Ports]\nCOM20=tcp://h:1\n");
    QCOMPARE(edit.refusal, refusal);
    if (entry.isEmpty()) {
        // A refusal has to come without changes, so there is nothing a caller could write by
        // mistake.
        QVERIFY(edit.changes.empty());
        return;
    }
    QCOMPARE(edit.number, number);
    // This holds for the edit of 20 as well: the text already has COM20, and keeping the number
    // sets that key again instead of removing it and adding another.
    QCOMPARE(edit.changes.size(), size_t(1));
    QCOMPARE(edit.changes[0].section + "/" + edit.changes[0].key + "=" + edit.changes[0].value,
             "Ports/COM" + std::to_string(number) + "=" + entry.toStdString());
    QVERIFY(!edit.changes[0].remove);
    // The dialog shows a saved entry as it was made.
    QCOMPARE(QString::fromStdString(AddressOfFields(FieldsOfEntry(number, entry.toStdString()))), entry);
}

void TestNetworkPorts::renumberedAndRemovedWhateverTheKeysCase()
{
    // COM20 also written "com20" by hand: the reader takes either, so both go.
    const std::string text = "[Ports]\ncom20=tcp://old:1\nCOM7=/dev/pts/3\nCOM20=tcp://old:2\n";
    const PortsEdit moved = SaveEntry({25, NetworkKind::RawTcp, "new", "2"}, 20, {7, 20}, text);
    QCOMPARE(moved.refusal, QString());
    // The changes are applied to the text and the result is read again, which shows what the
    // reader would find. COM7 stays, both spellings of COM20 go, and 25 is new.
    const PortsSection after = ReadPortsText(WithValues(text, moved.changes));
    QCOMPARE(after.entries, (PortMap{{7, "/dev/pts/3"}, {25, "tcp://new:2"}}));
    QCOMPARE(ReadPortsText(WithValues(text, RemoveEntry(20, text).changes)).entries,
             (PortMap{{7, "/dev/pts/3"}}));
    // No entry has the number 21, so there is nothing to change.
    QVERIFY(RemoveEntry(21, text).changes.empty());
}

void TestNetworkPorts::lowestFreeNumber()
{
    QCOMPARE(LowestFreeNumber({}), 1);
    // 1 and 2 are taken, so the first gap is 3; the later numbers don't matter.
    QCOMPARE(LowestFreeNumber({1, 2, 4, 20}), 3);
    std::set<int32_t> all;
    for (int32_t n = 1; n <= 100; ++n)
        all.insert(n);
    // With 1 to 100 all in use the answer is 0, which is no valid number and means that none is
    // free.
    QCOMPARE(LowestFreeNumber(all), 0);
}

void TestNetworkPorts::everyAddressErrorSaid()
{
    std::set<QString> said;
    // insert().second is false for a text already in the set, so each error needs words of its
    // own. The list is kept by hand: a new AddressError has to be added here to be tested.
    for (const AddressError error : {AddressError::UnknownScheme, AddressError::Spaces, AddressError::NoHost,
                                     AddressError::BadHost, AddressError::NoPort, AddressError::BadPort})
        QVERIFY(!AddressRefusal(error).isEmpty() && said.insert(AddressRefusal(error)).second);
}

void TestNetworkPorts::listedUnopened()
{
    NetworkHarness h;
    // The device and the two entries of kSettings, sorted by number.
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM20", "COM22"}));
    QCOMPARE(h.ToolTip("COM20"), QStringLiteral("rfc2217://10.0.0.5:4001"));
    QCOMPARE(h.ToolTip("COM22"), QStringLiteral("tcp://192.168.1.9:4001"));
    // Opening the drop-down lists them again, unopened too.
    h.w->ComboPort->showPopup();
    h.w->ComboPort->hidePopup();
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM20", "COM22"}));
    // Listing a network port must not make the library call it, as opening one would mean
    // connecting to a remote host. COM3 does appear among the calls, so the record is known to
    // work.
    QVERIFY(!h.Touched(20) && !h.Touched(22));
    QVERIFY(h.Touched(3));
    QVERIFY(h.messages.empty());
}

void TestNetworkPorts::addedThroughDialog()
{
    NetworkHarness h;
    // COM3 is the port chosen at the start, so the menu is the one for a device.
    QCOMPARE(h.Menu(), kMenuOnDevice);
    std::unique_ptr<QMenu> menu(h.w->CreatePortMenu());
    // The trigger returns with the dialog open, so the test can go on and fill it in.
    menu->actions()[0]->trigger();
    auto *dialog = h.w->findChild<frmNetworkPort *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("添加网络端口"));
    QCOMPARE(dialog->spnNumber->value(), 1); // the lowest number free
    // A second request gives back the dialog already open instead of making another.
    QCOMPARE(h.w->OpenNetworkPortDialog(false), dialog);

    const QPointer<frmNetworkPort> watched(dialog);
    const size_t mark = h.Mark(); // the load probed 21 while it was no network port
    // The TCP port is left empty, so the saved address below ends in 502.
    NetworkHarness::Fill(dialog, 21, NetworkKind::ModbusTcp, "gw.plant", "");
    QVERIFY(h.messages.empty());
    QTRY_VERIFY(!watched);
    // In its section below the others, every other byte as it was.
    QCOMPARE(SettingsBytes(), kSettings + "COM21=modbus-tcp://gw.plant:502\n");
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM20", "COM21", "COM22"}));
    // The port just added becomes the chosen one, yet the check on Touched below shows that
    // choosing it does not open it.
    QCOMPARE(h.w->ComboPort->currentText(), QStringLiteral("COM21"));
    QCOMPARE(h.ToolTip("COM21"), QStringLiteral("modbus-tcp://gw.plant:502"));
    QCOMPARE(h.Menu(), kMenuOnNetwork);
    QVERIFY(!h.Touched(21, mark));
    QVERIFY(h.Touched(3, mark)); // the list was probed anew
}

void TestNetworkPorts::refusedInDialog_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("tcpPort");
    QTest::addColumn<QString>("message");
    QTest::newRow("port 70000") << 21 << "10.0.0.7"
                                << "70000"
                                << "地址 tcp://10.0.0.7:70000 无效: TCP 端口只能是 1 到 65535 之间的数";
    QTest::newRow("no port")
        << 21 << "10.0.0.7"
        << ""
        << "地址 tcp://10.0.0.7 无效: 请填写 TCP 端口 (串口服务器设置的端口号, 1 到 65535)";
    QTest::newRow("spaces") << 21 << " 10.0.0.7"
                            << "4001"
                            << "地址 tcp:// 10.0.0.7:4001 无效: 主机和 TCP 端口中不能有空格";
    QTest::newRow("number of a device") << 3 << "10.0.0.7"
                                        << "4001"
                                        << "COM3 已被其他端口占用, 请另选编号";
    // COM22 is an entry of kSettings, whereas COM3 in the row above is the device.
    QTest::newRow("number of an entry") << 22 << "10.0.0.7"
                                        << "4001"
                                        << "COM22 已被其他端口占用, 请另选编号";
}

void TestNetworkPorts::refusedInDialog()
{
    QFETCH(int, number);
    QFETCH(QString, host);
    QFETCH(QString, tcpPort);
    QFETCH(QString, message);
    NetworkHarness h;
    // False asks for a new entry; true, as in editedAndRemoved, edits the port chosen in the list.
    frmNetworkPort *dialog = h.w->OpenNetworkPortDialog(false);
    QVERIFY(dialog);
    NetworkHarness::Fill(dialog, number, NetworkKind::RawTcp, host, tcpPort);
    // One refusal gives one message, even though the dialog stays open.
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].text, message);
    QCOMPARE(h.messages[0].icon, QMessageBox::Warning);
    // Still open for a correction, nothing written or listed.
    QVERIFY(dialog->isVisible());
    QCOMPARE(SettingsBytes(), kSettings);
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM20", "COM22"}));
}

void TestNetworkPorts::editedAndRemoved()
{
    NetworkHarness h;
    // The choice has to come first, since both the menu and the edit dialog work on the port
    // chosen in the list.
    h.Choose("COM20");
    QCOMPARE(h.Menu(), kMenuOnNetwork);
    frmNetworkPort *dialog = h.w->OpenNetworkPortDialog(true);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("编辑网络端口"));
    // The entry as saved.
    QCOMPARE(dialog->spnNumber->value(), 20);
    QCOMPARE(dialog->cboKind->currentIndex(), static_cast<int>(NetworkKind::Rfc2217));
    QCOMPARE(dialog->txtHost->text(), QStringLiteral("10.0.0.5"));
    QCOMPARE(dialog->txtPort->text(), QStringLiteral("4001"));

    // Moved to another number with another host: the old number is gone from file and list.
    NetworkHarness::Fill(dialog, 25, NetworkKind::Rfc2217, "10.0.0.6", "4001");
    QVERIFY(h.messages.empty());
    QByteArray expected = kSettings;
    // The entry is not rewritten where it stood: the line of COM20 is cut out, and COM25 goes to
    // the end of the section, after COM22.
    expected.replace("COM20=rfc2217://10.0.0.5:4001\n", "").append("COM25=rfc2217://10.0.0.6:4001\n");
    QCOMPARE(SettingsBytes(), expected);
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM22", "COM25"}));
    QCOMPARE(h.w->ComboPort->currentText(), QStringLiteral("COM25"));

    h.Choose("COM22");
    std::unique_ptr<QMenu> menu(h.w->CreatePortMenu());
    // Position 2 removes the entry at once; no message is shown, as the check at the end confirms.
    menu->actions()[2]->trigger();
    expected.replace("COM22=tcp://192.168.1.9:4001\n", "");
    QCOMPARE(SettingsBytes(), expected);
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM25"}));

    // A device is not the dialog's to edit or remove.
    h.Choose("COM3");
    // For a device the edit returns no dialog and the removal leaves the file as it was, both
    // without a message.
    QVERIFY(!h.w->OpenNetworkPortDialog(true));
    h.w->RemoveNetworkPort();
    QCOMPARE(SettingsBytes(), expected);
    QVERIFY(h.messages.empty());
}

void TestNetworkPorts::openPortKept()
{
    NetworkHarness h;
    // Port 20 is added to those the fake lets open, so that a network port can be the one in use.
    h.fake->openablePorts = {3, 20};
    h.Choose("COM20");
    h.w->cmdOpenPort->click();
    QVERIFY(h.w->oComm->PortOpen());
    const QByteArray before = SettingsBytes();

    // The list is disabled now; a right click on it reaches the menu all the same.
    QVERIFY(!h.w->ComboPort->isEnabled());
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            h.w->ComboPort->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers the event before it returns, so the popup can be looked up on the next
    // line.
    QApplication::sendEvent(h.w->ComboPort, &click);
    auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(shown);
    QCOMPARE(shown->actions().size(), 3);
    // Edit stays enabled while the port is open. The refusal comes only when the entry is
    // triggered, with a message that tells the user to close the port first.
    QVERIFY(shown->actions()[1]->isEnabled());
    shown->close();

    const QString refusal = QStringLiteral("COM20 正在使用, 请先关闭它再编辑或删除");
    std::unique_ptr<QMenu> menu(h.w->CreatePortMenu());
    menu->actions()[1]->trigger(); // edit
    QVERIFY(!h.w->findChild<frmNetworkPort *>());
    menu->actions()[2]->trigger(); // remove
    // One message for the edit and one for the removal.
    QCOMPARE(h.messages.size(), size_t(2));
    for (const Message &said : h.messages)
        QCOMPARE(said.text, refusal);
    QCOMPARE(SettingsBytes(), before);
    QVERIFY(h.w->oComm->PortOpen());

    // An add is written and listed without probing the ports, the open one still chosen.
    const size_t mark = h.Mark();
    NetworkHarness::Fill(h.w->OpenNetworkPortDialog(false), 21, NetworkKind::RawTcp, "10.0.0.7", "4001");
    // Still the two refusals from before: the add itself said nothing.
    QCOMPARE(h.messages.size(), size_t(2));
    QCOMPARE(SettingsBytes(), before + "COM21=tcp://10.0.0.7:4001\n");
    QCOMPARE(h.Ports(), (QStringList{"COM3", "COM20", "COM21", "COM22"}));
    // Unlike an add with the port closed, the new entry is not chosen, because the list has to go
    // on naming the open port.
    QCOMPARE(h.w->ComboPort->currentText(), QStringLiteral("COM20"));
    // rfind with position 0 tests only the start of the string. Other library calls may occur; an
    // open or a close would disturb the port in use.
    for (const std::string &call : h.CallsSince(mark))
        QVERIFY2(call.rfind("sio_open", 0) != 0 && call.rfind("sio_close", 0) != 0, call.c_str());
}

QTEST_MAIN(TestNetworkPorts)
#include "tst_networkPorts.moc"
