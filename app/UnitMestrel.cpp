#include "app/UnitMestrel.h"

#include "about/UnitAbout.h"
#include "app/IntegerText.h"
#include "app/KeptTextDelegate.h"
#include "app/SettingsStore.h"
#include "app/SettingsTable.h"
#include "app/SitesColumns.h"
#include "app/SpinEdit.h"
#include "app/StatusRoom.h"
#include "platform/DesignFont.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"
#include "platform/PngIcon.h"
#include "platform/ProgramFiles.h"
#include "platform/SecretStore.h"
#include "platform/Text8.h"
#include "presence/UnitAddSite.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHelpEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The setting a widget shows; a widget name the settings table lacks is a mistake of this file.
const Settings::Setting &settingOf(const char *widget)
{
    const Settings::Setting *setting = Settings::forWidget(widget);
    if (!setting)
        throw std::logic_error(std::string("no setting has the widget ") + widget);
    return *setting;
}

// A setting's spin edit, with its range and default; the arrow keys step by `step`.
QSpinBox *makeSpin(QWidget *parent, const char *name, int step)
{
    const Settings::Setting &setting = settingOf(name);
    auto *spin = new TJvSpinEdit(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(setting.range.minimum, setting.range.maximum);
    spin->setSingleStep(step);
    spin->setValue(setting.byDefault.number);
    // A value typed outside the range is brought back into it.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    return spin;
}

// A setting's check box, ticked as its default says.
QCheckBox *makeCheck(QWidget *parent, const char *name, const QString &caption)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(settingOf(name).byDefault.truth);
    return box;
}

// The upload protocols, the setting's default chosen.
QComboBox *makeCombo(QWidget *parent, const char *name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    for (const UploadProtocol protocol : Protocols::All)
        combo->addItem(QString::fromLatin1(Protocols::name(protocol)), static_cast<int>(protocol));
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(settingOf(name).byDefault.text)));
    return combo;
}

QProgressBar *makeProgress(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setAccessibleName(accessibleName);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

// Masks a password edit with "*" whatever the style's own choice.
class AsteriskPasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A bold 10 point caption, in the given colour when there is one. Font and palette rather than a
// style sheet, which would bring Qt's style sheet engine in for three widgets.
void makeProminent(QPushButton *button, const QColor &text = {})
{
    QFont font = designFont();
    font.setBold(true);
    font.setPointSize(10);
    button->setFont(font);
    if (text.isValid()) {
        QPalette palette;
        palette.setColor(QPalette::ButtonText, text);
        button->setPalette(palette);
    }
}

// A line edit; a setting's starts with the setting's default.
QLineEdit *makeEdit(QWidget *parent, const char *name, const QString &text = {})
{
    const Settings::Setting *setting = Settings::forWidget(name);
    const auto byDefault = setting ? Settings::defaultValue(*setting) : std::nullopt;
    auto *edit = new QLineEdit(byDefault ? std::get<QString>(*byDefault) : text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QLabel *captionFor(QWidget *field, const QString &caption)
{
    auto *label = new QLabel(caption, field->parentWidget());
    label->setBuddy(field);
    // Item views do not take their name from a buddy label, so name them here.
    if (qobject_cast<QAbstractItemView *>(field))
        field->setAccessibleName(caption);
    return label;
}

QLabel *hint(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setEnabled(false);
    return label;
}

// A status label's second line: smaller and wrapped, with room for `lines` lines as its share
// of the status's room (StatusRoom).
QLabel *detailLine(QWidget *parent, const char *name, int lines)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = designFont();
    small.setPixelSize(10);
    label->setFont(small);
    // As high as that many lines of its text lay out (a line of text takes more than the font's
    // line spacing in some fonts).
    const QString some = QStringList(lines, QStringLiteral("X")).join(QLatin1Char('\n'));
    label->setFixedHeight(QFontMetrics(small).boundingRect(QRect(0, 0, 1 << 16, 1 << 20), Qt::TextWordWrap, some).height());
    return label;
}

// Shows a row's tooltip as the plain text it is: it begins with the friend's address (or the
// cell's whole text, when the cell shows it cut) and holds what his server answered, any of
// which may look like markup.
class PlainToolTipDelegate : public KeptTextDelegate
{
public:
    using KeptTextDelegate::KeptTextDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        // A cell shown cut shows its whole text there too.
        const QString tip = toolTip(option, index);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPos(), TFormMestrel::plainToolTip(tip), view->viewport(), option.rect);
        return true;
    }
};

