#pragma once
// The main window: the FTP publisher's settings, the friends list, and the timers that drive both.

#include "app/MestrelConfig.h"
#include "platform/Network.h"
#include "platform/WindowReports.h"
#include "presence/FriendNotices.h"
#include "presence/FriendsFile.h"
#include "presence/FriendsList.h"
#include "presence/OwnAddress.h"
#include "presence/PortMapping.h"
#include "presence/Publisher.h"
#include "presence/SiteRefresh.h"
#include "presence/WanDiscovery.h"

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QToolButton;
class QTreeView;
class SitesColumns;
class SettingsStore;
namespace Settings {
struct Setting;
class Values;
} // namespace Settings
class TFormAddSite;
class TFormAbout;

class TFormMestrel : public QWidget
{
    Q_OBJECT

public:
    explicit TFormMestrel(const MestrelConfig &config = {}, QWidget *parent = nullptr);
    ~TFormMestrel() override;

    // Every transfer of the window and its dialogs runs here; it ends what is under way as the
    // window goes.
    Network Net;
    // The address discovery and the publisher hold their own state; the window shows it.
    WanDiscovery Discovery;
    // The Rozezizud port on the router while online ("Open the port on my router").
    PortMapping PortMap{Net};
    Publisher PresencePublisher;
    // The address at which friends read the presence file ("My address for friends"), its
    // proposal, its invitation link and the read-back after each upload.
    OwnAddress Sharing{Net};

    // The friends list, which ListViewSites shows, its file and its receive pass.
    FriendsList Sites;
    FriendsFile SitesFile;
    SiteRefresh Refresh{Sites, Net};
    // Who came online or went offline between two receive passes; told when "Notify" is ticked.
    FriendNotices Notices;

    // --- Controls (named as the program's documentation names them) ---------------------------
    QLabel *LabelWanIp;
    QLineEdit *EditWanIp;
    QGroupBox *GroupBoxPublisher;
    QGroupBox *GroupBoxReceiver;
    QLineEdit *EditHost;
    QLineEdit *EditUser;
    QLineEdit *JvEditPassword;
    QComboBox *ComboBoxProtocol;
    QSpinBox *JvDBSpinEditPort;
    QCheckBox *CheckBoxPassiveMode;
    QLineEdit *EditPath;
    // Path's hint: "ex: rozezizud/" beside it, or, while Path names no folder, a line under it
    // saying where the file goes.
    QLabel *LabelPathHint;
    QLabel *LabelPathWhere;
    QLineEdit *RozezizudList;
    QCheckBox *CheckBoxAutoOnline;
    // "My address for friends", the button that takes the proposed address into it (shown while
    // there is one), and "Copy address" (the address and the invitation link to the clipboard).
    QLineEdit *EditMyAddress;
    QPushButton *ButtonUseSuggestion;
    QPushButton *ButtonCopyAddress;
    QLineEdit *EditNickName;
    QSpinBox *JvSpinEditPortRozezizud;
    QSpinBox *JvSpinEditRefreshTransmit;
    // Whether the router is asked to forward the Rozezizud port, and what it did ("Router: ...";
    // its detail is the tooltip and the accessible description).
    QCheckBox *CheckBoxOpenPort;
    QLabel *LabelStatusRouter;
    QPushButton *ButtonOnlineOffline;
    QLabel *LabelStatusWANIp;
    QLabel *LabelStatusFtp;
    // The second lines of the status: what each address-echo service answered when none gave an
    // address, and why the last upload failed or, after an upload that went through, what a
    // friend reads at "My address for friends". Each is also its status label's accessible
    // description; empty (and hidden) when there is nothing to say.
    QLabel *LabelStatusWANIpDetail;
    QLabel *LabelStatusFtpDetail;
    QProgressBar *ProgressBarTransmit;
    QTreeView *ListViewSites;
    // How ListViewSites shares its width among its columns, and the user's widths.
    SitesColumns *ListColumns = nullptr;
    QPushButton *ButtonAddSite;
    QPushButton *ButtonRemove;
    QPushButton *ButtonCall;
    QLineEdit *EditRozezizudPath;
    QPushButton *ButtonRozezizudPath;
    QSpinBox *JvSpinEditRefreshRec;
    QCheckBox *CheckBoxNotify;
    QProgressBar *ProgressBarRec;
    QPushButton *ButtonAbout;
    QToolButton *JvCaptionButton1;

