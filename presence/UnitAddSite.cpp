#include "presence/UnitAddSite.h"

#include "app/UnitMestrel.h"
#include "platform/DesignFont.h"
#include "platform/Dialogs.h"
#include "platform/ErrorReport.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

TFormAddSite::TFormAddSite(TFormMestrel &mestrel) : QDialog(&mestrel), FormMestrel(mestrel)
{
    setObjectName(QStringLiteral("FormAddSite"));
    setWindowTitle(QStringLiteral("Add Site (user)"));
    setFont(designFont());
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);

    auto *layout = new QVBoxLayout(this);
    EditUrl = new QLineEdit(this);
    EditUrl->setObjectName(QStringLiteral("EditUrl"));
    EditUrl->setMinimumWidth(265);
    LabelUrl = new QLabel(QStringLiteral("Url : ex : http://www.example.com/rozezizud/ZoziRuva.txt"),
                          this);
    LabelUrl->setObjectName(QStringLiteral("LabelUrl"));
    LabelUrl->setBuddy(EditUrl);
    EditUrl->setAccessibleName(QStringLiteral("Url"));
    EditUrl->setAccessibleDescription(LabelUrl->text());
    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    layout->addWidget(LabelUrl);
    layout->addWidget(EditUrl);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ButtonOk);
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    setTabOrder(EditUrl, ButtonOk);
    setTabOrder(ButtonOk, ButtonCancel);

    setFixedSize(QSize(280, 87).expandedTo(sizeHint()));

    ErrorReport::bind(ButtonOk, &QPushButton::clicked, this, &TFormAddSite::ButtonOkClick);
    ErrorReport::bind(ButtonCancel, &QPushButton::clicked, this, &TFormAddSite::ButtonCancelClick);
}

void TFormAddSite::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Centred on the desktop, with the typed address ready to change.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    EditUrl->setFocus();
}

void TFormAddSite::ButtonOkClick()
{
    // An Ok that reaches the dialog after it has closed (the second click of a double click)
    // adds nothing.
    if (!isVisible())
        return;
    if (EditUrl->text().isEmpty()) {
        Dialogs::plain(this, QStringLiteral("Please add an Url (User)"));
        return;
    }
    FormMestrel.AddSiteAndFetch(EditUrl->text());
    accept();
}

void TFormAddSite::ButtonCancelClick() { reject(); }
