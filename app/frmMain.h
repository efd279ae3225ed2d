#pragma once
// The main window: port group, value groups, monitor pane. It opens and closes
// the port through the port object and remembers the last port and rate.

#include "PortDirectory.h"
#include "SerialLibrary.h"
#include "UserSettings.h"
#include "cAutoComm.h"
#include "cComm.h"
#include "codec.h"
#include "fields.h"
#include "linetiming.h"
#include "requestqueue.h"
#include "requests.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGroupBox;
class frmCalibrate;
class frmTrend;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class frmScan;
class frmNetworkPort;
struct PortsEdit;

class frmMain : public QWidget {
    Q_OBJECT
  public:
    // The only way this window shows a message box; tests replace it to record.
    using MessageBoxFn =
        std::function<void(const QString &title, const QString &text, QMessageBox::Icon icon)>;
    // Asks where to save the log, suggesting a path; empty when the user cancels.
    using SaveFileNameFn = std::function<QString(const QString &suggestedPath)>;

    // settings: the settings file as read at the start; its values restore the
    // window's choices, and changes are written to its path. tick: the port
    // object's millisecond counter (tests step it).
    frmMain(std::shared_ptr<SerialLibrary> library, SettingsFile settings, QWidget *parent = nullptr,
            TickSource tick = GetTickCount);
    ~frmMain() override;

    // Runs the load steps; the first show does it, once per load.
    void Load();
    // The settings file's values as read at the start (the trend's interval among them).
    const UserSettings &Settings() const { return settings_.values; }
    // Sets these keys in the settings file, every other line kept.
    void SaveSettings(const std::vector<IniChange> &changes);
    // Port controls from PortOpen: the list and the open button exactly when closed.
    void SetButtonState();
    // Appends `text` and a line end to the monitor pane, caret and view at the end.
    // "\r\n" (or a lone "\r" or "\n") in `text` starts a new line.
    void AppendMonitor(const QString &text);

    // The monitor pane's context menu: Qt's own entries, then "总线扫描...",
    // "保存到文件..." and the "时间戳" switch. The caller owns it.
    QMenu *CreateMonitorMenu();
    // The menu of the window's free space: "总线扫描...". The caller owns it.
    QMenu *CreateWindowMenu();
    // Opens the bus scan dialog (not while a detection runs); the open one, if any.
    frmScan *OpenScanDialog();
    // The port list's context menu: "添加网络端口...", and for a network port
    // chosen in the list "编辑网络端口..." and "删除网络端口". The caller owns it.
    QMenu *CreatePortMenu();
    // Opens the network port dialog for a new entry or the chosen one (not
    // while it is open); the open dialog, if any.
    frmNetworkPort *OpenNetworkPortDialog(bool edit);
    // Takes the chosen network port out of the settings' Ports section (not while it is open).
    void RemoveNetworkPort();

    MessageBoxFn ShowMessage;
    SaveFileNameFn AskSaveFileName;

    // Other windows (the trend, the calibration assistant) read and write the
    // module through this window's line, in turn with the buttons, each under
    // an owner number it takes once.
    RequestOwner NewRequestOwner();
    // Slaveaddr as the station address of every request, and the message for one it refuses.
    StationResult StationAddress() const;
    QString StationRefusal(const StationResult &station) const;
    // Queues owner's request; false, with nothing queued, unless the port that
    // the user opened is open. A quiet request's frames are not logged.
    bool SubmitRequest(RequestOwner owner, const ByteArray &frame, bool quiet);

    // The trend window and the offset calibration assistant, made when first shown.
    void ShowTrend();
    void ShowCalibration();
    // The context menu of the live temperature and offset groups, which opens
    // them. The caller owns it.
    QMenu *CreateToolMenu();

    // Set at load; gates the logging of frames.
    bool AllowMonitor = false;
    // Request whose reply is awaited; -1 while detection runs.
    int32_t PendingCmd = 0;
    std::unique_ptr<cComm> oComm;
    // The detector; replaced at each detection start, let go when it ends.
    std::unique_ptr<cAutoComm> oAC;
    // The bytes of the reply last taken from the port object.
    ByteArray ReplyData;

    QTimer *Timer1;
    QTimer *timerPCComm;
    // Runs while a reply is awaited: when it fires the request is given up,
    // unless received bytes are still on their way to ProcessReply.
    QTimer *ReplyDeadline;
    // Runs after a request was given up: until it fires, that request's late
    // answer is still its own, and a request whose answer could be taken for
    // it waits.
    QTimer *LateWindow;
    // The time the module has to begin its answer, in ms: [Config] ReplyTime, else the default.
    int ReplyTimeMs = kDefaultReplyTimeMs;

    QLabel *Label5;
    QPlainTextEdit *txtMonitor;
    QPushButton *Command23;