    QTimer TimerGeneral;
    QTimer TimerReceiver;
    QTimer TimerTransmitter;

    // Milliseconds since the last receive pass and since the last timed publish run.
    int32_t ReceiveElapsed = 0;
    int32_t TransmitElapsed = 0;

    // The Add Site dialog and the About window, made on first use: start-up builds only what it shows.
    TFormAddSite &addSiteForm();
    TFormAbout &aboutForm();
    TFormAddSite *FormAddSite = nullptr;
    TFormAbout *FormAbout = nullptr;

    // --- Handlers (public so tests can fire them; the window's signals reach them through the
    //     error report) -----------------------------------------------------------------------
    void FormCreate();
    void FormActivate();
    // Asks before closing; on Yes starts the close's way offline (the offline record, the port on
    // the router). Returns whether the window may close now: false when answered No, or when
    // the way offline has something to wait for, after which the window closes itself (or asks
    // first, see closeGoesOffline()). A presence file that cannot be written is raised.
    bool FormCloseQuery();
    // Saves the friends list; returns whether the window may close.
    bool FormClose();
    // The program is asked to end from outside (a signal, the desktop session's end): does what
    // a close answered "Yes" does, without asking (one try at the offline record, settings.ini,
    // SitesList.txt), then ends the event loops (FinishRun() gives the exit status). A close on
    // its way offline finishes that try first; a close whose try has failed and that asks what
    // to do is not waited for, and its record is not tried again. What cannot be saved, and an
    // offline record that could not be uploaded, are told on stderr.
    void EndSession(const QString &why);
    // The end of the run, once the event loop is over (else as the window is destroyed): the
    // timers stop and settings.ini is written, once. Returns the program's exit status: 0, or
    // ExitUnsaved when settings.ini or SitesList.txt could not be saved at the end (the user
    // has been told which and why).
    int FinishRun();
    static constexpr int ExitUnsaved = 2;
    bool ending() const { return Ending; }
    // Another start of this installation asks for the window: shown (also from the tray),
    // raised and activated.
    void BringToFront();
    void TimerGeneralTimer();
    void JvSpinEditRefreshRecChange();
    void ButtonAboutClick();

    // Friends list and receiver.
    void LoadSitesList();
    // Writes SitesList.txt (not when it was there at start and could not be read whole); throws
    // FileError when it cannot.
    void SaveSitesList();
    // Writes the friends list after an add (`added`) or a remove, so a crash loses neither; when
    // it cannot be written (or was not read whole at start, and is left alone), the user is told
    // which file, why, and what becomes of the change.
    void SaveSitesListAfterChange(bool added);
    // The close's save of the friends list. Returns whether the close may go on: the list was
    // saved, or left alone, or it could not be saved and the user, told which file and why,
    // chose to close anyway.
    bool SaveSitesListOnClose();
    // Starts a receive pass; `done` runs when it has ended. False while a pass is under way.
    bool RefreshSites(std::function<void()> done = {});
    void Receiver();
    bool receiving() const { return Refresh.running(); }
    // A receive pass has ended: the friends who came online or went offline are told.
    void ReceivePassFinished();
    void ButtonAddSiteClick();
    void ButtonRemoveClick();
    // Appends a row as the Add Site dialog does and starts its fetch; the answer fills the row.
    // An address in the list already adds nothing: false.
    bool AddSiteAndFetch(const QString &url);
    // The row that holds `url` as an add would keep it (the same site, byte for byte), -1 for
    // none.
    int listedRow(const QString &url) const;
    // The position of the selected row (-1 for none), and selecting one.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // Shows the window once a command-line call under way has gone out and the stored password
    // has come from the Secret Service (or could not, within its limit); at once when neither waits.
    void showAfterAutoCall();
    bool autoCallPending() const { return AutoCallPending; }

