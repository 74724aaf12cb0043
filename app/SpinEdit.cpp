#include "app/SpinEdit.h"

#include <algorithm>
#include <optional>

namespace {

// The whole number an input spells (an optional sign and decimal digits), if any.
std::optional<qlonglong> wholeNumber(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'-' || c == u'+')))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

} // namespace

QValidator::State TJvSpinEdit::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid)
        return state;
    // A whole number beyond the range, or the sign it starts with, is taken while typing and
    // corrected on leaving.
    const QString text = input.trimmed();
    if (wholeNumber(input) || text == QLatin1String("-") || text == QLatin1String("+"))
        return QValidator::Intermediate;
    return QValidator::Invalid;
}

void TJvSpinEdit::fixup(QString &input) const
{
    if (const auto value = wholeNumber(input)) {
        input = locale().toString(std::clamp<qlonglong>(*value, minimum(), maximum()));
        return;
    }
    QSpinBox::fixup(input);
}
