/*
 * Carries the main window's placement and field values between its widgets and an in-memory INI
 * store. The constructor loads the store, RestoreSettings() pushes it into the widgets,
 * SaveSettings() pulls the widgets back into it, and finish() puts the store on disk.
 * RestoreSettings() clears Saved and SaveSettings() sets it, which is how finish() knows whether
 * the widgets must be taken once more. The password takes a detour through Protector in both
 * directions, while the other values pass through plain text conversions.
 */
#include "app/FormStorage.h"

#include "app/IntegerText.h"
#include "app/SettingsFile.h"
#include "app/UnitMestrel.h"
#include "platform/SecretProtector.h"
#include "platform/Text8.h"

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QStringList>

#include <stdexcept>

namespace {

// Restoring, saving and the comparison in protectedPassword() all use this one name, so they have
// to change together.
const std::string PasswordKey = "JvEditPassword_Text";

QScreen *primaryScreen()
{
    return QGuiApplication::primaryScreen();
}

// A missing key, or a text readNumber() gives nothing for, leaves the spin box at the value it
// already shows. The limits passed are the box's own, so changing them in the form changes what is
// asked for here.
void setNumber(QSpinBox *spin, const std::optional<std::string> &text)
{
    if (!text)
        return;
    if (const auto value = SettingsValues::readNumber(*text, spin->minimum(), spin->maximum()))
        spin->setValue(*value);
}

void setTruth(QCheckBox *box, const std::optional<std::string> &text)
{
    if (!text)
        return;
    if (const auto ticked = SettingsValues::readTruth(*text))
        box->setChecked(*ticked);
}

void setText(QLineEdit *edit, const std::optional<std::string> &text)
{
    if (text)
        edit->setText(fromText8(*text));
}

} // namespace

FormStorage::FormStorage(TFormMestrel &form, const QString &settingsPath) : Form(form)
{
    // A path given by the caller serves for reading and writing alike; choose() may return two
    // different ones, hence the two members.
    const SettingsFile::Location location = settingsPath.isEmpty()
        ? SettingsFile::choose(SettingsFile::besideProgram(), SettingsFile::userFallback())
        : SettingsFile::Location{settingsPath, settingsPath};
    ReadPath = location.readPath;
    WritePath = location.writePath;
    SettingsFile::Loaded loaded = SettingsFile::load(ReadPath);
    Store = std::move(loaded.ini);
    // The read-only mark belongs to the file that would be replaced.
    ReadOnly = loaded.readOnly && ReadPath == WritePath;
    // Kept instead of thrown, so the window can still be used; finish() reports it and then leaves
    // the file alone.
    ReadFailure = loaded.failure;
    // RestoreSettings() and SaveSettings() use Protector without testing it, and the form's
    // config() must already be usable when this constructor runs.
    Protector = SecretProtector::forCurrentUser(Form.config().keyDir);
}

// Defined here because the header merely declares SecretProtector, and unique_ptr needs the
// complete type to delete it.
FormStorage::~FormStorage() = default;

std::optional<std::string> FormStorage::read(const std::string &key) const
{
    return Store.value(Section, key);
}

void FormStorage::write(const std::string &key, const std::string &value)
{
    Store.setValue(Section, key, value);
}

