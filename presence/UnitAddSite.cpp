#include "presence/UnitAddSite.h"

#include "app/UnitMestrel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormAddSite::TFormAddSite(TFormMestrel &mestrel) : QDialog(&mestrel), FormMestrel(mestrel)
{
    setWindowTitle(QStringLiteral("Add Site (user)"));
    auto *layout = new QVBoxLayout(this);
    EditUrl = new QLineEdit(this);
    LabelUrl = new QLabel(QStringLiteral("Url : ex : http://www.example.com/rozezizud/ZoziRuva.txt"), this);
    LabelUrl->setBuddy(EditUrl);
    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(LabelUrl);
    layout->addWidget(EditUrl);
    layout->addWidget(ButtonOk);
    layout->addWidget(ButtonCancel);
}

void TFormAddSite::ButtonOkClick() {}
void TFormAddSite::ButtonCancelClick() { hide(); }