// The main window is a plain QWidget, which screen readers would be told is a panel ("filler");
// it is announced as the application's window ("frame") instead.
QAccessibleInterface *mainWindowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TFormMestrel") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TFormMestrel::TFormMestrel(const MestrelConfig &config, QWidget *parent)
    : QWidget(parent),
      Discovery(Net, [this]() { return wanSources(); }),
      PresencePublisher(publisherServices()),
      Config(config)
{
    setObjectName(QStringLiteral("FormMestrel"));
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    buildControls();
    bindHandlers();
    AfterFirstPaint.setSingleShot(true);
    connect(&AfterFirstPaint, &QTimer::timeout, this,
            [this]() { ErrorReport::guard(this, [&]() { discoverAfterActivation(); }); });
    // The settings store reads settings.ini while the window is created, before FormCreate. A
    // password kept in the Secret Service is asked for now; it fills the field when it comes.
    JvFormStorage = std::make_unique<SettingsStore>(
        SettingsStore::locate(Config.settingsPath),
        SecretStore::forCurrentUser(Config.keyDir, Config.useSecretService));
    FormCreate();
    JvFormStorage->password().whenLoaded([this]() { PasswordLoaded(); });
    // First shown at the centre of the desktop, unless a stored position was applied.
    if (!testAttribute(Qt::WA_Moved)) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}

TFormAddSite &TFormMestrel::addSiteForm()
{
    if (!FormAddSite)
        FormAddSite = new TFormAddSite(*this);
    return *FormAddSite;
}

TFormAbout &TFormMestrel::aboutForm()
{
    if (!FormAbout)
        FormAbout = new TFormAbout(Net, versionHost(), this);
    return *FormAbout;
}

TFormMestrel::~TFormMestrel()
{
    FinishRun();
    delete FormAddSite;
}

int TFormMestrel::FinishRun()
{
    TimerGeneral.stop();
    TimerReceiver.stop();
    TimerTransmitter.stop();
    if (JvFormStorage)
        ErrorReport::guard(nullptr, [&]() { JvFormStorage->finish([&]() { SaveSettings(); }); });
    return SitesUnsaved || (JvFormStorage && JvFormStorage->writeFailed()) ? ExitUnsaved : 0;
}

namespace {

// A message for the user when the program is ending and no window may wait for an answer.
void tellOnStderr(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(Dialogs::appTitle()), qPrintable(text));
}

} // namespace

void TFormMestrel::EndSession(const QString &why)
{
    if (Ending)
        return;
    Ending = true;
    tellOnStderr(QStringLiteral("ending (%1)").arg(why));
    // A close answered "Yes" is on its way offline: its try finishes, and closeTryEnded() ends
    // the program. A close that asks what to do after its try has failed is not waited for.
    if (Closing == CloseStep::GoingOffline)
        return;
    finishEnd();
}

