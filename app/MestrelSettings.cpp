// The main window's side of the settings store: the window's place, and each setting with a widget
// (app/SettingsTable.h) shown in that widget and read back from it.

#include "app/SettingsStore.h"
#include "app/SitesColumns.h"
#include "app/UnitMestrel.h"
#include "platform/Text8.h"
#include "platform/WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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

// A setting's value shown in its widget, and the value a widget shows.
void showValue(QWidget *widget, const Settings::Value &value)
{
    const QString *text = std::get_if<QString>(&value);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        if (text)
            edit->setText(*text);
    } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        if (const bool *on = std::get_if<bool>(&value))
            box->setChecked(*on);
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        if (const int *number = std::get_if<int>(&value))
            spin->setValue(*number);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        if (const int index = text ? combo->findText(*text) : -1; index >= 0)
            combo->setCurrentIndex(index);
    }
}

std::optional<Settings::Value> shownValue(const QWidget *widget)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (const auto *box = qobject_cast<const QCheckBox *>(widget))
        return box->isChecked();
    if (const auto *spin = qobject_cast<const QSpinBox *>(widget))
        return spin->value();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    return std::nullopt;
}

} // namespace

void TFormMestrel::bindSettingWidgets()
{
    for (const Settings::Setting &setting : Settings::Table) {
        if (!setting.widget)
            continue;
        auto *widget = findChild<QWidget *>(QLatin1String(setting.widget));
        if (!widget || !shownValue(widget))
            throw std::logic_error(std::string("the main window has no widget ") + setting.widget + " for "
                                   + setting.key);
        SettingWidgets.emplace_back(&setting, widget);
    }
}

Settings::Values TFormMestrel::shownSettings() const
{
    Settings::Values values;
    for (const auto &[setting, widget] : SettingWidgets)
        if (const auto value = shownValue(widget))
            values.set(*setting, *value);
    return values;
}

void TFormMestrel::RestoreSettings()
{
    if (!JvFormStorage)
        return;
    SettingsStore::Restored restored = JvFormStorage->restore(screenFacts(*this));
    FormSettings &v = restored.values;
    WindowPlacement::Placement placement;
    placement.normal = v.normal;
    placement.flags = v.flags;
    placement.minMaxPositions = v.minMaxPositions;
    if (v.show)
        placement.show = showOf(*v.show);
    WindowPlacement::apply(*this, placement);
    // The command line's choice for the router is shown in place of the stored one.
    if (Config.openRouterPort)
        v.fields.set(Settings::OpenPort, *Config.openRouterPort);
    for (const auto &[setting, widget] : SettingWidgets)
        if (const Settings::Value *value = v.fields.find(*setting))
            showValue(widget, *value);
    showProtocol(static_cast<UploadProtocol>(ComboBoxProtocol->currentData().toInt()));
    showPasswordState();
    // A long address shows from its start: the scheme and the host.
    EditMyAddress->setCursorPosition(0);
    if (const auto columns = JvFormStorage->sitesListColumns())
        ListColumns->restore(*columns);
    Sites.setStaleAfter(JvFormStorage->number(Settings::StaleAfterMinutes) * 60);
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
    v.fields = shownSettings();
    // The command line's choice for the router is not stored.
    if (Config.openRouterPort)
        v.fields.remove(Settings::OpenPort);
    // The friends list's widths have a section of their own once the user has set them.
    if (ListColumns->userSet()) {
        const SitesColumns::Widths widths = ListColumns->widths();
        v.fields.set(Settings::SiteColumn, widths[0]);
        v.fields.set(Settings::NicknameColumn, widths[1]);
        v.fields.set(Settings::StatusColumn, widths[2]);
    }
    JvFormStorage->save(v, screenFacts(*this));
}

// Takes over a password that became known after the window was set up. The field is filled only
// while it is empty, so text typed in the meantime is kept; the note and the showing of the window
// follow in either case.
void TFormMestrel::PasswordLoaded()
{
    const auto password = JvFormStorage ? JvFormStorage->password().known() : std::nullopt;
    if (password && JvEditPassword->text().isEmpty())
        JvEditPassword->setText(fromText8(*password));
    showPasswordState();
    showWhenReady();
}

// Shows why a stored password cannot be read. With no reason the text is empty and clears all
// three places, so an earlier note does not linger.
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
    // Set once kept: what went wrong, or an empty text.
    auto problem = std::make_shared<std::optional<QString>>();
    JvFormStorage->password().whenKept([self = QPointer<TFormMestrel>(this), problem](const QString &what) {
        *problem = what;
        if (self)
            self->closeWaitChanged();
    });
    // The Secret Service's limit ends the wait.
    waitOnClose([problem]() { return problem->has_value(); });
    if (*problem && !(*problem)->isEmpty())
        throw std::runtime_error((*problem)->toLocal8Bit().toStdString());
}
