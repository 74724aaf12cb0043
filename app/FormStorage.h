#pragma once
// The settings store: settings.ini held in memory for the whole run, applied to the main window
// and taken back from it at the moments the window's life cycle gives.

#include <QString>

#include <optional>

class TFormMestrel;

class FormStorage
{
public:
    // Reads the file (beside the program file when settingsPath is empty).
    FormStorage(TFormMestrel &form, const QString &settingsPath);
    ~FormStorage();

    void RestoreSettings();
    void SaveSettings();
    // As the window is destroyed: saves again unless a save happened since the last apply, then
    // writes the file.
    void finish();

    // A value of the file as read (sections and keys compared without regard to case).
    std::optional<QString> value(const QString &section, const QString &key) const;
    QString filePath() const;

private:
    TFormMestrel &Form;
    QString Path;
};