void TFormMestrel::finishEnd()
{
    if (EndDone)
        return;
    auto attempt = [](const std::function<void()> &step) {
        try {
            step();
        } catch (const std::exception &e) {
            tellOnStderr(QString::fromLocal8Bit(e.what()));
        }
    };
    // One try of the offline publication: none when a close has had its own. The port's removal
    // goes with it.
    const bool publish = !OfflineTried && PresencePublisher.closePublishes();
    OfflineTried = OfflineTried || publish;
    if (const std::optional<QString> error = goOfflineOnEnd(publish))
        tellOnStderr(*error);
    if (const QString still = stillOnlineLine(); !still.isEmpty())
        tellOnStderr(still);
    attempt([&]() { SaveSitesList(); });
    if (JvFormStorage)
        attempt([&]() { JvFormStorage->finish([&]() { SaveSettings(); }); });
    EndDone = true;
    Closing = CloseStep::None;
    // Every event loop ends, a modal box's included (the exit status is FinishRun()'s). Asked
    // again from the event queue, for a main loop that had not started yet.
    QCoreApplication::exit(0);
    QMetaObject::invokeMethod(QCoreApplication::instance(), []() { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

struct TFormMestrel::CloseWait {
    explicit CloseWait(std::function<bool()> until, CloseWait *outside) : done(std::move(until)), outer(outside) {}
    std::function<bool()> done;
    QEventLoop loop;
    CloseWait *outer;
};

void TFormMestrel::waitOnClose(std::function<bool()> done)
{
    if (done())
        return;
    CloseWait wait(std::move(done), CloseWaiting);
    CloseWaiting = &wait;
    wait.loop.exec(); // until done() holds; early only when the program is ending
    CloseWaiting = wait.outer;
    // A wait outside this one (the close's, when the end came while it waited) whose condition
    // came true meanwhile ends as soon as it turns again.
    closeWaitChanged();
}

void TFormMestrel::closeWaitChanged()
{
    for (CloseWait *wait = CloseWaiting; wait; wait = wait->outer) {
        if (wait->done())
            wait->loop.quit();
    }
}

void TFormMestrel::buildControls()
{
    setWindowTitle(QStringLiteral("Dorvane By Zelkora"));
    setFont(designFont());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // The icon lives in a static library's resources, which are registered by hand.
    Q_INIT_RESOURCE(dorvane);
    setWindowIcon(pngIcon(QStringLiteral(":/dorvane/dorvane.png")));

    auto *root = new QVBoxLayout(this);
    root->addLayout(buildTopRow());
    auto *panels = new QHBoxLayout;
    root->addLayout(panels);
    panels->addWidget(buildPublisherPanel());
    panels->addWidget(buildReceiverPanel());
    root->addLayout(buildBottomRow());
    bindSettingWidgets();

    // The window keeps one size; it is never smaller than its contents, the status's second
    // lines included, which show only when they have something to say.
    const QSize wanted = QSize(465, 421).expandedTo(sizeHint());
    setFixedSize(wanted);
    LabelStatusWANIpDetail->hide();
    LabelStatusFtpDetail->hide();
}

// The WAN address, and the button that puts the window into the tray.
QLayout *TFormMestrel::buildTopRow()
{
    auto *top = new QHBoxLayout;
    EditWanIp = makeEdit(this, "EditWanIp");
    EditWanIp->setReadOnly(true);
    LabelWanIp = captionFor(EditWanIp, QStringLiteral("Wan Ip"));
    JvCaptionButton1 = new QToolButton(this);
    JvCaptionButton1->setObjectName(QStringLiteral("JvCaptionButton1"));
    JvCaptionButton1->setToolTip(QStringLiteral("Minimize to tray"));
    JvCaptionButton1->setAccessibleName(QStringLiteral("Minimize to tray"));
    JvCaptionButton1->setText(QStringLiteral("_"));
    top->addWidget(LabelWanIp);
    top->addWidget(EditWanIp);
    top->addStretch(1);
    top->addWidget(JvCaptionButton1);
    return top;
}

QWidget *TFormMestrel::buildPublisherPanel()
{
    GroupBoxPublisher = new QGroupBox(QStringLiteral("Pubblisher Settings (ftp)"), this);
    GroupBoxPublisher->setObjectName(QStringLiteral("GroupBoxPublisher"));
    auto *grid = new QGridLayout(GroupBoxPublisher);
    int row = 0;
    buildUploadFields(grid, row);
    buildShareFields(grid, row);
    buildPublishingFields(grid, row);
    buildPublisherStatus(grid, row);
    return GroupBoxPublisher;
}

// Where and how the presence file is uploaded.
void TFormMestrel::buildUploadFields(QGridLayout *grid, int &row)
{
    QWidget *p = GroupBoxPublisher;
    EditHost = makeEdit(p, "EditHost");
    grid->addWidget(captionFor(EditHost, QStringLiteral("Ftp Host")), row, 0);
    grid->addWidget(EditHost, row, 1, 1, 2);
    grid->addWidget(hint(p, QStringLiteral("ex: ftp.example.com")), ++row, 1, 1, 2);
    EditUser = makeEdit(p, "EditUser");
    grid->addWidget(captionFor(EditUser, QStringLiteral("Ftp Username")), ++row, 0);
    grid->addWidget(EditUser, row, 1, 1, 2);
    JvEditPassword = makeEdit(p, "JvEditPassword");
    JvEditPassword->setEchoMode(QLineEdit::Password);
    auto *mask = new AsteriskPasswordStyle;
    mask->setParent(this); // made after the edit, so destroyed after it
    JvEditPassword->setStyle(mask);
    grid->addWidget(captionFor(JvEditPassword, QStringLiteral("Ftp Password")), ++row, 0);
    grid->addWidget(JvEditPassword, row, 1, 1, 2);
    ComboBoxProtocol = makeCombo(p, "ComboBoxProtocol");
    ComboBoxProtocol->setToolTip(QStringLiteral(
        "FTP sends the password in the clear; FTPS (FTP over TLS) and SFTP (SSH) protect it"));
    grid->addWidget(captionFor(ComboBoxProtocol, QStringLiteral("Protocol")), ++row, 0);
    grid->addWidget(ComboBoxProtocol, row, 1);
    JvDBSpinEditPort = makeSpin(p, "JvDBSpinEditPort", 1);
    CheckBoxPassiveMode = makeCheck(p, "CheckBoxPassiveMode", QStringLiteral("Passive Mode"));
    grid->addWidget(captionFor(JvDBSpinEditPort, QStringLiteral("Ftp Port")), ++row, 0);
    grid->addWidget(JvDBSpinEditPort, row, 1);
    grid->addWidget(CheckBoxPassiveMode, row, 2);
    EditPath = makeEdit(p, "EditPath");
    grid->addWidget(captionFor(EditPath, QStringLiteral("Path")), ++row, 0);
    grid->addWidget(EditPath, row, 1);
    LabelPathHint = hint(p, QStringLiteral("ex: rozezizud/"));
    LabelPathHint->setObjectName(QStringLiteral("LabelPathHint"));
    grid->addWidget(LabelPathHint, row, 2);
    LabelPathWhere = detailLine(p, "LabelPathWhere", 2);
    LabelPathWhere->setVisible(false);
    grid->addWidget(LabelPathWhere, ++row, 1, 1, 2);
    RozezizudList = makeEdit(p, "RozezizudList", QStringLiteral("ZoziRuva.txt"));
    grid->addWidget(captionFor(RozezizudList, QStringLiteral("File Name")), ++row, 0);
    grid->addWidget(RozezizudList, row, 1);
    grid->addWidget(hint(p, QStringLiteral("ex: ZoziRuva.txt")), row, 2);
}

// Where friends read the file: typed, or a proposal taken with a click; shared with a click.
void TFormMestrel::buildShareFields(QGridLayout *grid, int &row)
{
    QWidget *p = GroupBoxPublisher;
    EditMyAddress = makeEdit(p, "EditMyAddress");
    EditMyAddress->setPlaceholderText(QStringLiteral("ex: http://www.example.com/rozezizud/ZoziRuva.txt"));
    grid->addWidget(captionFor(EditMyAddress, QStringLiteral("My address for friends")), ++row, 0);
    grid->addWidget(EditMyAddress, row, 1, 1, 2);
    ButtonUseSuggestion = new QPushButton(QStringLiteral("Use suggested address"), p);
    ButtonUseSuggestion->setObjectName(QStringLiteral("ButtonUseSuggestion"));
    ButtonCopyAddress = new QPushButton(QStringLiteral("Copy address"), p);
    ButtonCopyAddress->setObjectName(QStringLiteral("ButtonCopyAddress"));
    auto *shareButtons = new QHBoxLayout;
    shareButtons->addWidget(ButtonUseSuggestion);
    shareButtons->addStretch(1);
    shareButtons->addWidget(ButtonCopyAddress);
    grid->addLayout(shareButtons, ++row, 1, 1, 2);
}

// What the record says and how often it goes up.
void TFormMestrel::buildPublishingFields(QGridLayout *grid, int &row)
{
    QWidget *p = GroupBoxPublisher;
    CheckBoxAutoOnline = makeCheck(p, "CheckBoxAutoOnline", QStringLiteral("Auto Online"));
    grid->addWidget(CheckBoxAutoOnline, ++row, 1, 1, 2);
    EditNickName = makeEdit(p, "EditNickName");
    grid->addWidget(captionFor(EditNickName, QStringLiteral("Rozezizud NickName")), ++row, 0);
    grid->addWidget(EditNickName, row, 1, 1, 2);
    JvSpinEditPortRozezizud = makeSpin(p, "JvSpinEditPortRozezizud", 1);
    grid->addWidget(captionFor(JvSpinEditPortRozezizud, QStringLiteral("Rozezizud Port")), ++row, 0);
    grid->addWidget(JvSpinEditPortRozezizud, row, 1);
    CheckBoxOpenPort = makeCheck(p, "CheckBoxOpenPort", QStringLiteral("Open the port on my router"));
    CheckBoxOpenPort->setToolTip(QStringLiteral(
        "While you are online, ask the router (NAT-PMP or UPnP) to forward the Rozezizud port to this computer"));
    CheckBoxOpenPort->setAccessibleDescription(CheckBoxOpenPort->toolTip());
    grid->addWidget(CheckBoxOpenPort, ++row, 1, 1, 2);
    JvSpinEditRefreshTransmit = makeSpin(p, "JvSpinEditRefreshTransmit", 60);
    grid->addWidget(captionFor(JvSpinEditRefreshTransmit, QStringLiteral("Transmit Every")), ++row, 0);
    grid->addWidget(JvSpinEditRefreshTransmit, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("sec"), p), row, 2);
}

// The toggle, what the address discovery, the upload and the router last did, and the time since
// the last publication.
void TFormMestrel::buildPublisherStatus(QGridLayout *grid, int &row)
{
    QWidget *p = GroupBoxPublisher;
    ButtonOnlineOffline = new QPushButton(QStringLiteral("Go Online"), p);
    ButtonOnlineOffline->setObjectName(QStringLiteral("ButtonOnlineOffline"));
    makeProminent(ButtonOnlineOffline, Qt::blue);
    grid->addWidget(ButtonOnlineOffline, ++row, 0, 1, 3);
    LabelStatusWANIp = new QLabel(QStringLiteral("None"), p);
    LabelStatusWANIp->setObjectName(QStringLiteral("LabelStatusWANIp"));
    LabelStatusFtp = new QLabel(QStringLiteral("None"), p);
    LabelStatusFtp->setObjectName(QStringLiteral("LabelStatusFtp"));
    // One line per address-echo service (two, and the fallbacks); for the upload, its failure or
    // the read-back, which names an address and may wrap.
    LabelStatusWANIpDetail = detailLine(p, "LabelStatusWANIpDetail", 3);
    LabelStatusFtpDetail = detailLine(p, "LabelStatusFtpDetail", 3);
    grid->addWidget(new QLabel(QStringLiteral("Status :"), p), ++row, 0);
    grid->addWidget(LabelStatusWANIp, row, 1, 1, 2);
    grid->addWidget(LabelStatusWANIpDetail, ++row, 0, 1, 3);
    grid->addWidget(LabelStatusFtp, ++row, 1, 1, 2);
    grid->addWidget(LabelStatusFtpDetail, ++row, 0, 1, 3);
    // What the router did with the port: one line, wrapped, with room for three.
    LabelStatusRouter = new QLabel(p);
    LabelStatusRouter->setObjectName(QStringLiteral("LabelStatusRouter"));
    LabelStatusRouter->setWordWrap(true);
    LabelStatusRouter->setTextFormat(Qt::PlainText);
    LabelStatusRouter->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelStatusRouter->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelStatusRouter->setFixedHeight(QFontMetrics(designFont()).lineSpacing() * 3);
    grid->addWidget(LabelStatusRouter, ++row, 0, 1, 3);
    new StatusRoom(p, {LabelStatusWANIpDetail, LabelStatusFtpDetail, LabelStatusRouter});
    // The room the detail lines leave while hidden stays below the status, where they appear,
    // rather than spreading the fields apart.
    grid->setRowStretch(++row, 1);
    ProgressBarTransmit = makeProgress(p, "ProgressBarTransmit", QStringLiteral("Time since the last publication"));
    grid->addWidget(ProgressBarTransmit, ++row, 0, 1, 3);
}

// The friends list, its buttons, Rozezizud and the receive pass.
QWidget *TFormMestrel::buildReceiverPanel()
{
    GroupBoxReceiver = new QGroupBox(QStringLiteral("Receiver Settings"), this);
    GroupBoxReceiver->setObjectName(QStringLiteral("GroupBoxReceiver"));
    auto *grid = new QGridLayout(GroupBoxReceiver);
    QWidget *r = GroupBoxReceiver;
    int row = 0;
    ListViewSites = new QTreeView(r);
    ListViewSites->setObjectName(QStringLiteral("ListViewSites"));
    ListViewSites->setModel(&Sites);
    // The columns share the list's width until the user sets theirs, which are then kept.
    ListColumns = new SitesColumns(ListViewSites);
    auto *cells = new PlainToolTipDelegate(ListViewSites);
    cells->setAddressColumn(FriendsList::SiteColumn);
    ListViewSites->setItemDelegate(cells);
    ListViewSites->header()->setSectionsClickable(false);
    ListViewSites->setRootIsDecorated(false);
    ListViewSites->setItemsExpandable(false);
    // Every row is one line: the view lays out only the rows it shows, however long the list.
    ListViewSites->setUniformRowHeights(true);
    ListViewSites->setSortingEnabled(false);
    ListViewSites->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewSites->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewSites->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->addWidget(captionFor(ListViewSites, QStringLiteral("Sites List")), row, 0, 1, 3);
    grid->addWidget(ListViewSites, ++row, 0, 1, 3);
    ButtonAddSite = new QPushButton(QStringLiteral("Add Site (User)"), r);
    ButtonAddSite->setObjectName(QStringLiteral("ButtonAddSite"));
    ButtonRemove = new QPushButton(QStringLiteral("Remove Site (User)"), r);
    ButtonRemove->setObjectName(QStringLiteral("ButtonRemove"));
    auto *siteButtons = new QHBoxLayout;
    siteButtons->addWidget(ButtonAddSite);
    siteButtons->addWidget(ButtonRemove);
    grid->addLayout(siteButtons, ++row, 0, 1, 3);
    ButtonCall = new QPushButton(QStringLiteral("Call"), r);
    ButtonCall->setObjectName(QStringLiteral("ButtonCall"));
    makeProminent(ButtonCall);
    grid->addWidget(ButtonCall, ++row, 0, 1, 3);
    EditRozezizudPath = makeEdit(r, "EditRozezizudPath");
    EditRozezizudPath->setReadOnly(true);
    ButtonRozezizudPath = new QPushButton(QStringLiteral("..."), r);
    ButtonRozezizudPath->setObjectName(QStringLiteral("ButtonRozezizudPath"));
    ButtonRozezizudPath->setAccessibleName(QStringLiteral("Choose the Rozezizud program"));
    ButtonRozezizudPath->setMaximumWidth(32);
    grid->addWidget(captionFor(EditRozezizudPath, QStringLiteral("Rozezizud Path")), ++row, 0, 1, 3);
    grid->addWidget(EditRozezizudPath, ++row, 0, 1, 2);
    grid->addWidget(ButtonRozezizudPath, row, 2);
    JvSpinEditRefreshRec = makeSpin(r, "JvSpinEditRefreshRec", 5);
    grid->addWidget(captionFor(JvSpinEditRefreshRec, QStringLiteral("Receive Every")), ++row, 0);
    grid->addWidget(JvSpinEditRefreshRec, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("sec"), r), row, 2);
    CheckBoxNotify = makeCheck(r, "CheckBoxNotify", QStringLiteral("Notify Online/Offline"));
    CheckBoxNotify->setToolTip(
        QStringLiteral("Show a desktop notification when a friend comes online or goes offline"));
    CheckBoxNotify->setAccessibleDescription(CheckBoxNotify->toolTip());
    grid->addWidget(CheckBoxNotify, ++row, 0, 1, 3);
    ProgressBarRec = makeProgress(r, "ProgressBarRec", QStringLiteral("Time since the last receive pass"));
    grid->addWidget(ProgressBarRec, ++row, 0, 1, 3);
    grid->setRowStretch(1, 1);
    return GroupBoxReceiver;
}

QLayout *TFormMestrel::buildBottomRow()
{
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    ButtonAbout = new QPushButton(QStringLiteral("About"), this);
    ButtonAbout->setObjectName(QStringLiteral("ButtonAbout"));
    bottom->addWidget(ButtonAbout);
    return bottom;
}

void TFormMestrel::bindHandlers()
{
    TimerGeneral.setInterval(1000);
    ErrorReport::bind(&TimerGeneral, &QTimer::timeout, this, &TFormMestrel::TimerGeneralTimer);
    ErrorReport::bind(&TimerReceiver, &QTimer::timeout, this, &TFormMestrel::Receiver);
    ErrorReport::bind(&TimerTransmitter, &QTimer::timeout, this, &TFormMestrel::Transmitter);
    ErrorReport::bind(JvSpinEditRefreshRec, &QSpinBox::valueChanged, this,
                      &TFormMestrel::JvSpinEditRefreshRecChange);
    ErrorReport::bind(JvSpinEditRefreshTransmit, &QSpinBox::valueChanged, this,
                      &TFormMestrel::JvSpinEditRefreshRecChange);
    ErrorReport::bind(ButtonAbout, &QPushButton::clicked, this, &TFormMestrel::ButtonAboutClick);
    ErrorReport::bind(ButtonOnlineOffline, &QPushButton::clicked, this,
                      &TFormMestrel::ButtonOnlineOfflineClick);
    // Only the user's choice moves the port; the settings' apply sets the protocol and port as
    // they were stored.
    connect(ComboBoxProtocol, &QComboBox::activated, this, [this](int index) {
        ErrorReport::guard(this, [&]() {
            ComboBoxProtocolChange(static_cast<UploadProtocol>(ComboBoxProtocol->itemData(index).toInt()));
        });
    });
    ErrorReport::bind(ButtonAddSite, &QPushButton::clicked, this, &TFormMestrel::ButtonAddSiteClick);
    ErrorReport::bind(ButtonRemove, &QPushButton::clicked, this, &TFormMestrel::ButtonRemoveClick);
    ErrorReport::bind(ButtonCall, &QPushButton::clicked, this, &TFormMestrel::ButtonCallClick);
    ErrorReport::bind(ButtonRozezizudPath, &QPushButton::clicked, this,
                      &TFormMestrel::ButtonRozezizudPathClick);
    ErrorReport::bind(JvCaptionButton1, &QToolButton::clicked, this,
                      &TFormMestrel::JvCaptionButton1Click);
    connect(CheckBoxNotify, &QCheckBox::toggled, this, [this](bool on) { Notices.setEnabled(on); });
    connect(CheckBoxOpenPort, &QCheckBox::toggled, this, [this](bool on) { PortMap.setEnabled(on); });
    ErrorReport::bind(&Refresh, &SiteRefresh::finished, this, &TFormMestrel::ReceivePassFinished);
    connect(&Discovery, &WanDiscovery::statusChanged, this, [this]() {
        LabelStatusWANIp->setText(Discovery.statusText());
        showStatusDetail(LabelStatusWANIp, LabelStatusWANIpDetail, Discovery.detailText());
    });
    showPublisher();
    bindSharing();
}

void TFormMestrel::FormCreate()
{
    ErrorReport::guard(this, [&]() { RestoreSettings(); });
    ErrorReport::guard(this, [&]() { LoadSitesList(); });
    TransmitElapsed = 0;
    ReceiveElapsed = 0;
    TimerReceiver.stop();
    TimerTransmitter.stop();
    TimerGeneral.setInterval(1000);
    TimerGeneral.start();
    ErrorReport::guard(this, [&]() { runAutoCall(); });
}

void TFormMestrel::runAutoCall()
{
    if (Config.arguments.isEmpty())
        return;
    const QString argument = Config.arguments.first();
    if (argument.isEmpty() || argument == QLatin1String("UserId"))
        return;
    const int32_t row = IntegerText::toInt(toText8(argument));
    SetItemIndex(row);
    // One receive pass in place of a blind wait of one receive interval, so the call goes out
    // with the friend's fresh status rather than the "?" of the loaded list.
    AutoCallPending = true;
    RefreshSites([this]() {
        const auto called = [this]() {
            AutoCallPending = false;
            showWhenReady();
        };
        std::optional<QString> refused = QString();
        ErrorReport::guard(this, [&]() { refused = placeCall(called); });
        if (!refused)
            return;
        // Told from the event loop, not inside the receive pass's end, before the window shows.
        const QString kind = QString::fromLatin1(CallReports);
        Reports.showBeforeWindow(kind);
        if (refused->isEmpty()
            || Reports.add(kind, *refused, [this, text = *refused, called](ReportQueue::Closed closed) {
                   Dialogs::plainLater(this, text, [closed = std::move(closed), called]() {
                       closed();
                       called();
                   });
               }) != ReportQueue::Added::Waiting)
            called();
    });
}

void TFormMestrel::showAfterAutoCall()
{
    ShowAfterAutoCall = true;
    showWhenReady();
}

void TFormMestrel::showWhenReady()
{
    if (!ShowAfterAutoCall || AutoCallPending || (JvFormStorage && !JvFormStorage->password().loaded()))
        return;
    ShowAfterAutoCall = false;
    show();
}

void TFormMestrel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Every time the window becomes visible the stored values are applied again.
    ErrorReport::guard(this, [&]() { RestoreSettings(); });
    if (!ActivationQueued) {
        // The window becomes the program's active window once, right after its first show.
        ActivationQueued = true;
        QTimer::singleShot(0, this, [this]() { ErrorReport::guard(this, [&]() { FormActivate(); }); });
    }
}

