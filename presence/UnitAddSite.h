#pragma once
// The "Add Site (user)" dialog: one friend's presence-file address.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TFormMestrel;

class TFormAddSite : public QDialog
{
    Q_OBJECT

public:
    explicit TFormAddSite(TFormMestrel &mestrel);

    QLabel *LabelUrl;
    QLineEdit *EditUrl;
    QPushButton *ButtonOk;
    QPushButton *ButtonCancel;

    // Adds the typed address as a new row, starts its fetch and closes the dialog (the answer fills
    // the row when it comes); an empty address is refused with a message and the dialog stays
    // open.
    void ButtonOkClick();
    // Closes the dialog; nothing else changes.
    void ButtonCancelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TFormMestrel &FormMestrel;
};