    QGroupBox *Frame1;
    QComboBox *ComboPort;
    QComboBox *Combt;
    QComboBox *StopBit;
    QComboBox *Parity;
    QPushButton *cmdClosePort;
    QPushButton *cmdOpenPort;
    QPushButton *Command1;

    QGroupBox *Frame15;
    QLineEdit *Slaveaddr;

    QGroupBox *Frame3;
    QLineEdit *CH1;
    QPushButton *Command8;
    QLineEdit *CH2;
    QPushButton *Command9;
    QPushButton *Command12;

    QGroupBox *Frame2;
    QPushButton *Command3;
    QLineEdit *just1;
    QPushButton *Command2;
    QPushButton *Command13;
    QLineEdit *just2;
    QPushButton *Command14;
    QPushButton *Command19;
    QPushButton *Command22;
    QPushButton *Command24;

    QGroupBox *Frame4;
    QPushButton *Command26;
    QComboBox *Array_type_CH1;
    QPushButton *Command27;
    QPushButton *Command41;
    QComboBox *Array_type_CH2;
    QPushButton *Command40;
    QPushButton *Command15;
    QPushButton *Command11;
    QPushButton *Command10;

    QGroupBox *Frame5;
    QPushButton *Command21;
    QLineEdit *fhGPRSaddr;
    QPushButton *Command20;

    QGroupBox *Frame7;
    QPushButton *Command6;
    QComboBox *bt;
    QPushButton *Command7;

    QGroupBox *Frame6;
    QLineEdit *NtcTemp;
    QPushButton *Command25;

    QGroupBox *Frame24;
    QPushButton *Command64;
    QComboBox *usart_stop;
    QPushButton *Command65;

    QGroupBox *Frame23;
    QPushButton *Command60;
    QComboBox *usart_PS;
    QPushButton *Command55;

    QGroupBox *Frame8;
    QLineEdit *random_ID;
    QPushButton *Command36;

    // In the free space right of the address group.
    QPushButton *cmdTrend;
    QPushButton *cmdCalibrate;

  signals:
    // What became of another window's request (never of a button's).
    void RequestSettled(const Settlement &settled);
    // Other windows' requests can go out no more: the port was closed or
    // pulled, or detection took the line; why, as the monitor pane says it.
    void LineLost(const QString &why);

  protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void CreateControls();
    // The buttons and context menus that open the trend and the assistant.
    void CreateToolControls();
    void ShowToolMenu(QGroupBox *group, const QPoint &position);
    void SetTabOrder();
    void Unload();

    // Requests and replies.
    void ConnectRequestButtons();
    void RequestButton_Click(::Button button);
    FieldTexts GatherFieldTexts() const;
    void BlankField(Field field, BlankKind kind);
    void SendHexCommand(const std::string &text);
    // Writes a request, logs it unless quiet and gives its reply a deadline.
    void SendRequest(const QueuedRequest &request);
    // Tells another window what became of its request.
    void Settle(const Settlement &settled);
    // Whether a reply is detection's business rather than the request queue's.
    bool RepliesLeftToDetection() const;
    // Sends the next waiting request once the line is free.
    void SendNextRequest();
    void ReplyDeadline_Timer();
    RequestQueue::Instant LineNow();
    // Reads the fields that another window's writes changed (ReadBackAfterWrite).
    void ReadBackWritten();
    // ReplyDeadline at the awaited request's deadline, counted from now.
    void ArmReplyDeadline(RequestQueue::Instant now);
    // The awaited request had no answer in its reply time; what its owner hears.
    std::optional<Settlement> GiveUpRequest();
    void LateWindow_Timer();
    void EndLateWindow();
    QLineEdit *FieldBox(Field field) const;
    QComboBox *FieldList(Field field) const;
    void oComm_OnComm();
    void Timer1_Timer();
    // A read of another window (a live run) decoded as soon as its answer is
    // whole, not after the silence and Timer1 a click's reply waits for.
    void TakeWholeOwnedReply();
    void ProcessReply();

    // Detection.
    void NewDetector();
    void Command1_Click();
    void oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(std::vector<uint8_t> &outData, bool &isContinue);
    void oAC_RecvIgnored(const std::vector<uint8_t> &outData);
    void oAC_AllOK();
    void oAC_PortGone(int32_t CurCommPort);

    // The title of the window's warning boxes.
    static QString WarningTitle();
    // "COM3": how the port list names a port.
    static QString PortText(int32_t port);
    // The port an entry of the port list names; 0 for none.
    static int32_t PortOfText(const QString &text);

    // Ports.
    // Lists the ports that open now (numbering the devices plugged in since),
    // keeping the chosen one; not while a port is open.
    void RefreshPortList();
    void ListPorts(const std::vector<int32_t> &ports, int32_t count);
    // The list position of "COM<port>", added in number order when missing.
    int PortEntry(int32_t port);
    QString PortToolTip(int32_t port) const;
    // The device path or network address of a port; empty when unknown.
    std::string PortPath(int32_t port) const;
    // "COM3 (/dev/ttyUSB0)", or "COM3" without a known path.
    QString PortName(int32_t port) const;
    void NameDeniedDevices();
    void NameOtherHolders(int32_t port);
    // A port another program holds: who, or that it belongs to another user.
    void NameBusyHolders(int32_t port);
    // The Ports section as the file has it now, the ports numbered by it.
    void TakePortsSection();

