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

    void ButtonOkClick();
    void ButtonCancelClick();

private:
    TFormMestrel &FormMestrel;
};