    // The reports and requests shown over the window from the event loop, one at a time, once it
    // has first been shown (platform/WindowReports): the invitation links, the start's problem,
    // and (also before the first show) a publish run's failure and the command-line call's
    // message.
    WindowReports Reports{*this};
    // Invitation links (app/MestrelShare.cpp). A link waits its turn among the reports (at most
    // LinksWaiting links wait; the same link again is the one waiting; the others are dropped,
    // told by one line), then brings the window to the front and offers the Add Site dialog
    // filled in, for the user's Ok, or is refused with the reason.
    void OpenInvitation(const QString &link);
    static constexpr size_t LinksWaiting = 4;
    // The message for a link that is refused, and the line for the links dropped.
    static QString invitationRefused(const std::string &why);
    static QString invitationsDropped(size_t count);
    // "Copy address" (the button and the tray menu's item): the address for friends and the
    // invitation link, one per line, to the clipboard.
    void ButtonCopyAddressClick();
    // "Use suggested address": the proposal into "My address for friends".
    void ButtonUseSuggestionClick();

    // Call launcher.
    void ButtonCallClick();
    void ButtonRozezizudPathClick();
    // A call waits its pause before Rozezizud is started.
    bool callPending() const;

    // WAN address discovery: `then` gets the WAN address text.
    void DiscoverWanIp(std::function<void(const std::string &)> then);

    // Publisher.
    // The protocol chosen in "Protocol", and choosing one as the user does: a port still at the
    // old protocol's default follows the new one's, and "Passive Mode" applies to FTP and FTPS
    // only.
    UploadProtocol protocol() const;
    void ComboBoxProtocolChange(UploadProtocol chosen);
    void ButtonOnlineOfflineClick();
    void Transmitter();
    int ClickCounter() const;
    // The end's way offline: the removal of the port on the router and, when `publish`, the
    // offline publication (after the run under way, within the publisher's limit), side by
    // side; the port is waited for up to ClosePortWaitMs. The end must be through before it
    // returns, so it waits (waitOnClose). Returns the presence file's error, if that stopped the
    // publication. (The close's own try, goOfflineOnClose(), waits by callbacks.)
    std::optional<QString> goOfflineOnEnd(bool publish);
    static constexpr int ClosePortWaitMs = 3000;
    // The close answered Yes is on its way offline: its offline publication or the port's
    // removal is under way, or its publication failed while the friends still see the user
    // online and the question what to do is open (closeAsksAgain()). Requests to close wait.
    bool closeGoesOffline() const { return Closing == CloseStep::GoingOffline || Closing == CloseStep::AskingAgain; }
    bool closeAsksAgain() const { return Closing == CloseStep::AskingAgain; }
    // The question after a close whose offline record could not be uploaded: its caption, its
    // text for the upload's reason, and its two choices (with their Alt keys).
    static constexpr const char *StillOnlineCaption = "Still online";
    static QString stillOnlineQuestion(const QString &reason);
    static constexpr const char *TryAgainChoice = "&Try Again";
    static constexpr const char *QuitAnywayChoice = "&Quit Anyway";
    // Whether a publish run, or a click queued behind one, is under way, or the report of a run's
    // failure waits to be shown (the run has not yet told how it ended).
    bool publishRunning() const
    {
        return PresencePublisher.running() || Reports.queue().waiting(QString::fromLatin1(RunReports)) > 0;
    }
    // A publish run ended on an error (the presence file): the error report among the window's
    // reports (kind RunReports), unless one for the same failure is open or waits still; the
    // status line then carries it.
    void ReportRunFailure(const QString &message);
    static constexpr const char *RunReports = "publish runs";

    // Settings store: the window's place, and every setting with a widget (app/SettingsTable.h).
    void RestoreSettings();
    void SaveSettings();
    // The values of the settings as their widgets show them now.
    Settings::Values shownSettings() const;
    // The stored password has come (or could not): it fills the password field if that is
    // still empty, and the window waiting for it is shown.
    void PasswordLoaded();
    // A stored password that cannot be had in this run is said in the empty password field (its
    // placeholder, tooltip and accessible description): kept, until a new one is typed.
    void showPasswordState();
    // The close's wait for the password its save took to be kept (in the Secret Service, within
    // its limit, else protected in the file); raises what went wrong when it could be kept
    // nowhere. The close must answer whether the window may go, so it waits (waitOnClose).
    void KeepPasswordOnClose();
    // The one place the close and the end wait, in the program's one nested event loop: turned
    // until `done()` holds, or until the program ends (every loop ends then). Whatever may make
    // `done()` true calls closeWaitChanged(). A wait inside another (the end coming while the
    // close waits) is the inner one; the outer ends once it turns again.
    void waitOnClose(std::function<bool()> done);
    void closeWaitChanged();