void TFormMestrel::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (Painted)
        return;
    Painted = true;
    // The first paint is flushed to the screen before the discovery begins.
    if (AfterFirstPaint.isActive())
        AfterFirstPaint.start(0);
}

void TFormMestrel::FormActivate()
{
    ErrorReport::guard(this, [&]() { RestoreSettings(); });
    // The address discovery, and with its first fetch libcurl's and OpenSSL's preparation (a few
    // milliseconds and 2 MB), waits until the window has been painted once.
    AfterFirstPaint.start(Painted ? 0 : FirstPaintWaitMs);
}

void TFormMestrel::discoverAfterActivation()
{
    // The address shows in "Wan Ip" once the services have answered; the timers start after it.
    PresencePublisher.refreshAddress([this]() {
        const int receiveMs = JvSpinEditRefreshRec->value() * 1000;
        setTimerInterval(TimerReceiver, receiveMs);
        TimerReceiver.start();
        ProgressBarRec->setMaximum(receiveMs);
        if (CheckBoxAutoOnline->isChecked())
            PresencePublisher.arm();
        Activated = true;
    });
}

void TFormMestrel::TimerGeneralTimer()
{
    const int step = TimerGeneral.interval();
    auto advance = [step](int32_t &counter) {
        const int64_t next = static_cast<int64_t>(counter) + step;
        counter = static_cast<int32_t>(std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
    };
    advance(ReceiveElapsed);
    setBarPosition(ProgressBarRec, ReceiveElapsed);
    advance(TransmitElapsed);
    setBarPosition(ProgressBarTransmit, TransmitElapsed);
}

void TFormMestrel::JvSpinEditRefreshRecChange()
{
    const int receiveMs = JvSpinEditRefreshRec->value() * 1000;
    setTimerInterval(TimerReceiver, receiveMs);
    ProgressBarRec->setMaximum(receiveMs);
    setBarPosition(ProgressBarRec, ReceiveElapsed);
}

void TFormMestrel::ButtonAboutClick()
{
    aboutForm().exec();
}

void TFormMestrel::closeEvent(QCloseEvent *event)
{
    // The program is ending and everything is saved.
    if (EndDone) {
        event->accept();
        return;
    }
    // A request while the close asks, or is on its way offline, is not asked again: that close
    // closes the window itself once it is through.
    if (Closing == CloseStep::Asking || closeGoesOffline()) {
        event->ignore();
        return;
    }
    if (Closing != CloseStep::Through) {
        bool now = false;
        ErrorReport::guard(this, [&]() {
            try {
                now = FormCloseQuery();
            } catch (const std::exception &e) {
                if (!Ending)
                    throw;
                tellOnStderr(QString::fromLocal8Bit(e.what()));
            }
        });
        // Asked to end while this close asked: the end saves the rest without asking.
        if (Ending) {
            event->ignore();
            finishEnd();
            return;
        }
        // Answered No, or on its way offline (the window closes itself once that is through).
        if (!now) {
            event->ignore();
            return;
        }
    }
    Closing = CloseStep::None;
    ErrorReport::guard(this, [&]() { SaveSettings(); });
    bool closed = false;
    ErrorReport::guard(this, [&]() { closed = FormClose(); });
    if (!closed) {
        closeStays();
        event->ignore();
        return;
    }
    ErrorReport::guard(this, [&]() { KeepPasswordOnClose(); });
    Closed = true;
    event->accept();
    emit windowClosed();
}

void TFormMestrel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The close has saved already; the end of the program saves without asking.
    if (event->spontaneous() || Closed || Ending)
        return;
    ErrorReport::guard(this, [&]() { SaveSettings(); });
}

