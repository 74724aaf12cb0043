// The settings reference, docs/settings.md, against the settings table (app/SettingsTable.h):
// every setting is in its section's table with its form, its default and its range; the page
// describes no key the program does not have; every form is explained; and the settings store
// names no key in place of its row.

#include "app/SettingsTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <map>

namespace {

const QString SourceDir = QStringLiteral(DORVANE_SOURCE_DIR);

QString readSource(const QString &relative)
{
    QFile file(SourceDir + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The words the page's "Value forms" table and its Form columns use.
QString formWord(Settings::Form form)
{
    switch (form) {
    case Settings::Form::Text: return QStringLiteral("text");
    case Settings::Form::Utf8Text: return QStringLiteral("UTF-8 text");
    case Settings::Form::ProtectedText: return QStringLiteral("protected text");
    case Settings::Form::Whole: return QStringLiteral("whole number");
    case Settings::Form::Number: return QStringLiteral("number");
    case Settings::Form::Truth: return QStringLiteral("truth value");
    case Settings::Form::Protocol: return QStringLiteral("protocol");
    case Settings::Form::Placement: return QStringLiteral("four numbers");
    }
    return {};
}

// How the Default column begins for a setting's default; empty where the page says it in its own
// words (a default computed as the program starts).
QString shownDefault(const Settings::Setting &setting)
{
    const Settings::Default &d = setting.byDefault;
    switch (d.kind) {
    case Settings::Default::Kind::None: return QStringLiteral("none");
    case Settings::Default::Kind::Text:
        return *d.text ? QStringLiteral("`%1`").arg(QString::fromLatin1(d.text)) : QStringLiteral("empty");
    case Settings::Default::Kind::Number: return QString::number(d.number);
    case Settings::Default::Kind::Truth: return d.truth ? QStringLiteral("`TRUE`") : QStringLiteral("`FALSE`");
    case Settings::Default::Kind::Described: return QString::fromLatin1(d.text);
    case Settings::Default::Kind::Computed: break;
    }
    return {};
}

// The cells of a table line, trimmed ("| a | b |" gives a, b).
QStringList cells(const QString &line)
{
    QStringList parts = line.split(QLatin1Char('|'));
    if (parts.size() < 3)
        return {};
    parts = parts.mid(1, parts.size() - 2);
    for (QString &part : parts)
        part = part.trimmed();
    return parts;
}

// The names in backquotes in a cell.
QStringList quotedNames(const QString &cell)
{
    QStringList names;
    static const QRegularExpression quoted(QStringLiteral("`([^`]*)`"));
    for (auto match = quoted.globalMatch(cell); match.hasNext();)
        names << match.next().captured(1);
    return names;
}

} // namespace

class TestSettingsDoc : public QObject
{
    Q_OBJECT

    // The page's "## Section [Name]" parts: each section's lines, up to the next heading.
    std::map<QString, QStringList> Sections;
    QStringList FormsTable;

    // The table line of a key in its section: the one whose first cell names it.
    QString keyLine(const QString &section, const QString &key) const
    {
        const auto found = Sections.find(section);
        if (found == Sections.end())
            return {};
        for (const QString &line : found->second) {
            const QStringList row = cells(line);
            if (!row.isEmpty() && quotedNames(row.first()).contains(key))
                return line;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        const QString page = readSource(QStringLiteral("docs/settings.md"));
        QVERIFY2(!page.isEmpty(), "docs/settings.md cannot be read");
        static const QRegularExpression sectionHeading(QStringLiteral("^## Section \\[([A-Za-z0-9]+)\\]$"));
        QStringList *lines = nullptr;
        bool inForms = false;
        for (const QString &line : page.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("## "))) {
                const auto heading = sectionHeading.match(line);
                lines = heading.hasMatch() ? &Sections[heading.captured(1)] : nullptr;
                inForms = line == QLatin1String("## Value forms");
                continue;
            }
            if (lines)
                *lines << line;
            if (inForms && line.startsWith(QLatin1Char('|')))
                FormsTable << line;
        }
        QVERIFY(Sections.size() >= 7);
    }

    void everySettingIsDescribed_data()
    {
        QTest::addColumn<int>("index");
        int index = 0;
        for (const Settings::Setting &setting : Settings::Table) {
            QTest::newRow(qPrintable(QStringLiteral("[%1] %2").arg(setting.section, setting.key))) << index;
            ++index;
        }
    }

    // Its section has a heading; its key a line in the section's table, whose Form column names
    // its form, whose Default column begins with its default, and which gives its range.
    void everySettingIsDescribed()
    {
        QFETCH(int, index);
        const Settings::Setting &setting = Settings::Table[index];
        const QString section = QString::fromLatin1(setting.section);
        QVERIFY2(Sections.count(section), qPrintable(QStringLiteral("no \"## Section [%1]\" heading").arg(section)));
        // A section whose keys are names of their own shows them in its text.
        if (!*setting.key)
            return;
        const QString line = keyLine(section, QString::fromLatin1(setting.key));
        QVERIFY2(!line.isEmpty(), qPrintable(QStringLiteral("`%1` is not in the table of [%2]").arg(setting.key, section)));
        const QStringList row = cells(line);
        QCOMPARE(row.size(), 4); // Key, Form, Default, Meaning
        QCOMPARE(row.at(1), formWord(setting.form));
        const QString byDefault = shownDefault(setting);
        QVERIFY2(byDefault.isEmpty() ? !row.at(2).isEmpty() : row.at(2).startsWith(byDefault),
                 qPrintable(QStringLiteral("the default reads \"%1\", not \"%2\"").arg(row.at(2), byDefault)));
        if (setting.bounded()) {
            const QString range = QStringLiteral("%1 to %2").arg(setting.range.minimum).arg(setting.range.maximum);
            QVERIFY2(line.contains(range), qPrintable(QStringLiteral("the range %1 is not given").arg(range)));
        }
    }

    // Each key a section's table names is a setting of that section (a placement key also with
    // the screen's size after it).
    void noKeyTheProgramLacks()
    {
        for (const auto &[section, lines] : Sections) {
            bool known = false;
            for (const Settings::Setting &setting : Settings::Table)
                known = known || section == QLatin1String(setting.section);
            QVERIFY2(known, qPrintable(QStringLiteral("[%1] is not a section of the program").arg(section)));
            for (const QString &line : lines) {
                const QStringList row = cells(line);
                if (row.size() < 2 || row.first() == QLatin1String("Key") || row.first().startsWith(QLatin1Char('-')))
                    continue;
                for (QString key : quotedNames(row.first())) {
                    key.remove(QRegularExpression(QStringLiteral("\\(WxH\\)$")));
                    bool found = false;
                    for (const Settings::Setting &setting : Settings::Table)
                        found = found || (section == QLatin1String(setting.section) && key == QLatin1String(setting.key));
                    QVERIFY2(found, qPrintable(QStringLiteral("`%1` in [%2] is not a setting of the program").arg(key, section)));
                }
            }
        }
    }

    // The "Value forms" table explains every form a setting takes.
    void everyFormIsExplained()
    {
        QStringList explained;
        for (const QString &line : FormsTable)
            if (const QStringList row = cells(line); !row.isEmpty())
                explained << row.first();
        for (const Settings::Setting &setting : Settings::Table)
            QVERIFY2(explained.contains(formWord(setting.form)),
                     qPrintable(QStringLiteral("the form \"%1\" is not in \"Value forms\"").arg(formWord(setting.form))));
    }

    // The settings store reads and writes by the table's rows: a key named in place would pass
    // them by.
    void noKeyNamedInPlace_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("store") << QStringLiteral("app/SettingsStore.cpp");
        QTest::newRow("password") << QStringLiteral("app/StoredPassword.cpp");
        QTest::newRow("window") << QStringLiteral("app/MestrelSettings.cpp");
    }

    void noKeyNamedInPlace()
    {
        QFETCH(QString, file);
        const QString source = readSource(file);
        QVERIFY(!source.isEmpty());
        static const QRegularExpression inPlace(QStringLiteral(
            "(Store\\.(value|setValue|hasKey)|\\bread|\\bwrite|\\breadWhole)\\((std::string\\()?\""));
        const auto match = inPlace.match(source);
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured(0)));
    }
};

QTEST_GUILESS_MAIN(TestSettingsDoc)
#include "tst_settingsdoc.moc"