    // Tray icon.
    void JvCaptionButton1Click();
    // The tray icon's notification: a press of the primary button (Qt's Trigger) brings the
    // window back; any other reason does nothing.
    void WM_CALLBACKPRO(int reason);
    QSystemTrayIcon *trayIcon() const { return TrayIconData; }
    // The tray icon's context menu, which opens only while the window is hidden: Show (as a
    // click on the icon), the publisher's toggle with the button's caption, "Copy address for
    // friends" (while there is an address), About, and Quit (the close, with its question).
    QMenu *trayMenu() const { return TrayMenu; }
    QAction *TrayShow = nullptr;
    QAction *TrayOnlineOffline = nullptr;
    QAction *TrayCopyAddress = nullptr;
    QAction *TrayAbout = nullptr;
    QAction *TrayQuit = nullptr;
    void TrayShowClick();
    void TrayQuitClick();
    // The tray icon's picture: the program's icon while the user is online (the toggle reads
    // "Go Offline"), its grey variant otherwise.
    QIcon trayPicture() const;

    // --- Helpers -------------------------------------------------------------------------------
    const MestrelConfig &config() const { return Config; }
    // A bare file name resolved against the installation's working directory.
    QString localPath(const QString &bareName) const;
    // The "Rozezizud Path" of a first start (ProgramFiles): on Windows the program's usual place;
    // elsewhere the program "rozezizud" found on PATH, or empty (the call then asks for it).
    static QString defaultRozezizudPath();
    // A tooltip that shows `text` as it is (a server's reply, a nickname): never read as rich
    // text. Empty for an empty text, so no tooltip shows.
    static QString plainToolTip(const QString &text);
    // Sets a timer's interval; a running timer restarts its count only when the value changes.
    static void setTimerInterval(QTimer &timer, int milliseconds);
    // Sets a progress bar's position; beyond its maximum the bar shows full.
    static void setBarPosition(QProgressBar *bar, int64_t position);
    // Whether the first show's activation has run.
    bool activated() const { return Activated; }
    // The services in use (config, else settings.ini's [Network] section, else built in).
    QString wanService1() const;
    QString wanService2() const;
    QString wanFallbacks() const;
    QString versionHost() const;

signals:
    // The window has been closed for good (its close was allowed); the program ends.
    void windowClosed();

protected:
    void showEvent(QShowEvent *event) override;
    // Notes the window's first paint, which the start's address discovery waits for.
    void paintEvent(QPaintEvent *event) override;
    // The window's values (and its place) go into the settings store, and settings.ini, as it
    // hides (to the tray), so the apply of the next show gives back what the user left.
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The controls, a function per part of the window; a setting's widget takes its object name,
    // range and default from its row of the settings table.
    void buildControls();
    QLayout *buildTopRow();
    QWidget *buildPublisherPanel();
    void buildUploadFields(QGridLayout *grid, int &row);
    void buildShareFields(QGridLayout *grid, int &row);
    void buildPublishingFields(QGridLayout *grid, int &row);
    void buildPublisherStatus(QGridLayout *grid, int &row);
    QWidget *buildReceiverPanel();
    QLayout *buildBottomRow();
    // Finds the widget of each setting that has one (a row naming a widget the window lacks is
    // a mistake, raised at once).
    void bindSettingWidgets();
    // The address for friends: its field, buttons and tray item follow it (app/MestrelShare.cpp).
    void bindSharing();
    void showSharing();
    // The line under the upload's status: why it failed, else what a friend reads.
    void showUploadDetail();
    void bindHandlers();
    void showPublisher();
    // A status label's second line, shown with its text and read as the label's description.
    static void showStatusDetail(QLabel *status, QLabel *detail, const QString &text);
    Publisher::Services publisherServices();
    // Shows the protocol without touching the port (the settings' apply sets both).
    void showProtocol(UploadProtocol protocol);
    // Asks whether to trust a server's key; remembers it when the answer is Yes.
    void confirmServerKey(const UploadJob &job, const ServerKey &key, std::function<void(bool)> then);
    std::vector<WanAddress::Source> wanSources() const;
    void runAutoCall();
    void showWhenReady();
    // A setting the store holds (its default without a store).
    QString storedText(const Settings::Setting &setting) const;