int FormStorage::pixelsPerInch() const
{
    QScreen *screen = primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

// Qt reports geometry in device-independent pixels, so it is multiplied back to physical ones:
// 1280 x 720 at a ratio of 1.5 becomes 1920 x 1080. Restoring and saving must build the same
// suffix, or the stored position is not found again.
std::string FormStorage::sizeSuffix() const
{
    QScreen *screen = primaryScreen();
    if (!screen)
        return SettingsValues::screenSuffix(0, 0);
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    return SettingsValues::screenSuffix(size.width(), size.height());
}

void FormStorage::RestoreSettings()
{
    using IntegerText::toInt;

    // A missing version counts as 0; a negative one leaves the window and Saved untouched. A
    // ConversionError from one of the toInt() calls in this method leaves it before the fields
    // below are filled.
    const auto version = read("FormVersion");
    if ((version ? toInt(*version) : 0) < 0)
        return;

    // Placement: applied only when written at this screen's pixels per inch.
    const auto flagsText = read("Flags");
    const int flags = flagsText ? toInt(*flagsText) : PlacementFlags;
    const std::string suffix = sizeSuffix();
    // The key with the suffix belongs to a screen of this size and is tried first; the plain key
    // holds the position from the latest save on whatever screen.
    auto minMax = read("MinMaxPos" + suffix);
    if (!minMax)
        minMax = read("MinMaxPos");
    auto normal = read("NormPos" + suffix);
    if (!normal)
        normal = read("NormPos");
    if (minMax || normal) {
        const auto ppiText = read("PixelsPerInch");
        const int current = pixelsPerInch();
        // A missing PixelsPerInch counts as a match. With 96 stored and 120 current, the position,
        // the flags and MinMaxPositions all stay as they are.
        if ((ppiText ? toInt(*ppiText) : current) == current) {
            PlacementFlags = flags;
            if (minMax)
                MinMaxPositions = SettingsValues::readFour(*minMax, {0, 0, 0, 0});
            if (normal) {
                const QRect frame = Form.frameGeometry();
                const auto rect = SettingsValues::readFour(
                    *normal, {frame.left(), frame.top(), frame.left() + frame.width(),
                              frame.top() + frame.height()});
                // Just the left and top edges are used, so the window keeps its size. move()
                // places the corner of the frame, which matches the frameGeometry() that
                // SaveSettings() stores.
                Form.move(rect[0], rect[1]);
            }
        }
    }

    const auto showText = read("ShowCmd");
    const int showCmd = showText ? toInt(*showText) : 0;
    // Both bits are cleared first so that other states, such as full screen, survive.
    // SaveSettings() writes 1, 2 or 3; a missing or unlisted number ends up neither minimized nor
    // maximized.
    Qt::WindowStates state = Form.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (showCmd == 2 || showCmd == 6 || showCmd == 7)
        state |= Qt::WindowMinimized;
    else if (showCmd == 3)
        state |= Qt::WindowMaximized;
    if (state != Form.windowState())
        Form.setWindowState(state);

    // The twelve stored values, in the order of the file; each one that cannot be read is left.
    setText(Form.EditPath, read("EditPath_Text"));
    setText(Form.EditHost, read("EditHost_Text"));
    setText(Form.EditUser, read("EditUser_Text"));
    setText(Form.EditRozezizudPath, read("EditRozezizudPath_Text"));
    setText(Form.EditNickName, read("EditNickName_Text"));
    setTruth(Form.CheckBoxPassiveMode, read("CheckBoxPassiveMode_Checked"));
    setTruth(Form.CheckBoxAutoOnline, read("CheckBoxAutoOnline_Checked"));
    setNumber(Form.JvDBSpinEditPort, read("JvDBSpinEditPort_Value"));
    if (const auto stored = read(PasswordKey)) {
        if (SecretProtector::isProtected(*stored)) {
            // A value that cannot be unprotected here leaves the field empty.
            std::optional<std::string> clear;
            try {
                clear = Protector->unprotect(*stored);
            } catch (const SecretProtector::Error &) {
            }
            Form.JvEditPassword->setText(clear ? fromText8(*clear) : QString());
        } else {
            // A clear value is taken as it stands; the next save stores it protected.
            Form.JvEditPassword->setText(fromText8(*stored));
        }
    }
    setNumber(Form.JvSpinEditRefreshRec, read("JvSpinEditRefreshRec_Value"));
    setNumber(Form.JvSpinEditPortRozezizud, read("JvSpinEditPortRozezizud_Value"));
    setNumber(Form.JvSpinEditRefreshTransmit, read("JvSpinEditRefreshTransmit_Value"));

    // From here on the user may edit the fields, so an earlier save no longer counts and finish()
    // has to take the values again.
    Saved = false;
}

// Gives the text to store for the password field, which is empty for an empty field. A protection
// error is handed back through `failure` instead of thrown, so SaveSettings() can still store the
// values that follow.
std::string FormStorage::protectedPassword(std::string *failure)
{
    const std::string clear = toText8(Form.JvEditPassword->text());
    if (clear.empty())
        return {};
    try {
        // The value already stored for this password is kept, so an unchanged password leaves
        // its line unchanged.
        const auto stored = read(PasswordKey);
        if (stored && SecretProtector::isProtected(*stored)) {
            const auto previous = Protector->unprotect(*stored);
            if (previous && *previous == clear)
                return *stored;
        }
        return Protector->protect(clear);
    } catch (const SecretProtector::Error &e) {
        *failure = std::string("The FTP password could not be protected, so it was not stored: ")
            + e.what();
        return {};
    }
}

void FormStorage::SaveSettings()
{
    write("FormVersion", "0");
    // Minimized is tested first because a window minimized from the maximized state reports both,
    // and is then stored as 2.
    write("ShowCmd", Form.isMinimized() ? "2" : Form.isMaximized() ? "3" : "1");
    write("Flags", std::to_string(PlacementFlags));
    write("PixelsPerInch", std::to_string(pixelsPerInch()));
    const std::string suffix = sizeSuffix();
    const std::string minMax = SettingsValues::writeFour(MinMaxPositions);
    write("MinMaxPos" + suffix, minMax);
    write("MinMaxPos", minMax);
    const QRect frame = Form.frameGeometry();
    // The right and bottom edges are computed as left + width and top + height because
    // QRect::right() is one less: left 100 and width 400 store 500, not 499.
    const std::string normal = SettingsValues::writeFour(
        {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()});
    write("NormPos" + suffix, normal);
    write("NormPos", normal);

    write("EditPath_Text", toText8(Form.EditPath->text()));
    write("EditHost_Text", toText8(Form.EditHost->text()));
    write("EditUser_Text", toText8(Form.EditUser->text()));
    write("EditRozezizudPath_Text", toText8(Form.EditRozezizudPath->text()));
    write("EditNickName_Text", toText8(Form.EditNickName->text()));
    write("CheckBoxPassiveMode_Checked", SettingsValues::writeTruth(Form.CheckBoxPassiveMode->isChecked()));
    write("CheckBoxAutoOnline_Checked", SettingsValues::writeTruth(Form.CheckBoxAutoOnline->isChecked()));
    write("JvDBSpinEditPort_Value", SettingsValues::writeNumber(Form.JvDBSpinEditPort->value()));
    std::string failure;
    write(PasswordKey, protectedPassword(&failure));
    write("JvSpinEditRefreshRec_Value", SettingsValues::writeNumber(Form.JvSpinEditRefreshRec->value()));
    write("JvSpinEditPortRozezizud_Value", SettingsValues::writeNumber(Form.JvSpinEditPortRozezizud->value()));
    write("JvSpinEditRefreshTransmit_Value",
          SettingsValues::writeNumber(Form.JvSpinEditRefreshTransmit->value()));

    // Set before the throw: every value has reached the store by now, so a password failure must
    // not make finish() save a second time.
    Saved = true;
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void FormStorage::finish()
{
    if (Finished)
        return;
    // Set before any work, so a second call does nothing even when the first one ended in an
    // error.
    Finished = true;
    QStringList problems;
    if (!Saved) {
        try {
            SaveSettings();
        } catch (const std::exception &e) {
            // The error is collected and the method carries on, so the other values still reach
            // the file.
            problems << QString::fromLocal8Bit(e.what());
        }
    }
    // The order matters: a read-only file ends the matter silently, and a failed read must be
    // caught before save(), which would otherwise replace a file whose contents never reached
    // Store. save() returns a reason on failure and nothing on success.
    if (ReadOnly) {
        // A file marked read-only is never written; the run's changes are dropped.
    } else if (!ReadFailure.isEmpty()) {
        problems << QStringLiteral("The settings file %1 could not be read (%2), so it was left as it was")
                        .arg(QDir::toNativeSeparators(ReadPath), ReadFailure);
    } else if (const auto why = SettingsFile::save(WritePath, Store.serialize())) {
        problems << QStringLiteral("The settings could not be saved to %1: %2")
                        .arg(QDir::toNativeSeparators(WritePath), *why);
    }
    if (!problems.isEmpty())
        throw std::runtime_error(problems.join(QStringLiteral(". ")).toLocal8Bit().toStdString());
}

// Looks in the store as it stands, so after SaveSettings() the window's own section answers with
// the values just taken.
std::optional<QString> FormStorage::value(const QString &section, const QString &key) const
{
    const auto found = Store.value(toText8(section), toText8(key));
    if (!found)
        return std::nullopt;
    return fromText8(*found);
}
