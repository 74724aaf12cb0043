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

    // Above the address when the dialog was opened by an invitation link: whose it is.
    QLabel *LabelInvitation;
    QLabel *LabelUrl;
    QLineEdit *EditUrl;
    QPushButton *ButtonOk;
    QPushButton *ButtonCancel;

    // Adds the typed address as a new row, starts its fetch and closes the dialog (the answer fills
    // the row when it comes); an empty address, and one in the list already, is refused with a
    // message and the dialog stays open.
    void ButtonOkClick();
    // The message for an address in the list already.
    static QString listedMessage();
    // Closes the dialog; nothing else changes.
    void ButtonCancelClick();

    // Shows the dialog (modal, without waiting) filled in with the address of an invitation
    // from `name`; `listed`: the address is in the friends list already, which the dialog says
    // (and its Ok then refuses). Only Ok adds it. An open dialog is filled in again.
    void offer(const QString &url, const QString &name, bool listed);
    // The invitation's words above the address, and whether they show.
    static QString invitationText(const QString &name, bool listed);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitSize();
    TFormMestrel &FormMestrel;
};
