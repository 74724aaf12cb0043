#pragma once
// The settings store: settings.ini held in memory for the whole run, applied to the main window
// and taken back from it at the moments the window's life cycle gives.

#include "app/IniFile.h"
#include "app/SettingsValues.h"

#include <QString>

#include <memory>
#include <optional>

class TFormMestrel;
class SecretProtector;

class FormStorage
{
public:
    // Reads the file: `settingsPath` when given, else settings.ini beside the program file (or
    // in the user's configuration directory where the program's directory cannot be written).
    FormStorage(TFormMestrel &form, const QString &settingsPath);
    ~FormStorage();

    // Applies the store to the window; raises IntegerText::ConversionError for a placement
    // number that is not a whole number.
    void RestoreSettings();
    // Takes the window's values into the store.
    void SaveSettings();
    // As the window is destroyed: saves again unless a save happened since the last apply, then
    // writes the file (unless it is read-only). Raises one error saying what went wrong.
    void finish();

    // A value of the file as read (sections and keys compared without regard to case).
    std::optional<QString> value(const QString &section, const QString &key) const;
    // The file that was read, and the file that will be written.
    QString filePath() const { return ReadPath; }
    QString writePath() const { return WritePath; }
    bool readOnly() const { return ReadOnly; }
    // Whether a save has happened since the last apply.
    bool saved() const { return Saved; }
    const IniFile &store() const { return Store; }

    // The section of the window's values.
    static constexpr const char *Section = "Form1";

private:
    int pixelsPerInch() const;
    std::string sizeSuffix() const;
    std::optional<std::string> read(const std::string &key) const;
    void write(const std::string &key, const std::string &value);
    std::string protectedPassword(std::string *failure);

    TFormMestrel &Form;
    QString ReadPath;
    QString WritePath;
    IniFile Store;
    bool ReadOnly = false;
    QString ReadFailure;
    bool Saved = false;
    bool Finished = false;
    // Placement values the window system keeps no counterpart of: carried from the file.
    int PlacementFlags = 0;
    SettingsValues::Four MinMaxPositions{-1, -1, -1, -1};
    std::unique_ptr<SecretProtector> Protector;
};
