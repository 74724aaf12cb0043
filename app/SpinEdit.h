#pragma once
// A whole-number spin edit whose typed value, when it lies outside the range, is brought back
// into it as the field is left (QSpinBox alone refuses the keystroke that would pass the
// maximum, so "2000" typed into a field that ends at 1000 would become 200).

#include <QSpinBox>

class TJvSpinEdit : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};