    // Network ports.
    void CreateNetworkPortControls();
    void ShowPortMenu(QWidget *from, const QPoint &position);
    bool IsNetworkPort(int32_t port) const;
    // "无法打开 COM3 (/dev/ttyUSB0): why", from the port object's last failure.
    QString OpenFailureLine(int32_t port) const;
    // Why the network port did not open, in the pane and in a warning box.
    void ReportNetworkOpenFailure(int32_t port);
    // Says so, true, when `port` is open.
    bool RefusedWhileOpen(int32_t port);
    // Every number a port has: listed, numbered, or in the file's Ports section.
    std::set<int32_t> TakenPortNumbers(const std::string &iniText) const;
    // Writes the edit, which replaces entry `replaced` (0: none), numbers the
    // ports anew and lists them, the entry chosen; false, having said why, when
    // the file cannot be written.
    bool ApplyPortsEdit(const PortsEdit &edit, int32_t replaced);

    // Names a settings file that could not be read or written, once per run.
    void NoteSettingsFailure(bool writing, const std::string &reason);
    // Why the settings file could not be read, in words the window uses.
    static std::string ReadFailureReason(const SettingsFile &file);

    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    // Closing as the 关闭 button does; also when the device went away. `why`
    // goes to the other windows whose requests are dropped.
    void ClosePort(const QString &why);
    // Forgets every request; other windows hear why.
    void DropRequests(const QString &why);
    void oComm_OnDisconnect();
    // "串口已断开: " (a network port's "与服务器的连接已断开: ") in the monitor
    // pane and a warning box, now or once the present step is over.
    void ReportPortGone(int32_t port, bool boxLater);
    QString PortGoneText(int32_t port) const;

    // The bus scan dialog's hold on the line.
    void ScanWorkStarted();
    void ScanWorkEnded();
    void ScanChosen(int station, int32_t rate);
    void CloseScanDialog();
    bool Detecting() const;

    // The log.
    void ShowMonitorMenu(const QPoint &position);
    void SaveMonitor();
    void SetTimeStamps(bool on);
    void Command23_Click();
    void Command10_Click();
    void Command24_Click();
    // Moves bt off "43000", which the module cannot use from this side.
    void bt_Validate();

    template <class W>
    W *Place(QWidget *parent, const char *name, QRect twips, double pointSize, int tab, const char *toolTip);
    QGroupBox *Group(const char *name, const char *caption, QRect twips, double pointSize,
                     const char *toolTip = nullptr);
    QPushButton *Button(QWidget *parent, const char *name, const char *caption, QRect twips, double pointSize,
                        int tab, const char *toolTip = nullptr);
    QLineEdit *TextBox(QWidget *parent, const char *name, const char *text, QRect twips, int tab,
                       const char *toolTip = nullptr);
    QComboBox *List(QWidget *parent, const char *name, const QStringList &items, QRect twips,
                    double pointSize, int tab, const char *toolTip = nullptr);

    SettingsFile settings_;
    std::shared_ptr<SerialLibrary> library_;
    TickSource tick_;
    // The library's port numbering and denials, when it has them.
    std::shared_ptr<PortDirectory> ports_;
    // Requests on the line, one at a time, and those waiting their turn.
    RequestQueue requests_;
    RequestOwner lastOwner_ = kButtonOwner;
    bool replyOverdue_ = false;
    // Read buttons for what another window wrote, clicked once it is done.
    std::vector<::Button> readBack_;
    // The line's time for the request queue, from tick_.
    TickClock lineClock_{tick_};
    // The late window ran out while received bytes were on their way.
    bool lateWindowOver_ = false;
    bool loaded_ = false;
    bool timeStamps_ = false;
    // Monitor lines dropped to keep the pane's bound, since the last clear.
    qint64 monitorDropped_ = 0;
    bool settingsFailureNamed_ = false;
    std::set<std::string> deniedNamed_;
    QPointer<frmScan> scanDialog_;
    QPointer<frmNetworkPort> portDialog_;
    // What the scan dialog's work put aside: the awaited reply's code and the open port.
    int32_t pendingBeforeScan_ = 0;
    bool portOpenBeforeScan_ = false;
    cComm::Settings portBeforeScan_;
    // Children of this window, made at their first showing.
    frmTrend *trend_ = nullptr;
    frmCalibrate *calibration_ = nullptr;
    // (tab place, control), filled while the controls are made.
    std::vector<std::pair<int, QWidget *>> tabPlaces_;
};