bool TFormMestrel::FormCloseQuery()
{
    Closing = CloseStep::Asking;
    const bool yes = Dialogs::ask(this, QStringLiteral("Exit"), QStringLiteral("Are you sure that you want to exit?"))
                     == Dialogs::Answer::Yes;
    // Asked to end while the question was open: the end has done the rest.
    if (!yes || Ending) {
        closeStays();
        return false;
    }
    // The offline record (after a publish run under way) and the port's removal on the router.
    return goOfflineOnClose();
}

bool TFormMestrel::FormClose()
{
    // The connections the window's fetches keep open, and any transfer still under way, end with
    // its Network; only the list is left to save.
    return SaveSitesListOnClose();
}

int TFormMestrel::ItemIndex() const
{
    const QModelIndexList selected = ListViewSites->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TFormMestrel::SetItemIndex(int index)
{
    ListViewSites->clearSelection();
    if (index >= 0 && index < Sites.size()) {
        ListViewSites->selectionModel()->setCurrentIndex(
            Sites.index(index, FriendsList::SiteColumn),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

QString TFormMestrel::localPath(const QString &bareName) const
{
    return Config.workDir.isEmpty() ? bareName : QDir(Config.workDir).filePath(bareName);
}

QString TFormMestrel::defaultRozezizudPath()
{
    return ProgramFiles::defaultRozezizudPath();
}

QString TFormMestrel::plainToolTip(const QString &text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void TFormMestrel::showStatusDetail(QLabel *status, QLabel *detail, const QString &text)
{
    detail->setText(text);
    detail->setToolTip(plainToolTip(text));
    detail->setVisible(!text.isEmpty());
    status->setAccessibleDescription(text);
}

void TFormMestrel::setTimerInterval(QTimer &timer, int milliseconds)
{
    if (timer.interval() != milliseconds)
        timer.setInterval(milliseconds);
}

void TFormMestrel::setBarPosition(QProgressBar *bar, int64_t position)
{
    bar->setValue(static_cast<int>(std::clamp<int64_t>(position, bar->minimum(), bar->maximum())));
}

QString TFormMestrel::storedText(const Settings::Setting &setting) const
{
    if (JvFormStorage)
        return JvFormStorage->text(setting);
    const auto byDefault = Settings::defaultValue(setting);
    return byDefault ? std::get<QString>(*byDefault) : QString();
}

QString TFormMestrel::wanService1() const
{
    return Config.wanService1.isEmpty() ? storedText(Settings::WanIpService1) : Config.wanService1;
}

QString TFormMestrel::wanService2() const
{
    return Config.wanService2.isEmpty() ? storedText(Settings::WanIpService2) : Config.wanService2;
}

QString TFormMestrel::wanFallbacks() const
{
    return Config.wanFallbacks.isEmpty() ? storedText(Settings::WanIpFallbacks) : Config.wanFallbacks;
}

QString TFormMestrel::versionHost() const
{
    return Config.versionHost.isEmpty() ? storedText(Settings::VersionHost) : Config.versionHost;
}
