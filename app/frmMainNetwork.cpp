// The main window's network ports: the port list's context menu, the dialog
// that adds and edits an entry of the settings' Ports section, and the
// removal; the checks are NetworkPorts.h's, the numbering the serial library's.

#include "frmMain.h"

#include "NetworkPorts.h"
#include "UserData.h"
#include "frmNetworkPort.h"

#include <QComboBox>
#include <QGroupBox>
#include <QMenu>

namespace {

// The settings file as it is now; empty when it cannot be read (its writer then says why).
std::string SettingsText(const std::string &path)
{
    std::string text;
    bool exists = false;
    return ReadWhole(path, text, exists) ? text : std::string();
}

} // namespace

void frmMain::CreateNetworkPortControls()
{
    // The group too: the list is disabled, and hands its right click on, while a port is open.
    for (QWidget *from : std::initializer_list<QWidget *>{ComboPort, Frame1}) {
        from->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(from, &QWidget::customContextMenuRequested, this,
                [this, from](const QPoint &position) { ShowPortMenu(from, position); });
    }
}

QMenu *frmMain::CreatePortMenu()
{
    auto *menu = new QMenu(this);
    const bool network = IsNetworkPort(PortOfText(ComboPort->currentText()));
    connect(menu->addAction(QStringLiteral("添加网络端口...")), &QAction::triggered, this,
            [this] { OpenNetworkPortDialog(false); });
    QAction *edit = menu->addAction(QStringLiteral("编辑网络端口..."));
    edit->setEnabled(network);
    connect(edit, &QAction::triggered, this, [this] { OpenNetworkPortDialog(true); });
    QAction *remove = menu->addAction(QStringLiteral("删除网络端口"));
    remove->setEnabled(network);
    connect(remove, &QAction::triggered, this, &frmMain::RemoveNetworkPort);
    return menu;
}

void frmMain::ShowPortMenu(QWidget *from, const QPoint &position)
{
    QMenu *menu = CreatePortMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(from->mapToGlobal(position));
}

bool frmMain::IsNetworkPort(int32_t port) const
{
    return port != 0 && library_->KindOf(port) != LinkKind::Device;
}

QString frmMain::OpenFailureLine(int32_t port) const
{
    return QStringLiteral("无法打开 %1: %2")
        .arg(PortName(port), PortOpenFailureText(oComm->LastOpenFailure()));
}

void frmMain::ReportNetworkOpenFailure(int32_t port)
{
    const QString text = OpenFailureLine(port);
    AppendMonitor(text);
    ShowMessage(WarningTitle(), text, QMessageBox::Warning);
}

bool frmMain::RefusedWhileOpen(int32_t port)
{
    if (!oComm || !oComm->PortOpen() || oComm->PortSettings().PortNo != port)
        return false;
    ShowMessage(WarningTitle(), QStringLiteral("%1 正在使用, 请先关闭它再编辑或删除").arg(PortText(port)),
                QMessageBox::Warning);
    return true;
}

std::set<int32_t> frmMain::TakenPortNumbers(const std::string &iniText) const
{
    std::set<int32_t> taken;
    for (int i = 0; i < ComboPort->count(); ++i)
        taken.insert(PortOfText(ComboPort->itemText(i)));
    if (ports_)
        for (const auto &entry : ports_->Numbering().Map())
            taken.insert(entry.first);
    // Lines added by hand since the last listing.
    for (const auto &entry : ReadPortsText(iniText).entries)
        taken.insert(entry.first);
    return taken;
}

frmNetworkPort *frmMain::OpenNetworkPortDialog(bool edit)
{
    // A dialog just closed goes at the next turn of the event loop.
    if (portDialog_ && portDialog_->isVisible())
        return portDialog_;
    const int32_t replaced = edit ? PortOfText(ComboPort->currentText()) : 0;
    if (edit && (!IsNetworkPort(replaced) || RefusedWhileOpen(replaced)))
        return nullptr;
    NetworkPortFields fields;
    if (edit)
        fields = FieldsOfEntry(replaced, PortPath(replaced));
    else
        fields.number = LowestFreeNumber(TakenPortNumbers(SettingsText(settings_.path)));
    auto *dialog = new frmNetworkPort(
        edit ? QStringLiteral("编辑网络端口") : QStringLiteral("添加网络端口"), fields,
        [this, replaced](const NetworkPortFields &chosen) {
            const std::string text = SettingsText(settings_.path);
            const PortsEdit saved = SaveEntry(chosen, replaced, TakenPortNumbers(text), text);
            if (!saved.refusal.isEmpty()) {
                ShowMessage(WarningTitle(), saved.refusal, QMessageBox::Warning);
                return false;
            }
            return ApplyPortsEdit(saved, replaced);
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The port cannot be opened, nor the list changed, under the dialog.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    portDialog_ = dialog;
    return dialog;
}

void frmMain::RemoveNetworkPort()
{
    const int32_t port = PortOfText(ComboPort->currentText());
    if (!IsNetworkPort(port) || RefusedWhileOpen(port))
        return;
    ApplyPortsEdit(RemoveEntry(port, SettingsText(settings_.path)), port);
}

bool frmMain::ApplyPortsEdit(const PortsEdit &edit, int32_t replaced)
{
    std::string error;
    if (!WriteSettings(settings_.path, edit.changes, error)) {
        ShowMessage(WarningTitle(),
                    QStringLiteral("设置文件无法保存: %1 (%2)")
                        .arg(QString::fromStdString(settings_.path), QString::fromStdString(error)),
                    QMessageBox::Warning);
        return false;
    }
    TakePortsSection();
    // The old number leaves the list instead of staying as an absent choice.
    if (replaced != 0)
        ComboPort->removeItem(ComboPort->findText(PortText(replaced)));
    if (oComm && oComm->PortOpen()) {
        // No probing while a port is open: the entry is listed as it is, the rest at the next listing.
        if (edit.number != 0)
            PortEntry(edit.number);
        return true;
    }
    RefreshPortList();
    if (edit.number != 0)
        ComboPort->setCurrentIndex(ComboPort->findText(PortText(edit.number)));
    return true;
}
