// The main window's side of the settings store: its values shown in the widgets and read back.

#include "app/SettingsStore.h"
#include "app/SitesColumns.h"
#include "app/UnitMestrel.h"
#include "platform/Text8.h"
#include "platform/WindowPlacement.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>

#include <memory>
#include <stdexcept>

namespace {

ScreenFacts screenFacts(const QWidget &window)
{
    ScreenFacts facts;
    facts.frame = WindowPlacement::read(window).normal.value_or(window.frameGeometry());
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        facts.pixelsPerInch = qRound(screen->logicalDotsPerInch());
        facts.size = screen->geometry().size() * screen->devicePixelRatio();
    } else {
        facts.size = QSize(0, 0);
    }
    return facts;
}

WindowPlacement::Show showOf(FormSettings::Show show)
{
    return show == FormSettings::Show::Minimized   ? WindowPlacement::Show::Minimized
        : show == FormSettings::Show::Maximized ? WindowPlacement::Show::Maximized
                                                : WindowPlacement::Show::Normal;
}

FormSettings::Show showOf(WindowPlacement::Show show)
{
    return show == WindowPlacement::Show::Minimized   ? FormSettings::Show::Minimized
        : show == WindowPlacement::Show::Maximized ? FormSettings::Show::Maximized
                                                   : FormSettings::Show::Normal;
}

template <typename T, typename Set>
void applyIf(const std::optional<T> &value, Set set)
{
    if (value)
        set(*value);
}

} // namespace

void TFormMestrel::RestoreSettings()
{
    if (!JvFormStorage)
        return;
    const SettingsStore::Restored restored = JvFormStorage->restore(screenFacts(*this));
    const FormSettings &v = restored.values;
    WindowPlacement::Placement placement;
    placement.normal = v.normal;
    placement.flags = v.flags;
    placement.minMaxPositions = v.minMaxPositions;
    if (v.show)
        placement.show = showOf(*v.show);
    WindowPlacement::apply(*this, placement);
    applyIf(v.path, [&](const QString &t) { EditPath->setText(t); });
    applyIf(v.host, [&](const QString &t) { EditHost->setText(t); });
    applyIf(v.user, [&](const QString &t) { EditUser->setText(t); });
    applyIf(v.rozezizudPath, [&](const QString &t) { EditRozezizudPath->setText(t); });
    applyIf(v.nickName, [&](const QString &t) { EditNickName->setText(t); });
    applyIf(v.passiveMode, [&](bool on) { CheckBoxPassiveMode->setChecked(on); });
    applyIf(v.autoOnline, [&](bool on) { CheckBoxAutoOnline->setChecked(on); });
    applyIf(v.ftpPort, [&](int n) { JvDBSpinEditPort->setValue(n); });
    applyIf(v.password, [&](const QString &t) { JvEditPassword->setText(t); });
    showPasswordState();
    applyIf(v.receiveEvery, [&](int n) { JvSpinEditRefreshRec->setValue(n); });
    applyIf(v.rozezizudPort, [&](int n) { JvSpinEditPortRozezizud->setValue(n); });
    applyIf(v.transmitEvery, [&](int n) { JvSpinEditRefreshTransmit->setValue(n); });
    applyIf(v.protocol, [&](UploadProtocol protocol) { showProtocol(protocol); });
    if (const auto columns = JvFormStorage->sitesListColumns())
        ListColumns->restore(*columns);
    const FriendsSettings friends = JvFormStorage->friends();
    CheckBoxNotify->setChecked(friends.notify);
    Sites.setStaleAfter(friends.staleAfterMinutes * 60);
    CheckBoxOpenPort->setChecked(Config.openRouterPort.value_or(JvFormStorage->router().openPort));
    EditMyAddress->setText(QString::fromStdString(JvFormStorage->ownAddress()));
    // A long address shows from its start: the scheme and the host.
    EditMyAddress->setCursorPosition(0);
    if (!restored.report.isEmpty())
        throw std::runtime_error(restored.report.toLocal8Bit().toStdString());
}

void TFormMestrel::SaveSettings()
{
    if (!JvFormStorage)
        return;
    FormSettings v;
    const WindowPlacement::Placement placement = WindowPlacement::read(*this);
    v.show = showOf(placement.show.value_or(WindowPlacement::Show::Normal));
    v.normal = placement.normal;
    // Where the system keeps no flags and positions, the store carries the file's.
    v.flags = placement.flags;
    v.minMaxPositions = placement.minMaxPositions;
    v.path = EditPath->text();
    v.host = EditHost->text();
    v.user = EditUser->text();
    v.rozezizudPath = EditRozezizudPath->text();
    v.nickName = EditNickName->text();
    v.passiveMode = CheckBoxPassiveMode->isChecked();
    v.autoOnline = CheckBoxAutoOnline->isChecked();
    v.ftpPort = JvDBSpinEditPort->value();
    v.password = JvEditPassword->text();
    v.receiveEvery = JvSpinEditRefreshRec->value();
    v.rozezizudPort = JvSpinEditPortRozezizud->value();
    v.transmitEvery = JvSpinEditRefreshTransmit->value();
    v.protocol = protocol();
    JvFormStorage->setNotify(CheckBoxNotify->isChecked());
    // The friends list's widths have a section of their own once the user has set them.
    if (ListColumns->userSet())
        JvFormStorage->setSitesListColumns(ListColumns->widths());
    if (!Config.openRouterPort)
        JvFormStorage->setOpenPort(CheckBoxOpenPort->isChecked());
    JvFormStorage->setOwnAddress(EditMyAddress->text().toUtf8().toStdString());
    JvFormStorage->save(v, screenFacts(*this));
}

void TFormMestrel::PasswordLoaded()
{
    const auto password = JvFormStorage ? JvFormStorage->password().known() : std::nullopt;
    if (password && JvEditPassword->text().isEmpty())
        JvEditPassword->setText(fromText8(*password));
    showPasswordState();
    showWhenReady();
}

void TFormMestrel::showPasswordState()
{
    const std::string why = JvFormStorage ? JvFormStorage->password().unreadable() : std::string();
    const QString text = why.empty()
        ? QString()
        : QStringLiteral("The stored password is not available (%1): it stays stored until you type a new one")
              .arg(fromText8(why));
    JvEditPassword->setPlaceholderText(text);
    JvEditPassword->setToolTip(plainToolTip(text));
    JvEditPassword->setAccessibleDescription(text);
}

void TFormMestrel::KeepPasswordOnClose()
{
    if (!JvFormStorage)
        return;
    struct Wait {
        std::optional<QString> problem;
        QEventLoop *loop = nullptr;
    };
    auto wait = std::make_shared<Wait>();
    JvFormStorage->password().whenKept([wait](const QString &problem) {
        wait->problem = problem;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->problem) {
        QEventLoop loop;
        wait->loop = &loop;
        loop.exec(); // the Secret Service's limit ends it; early only when the program is ending
        wait->loop = nullptr;
    }
    if (wait->problem && !wait->problem->isEmpty())
        throw std::runtime_error(wait->problem->toLocal8Bit().toStdString());
}