    MestrelConfig Config;
    bool Activated = false;
    bool ActivationQueued = false;
    // The activation's address discovery (and the timers that follow it) starts on the event
    // loop's turn after the window's first paint, or FirstPaintWaitMs after the activation for a
    // window that is not painted by then (hidden or minimized at once).
    void discoverAfterActivation();
    bool Painted = false;
    QTimer AfterFirstPaint;
    static constexpr int FirstPaintWaitMs = 500;
    // Where the close stands: asking "Are you sure that you want to exit?"; on its way offline
    // (closeGoesOffline()); asking what to do after its offline publication failed; through
    // with that, the window closing itself (the saves follow in closeEvent()). Closed: the
    // close has been allowed and has saved everything.
    enum class CloseStep { None, Asking, GoingOffline, AskingAgain, Through };
    CloseStep Closing = CloseStep::None;
    bool Closed = false;
    // The close under way (or the end) has had its try at the offline record: the end does not
    // try again. Cleared when the close ends with the window staying (closeStays()).
    bool OfflineTried = false;
    void closeStays()
    {
        Closing = CloseStep::None;
        OfflineTried = false;
    }
    // One try of the close's way offline: the offline publication (when there is one) and the
    // port's removal, started together; closeTryEnded() runs from the event loop once both are
    // through (the port's after ClosePortWaitMs at most).
    struct CloseTry;
    std::shared_ptr<CloseTry> ClosingTry;
    // Starts a try; true when it had nothing to wait for (a presence file that cannot be
    // written is raised then).
    bool goOfflineOnClose();
    void closeTryStep(const std::shared_ptr<CloseTry> &attempt);
    void closeTryEnded(const std::shared_ptr<CloseTry> &attempt);
    void askAfterFailedClose();
    // The friends still see an online record of this run that the last upload could not take
    // back: the sentence, with the upload's reason, for stderr.
    QString stillOnlineLine() const;
    // The program is asked to end from outside, and whether everything has been saved.
    bool Ending = false;
    bool EndDone = false;
    // The last save of SitesList.txt failed.
    bool SitesUnsaved = false;
    void finishEnd();

    // Settings store (app/SettingsStore), and the widgets of the settings it holds.
    std::unique_ptr<SettingsStore> JvFormStorage;
    std::vector<std::pair<const Settings::Setting *, QWidget *>> SettingWidgets;
    // Tray icon (app/MestrelTray.cpp).
    void makeTrayIcon();
    void showTrayState();
    QSystemTrayIcon *TrayIconData = nullptr;
    QMenu *TrayMenu = nullptr;

    // The command-line call (app/UnitMestrel.cpp): under way, and whether the window is to be
    // shown once it has gone out and the password has come.
    bool AutoCallPending = false;
    bool ShowAfterAutoCall = false;

    // Call launcher state (presence/MestrelCall.cpp): the open dialog's last confirmed file, and
    // whether a call waits its pause.
    QString OpenDialogFileName;
    bool CallPending = false;
    // The call of the selected row: its checks, the running Rozezizud asked to go, then the pause
    // on a timer and the start, after which `started` runs. Returns why no call was placed (the
    // message for the user, which the caller shows; empty while another call waits its pause:
    // nothing to say), or nothing when this call waits its pause (`started` runs only then).
    std::optional<QString> placeCall(std::function<void()> started);
    // The command-line call's message: among the window's reports, shown before the window.
    static constexpr const char *CallReports = "command-line call";
    void startRozezizud(const QString &path, const QString &parameter);

    // The end's try (goOfflineOnEnd), and the waits under way (waitOnClose), innermost first.
    struct EndTry;
    struct CloseWait;
    CloseWait *CloseWaiting = nullptr;

    // The protocol the panel shows; the port follows it from here.
    UploadProtocol ShownProtocol = UploadProtocol::Ftp;

};
