// The settings store on the real main window: settings.ini as written and read, the moments of
// applying and saving, the protected password, and where the file lives.

#include "DialogSupport.h"
#include "TestSupport.h"

#include "app/IniFile.h"
#include "app/SettingsStore.h"
#include "app/SettingsTable.h"
#include "app/SettingsValues.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/SecretProtector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace {

// An empty friends list, so a start reports nothing of its own.
void withEmptyList(const Workspace &ws)
{
    writeFile(QDir(ws.workDir()).filePath("SitesList.txt"), QByteArray());
}

int screenPpi()
{
    return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
}

QByteArray screenSuffix()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    return QByteArray::fromStdString(SettingsValues::screenSuffix(size.width(), size.height()));
}

QByteArray normPos(const QRect &frame)
{
    return QByteArray::number(frame.left()) + ',' + QByteArray::number(frame.top()) + ','
        + QByteArray::number(frame.left() + frame.width()) + ','
        + QByteArray::number(frame.top() + frame.height());
}

void showAndActivate(TFormMestrel &window)
{
    window.show();
    QVERIFY(QTest::qWaitFor([&]() { return window.activated(); }, 20000));
}

// A close request answered with `answer`.
void closeAnswering(TFormMestrel &window, Dialogs::Answer answer)
{
    Dialogs::setNextAnswer(answer);
    window.close();
}

std::string fromFile(const QString &path, const char *key)
{
    const QByteArray bytes = readFile(path);
    return IniFile::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
        .value("Form1", key)
        .value_or("<missing>");
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }

    // A first run without settings.ini: the confirmed close writes the file, with the one
    // section and every key in its place; the end of the program has nothing to add.
    void firstRunFile()
    {
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        QRect frame;
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            frame = w.frameGeometry();
            closeAnswering(w, Dialogs::Answer::Yes);
            QVERIFY(!w.isVisible());
            QVERIFY(QFileInfo::exists(file));
            QVERIFY(QFile::remove(file));
        }
        // Written by the close, so not again by the end.
        QVERIFY(!QFileInfo::exists(file));
        writeFile(file, QByteArray());
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            w.move(frame.topLeft());
            QTRY_COMPARE(w.frameGeometry(), frame);
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        const QByteArray pos = normPos(frame);
        const QByteArray expected = "[Form1]\r\n"
                                    "FormVersion=0\r\n"
                                    "ShowCmd=1\r\n"
                                    "Flags=0\r\n"
                                    "PixelsPerInch=" + QByteArray::number(screenPpi()) + "\r\n"
                                    "MinMaxPos" + screenSuffix() + "=-1,-1,-1,-1\r\n"
                                    "MinMaxPos=-1,-1,-1,-1\r\n"
                                    "NormPos" + screenSuffix() + "=" + pos + "\r\n"
                                    "NormPos=" + pos + "\r\n"
                                    "EditPath_Text=\r\n"
                                    "EditHost_Text=\r\n"
                                    "EditUser_Text=\r\n"
                                    "EditRozezizudPath_Text=" + TFormMestrel::defaultRozezizudPath().toLocal8Bit() + "\r\n"
                                    "EditNickName_Text=\r\n"
                                    "CheckBoxPassiveMode_Checked=FALSE\r\n"
                                    "CheckBoxAutoOnline_Checked=FALSE\r\n"
                                    "JvDBSpinEditPort_Value=00000000000000A80340\r\n"
                                    "JvEditPassword_Text=\r\n"
                                    "JvSpinEditRefreshRec_Value=00000000000000F00340\r\n"
                                    "JvSpinEditPortRozezizud_Value=00000000000070B60C40\r\n"
                                    "JvSpinEditRefreshTransmit_Value=00000000000000F00440\r\n"
                                    "\r\n";
        QCOMPARE(readFile(file), expected);
        // No password, so no key was made.
        QVERIFY(!QFileInfo::exists(ws.path("keys")));
        QCOMPARE(shownTexts(), (QStringList{"Are you sure that you want to exit?", "Are you sure that you want to exit?"}));
    }

    // What the user types survives a restart, with the file's own rules for blanks; the presence
    // file name is not stored.
    void valuesSurviveARestart()
    {
        Workspace ws;
        withEmptyList(ws);
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            w.EditHost->setText("ftp.example.com");
            w.EditUser->setText("zed");
            w.JvEditPassword->setText("pa ss=word");
            w.JvDBSpinEditPort->setValue(2121);
            w.CheckBoxPassiveMode->setChecked(true);
            w.CheckBoxAutoOnline->setChecked(true);
            w.EditPath->setText("rozezizud/");
            w.RozezizudList->setText("Other.txt");
            w.EditNickName->setText("Zed ");
            w.JvSpinEditPortRozezizud->setValue(12000);
            w.JvSpinEditRefreshTransmit->setValue(120);
            w.JvSpinEditRefreshRec->setValue(45);
            w.EditRozezizudPath->setText("/opt/rozezizud/rozezizud164");
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        const QString file = ws.path("settings.ini");
        QCOMPARE(fromFile(file, "CheckBoxPassiveMode_Checked"), std::string("TRUE"));
        // A port above 1000 keeps the stored number's 80-bit form.
        QCOMPARE(fromFile(file, "JvDBSpinEditPort_Value"), std::string("00000000000090840A40"));
        QCOMPARE(fromFile(file, "JvSpinEditRefreshTransmit_Value"), std::string("00000000000000F00540"));
        QVERIFY(!readFile(file).contains("pa ss=word"));

        TFormMestrel again(ws.config());
        QCOMPARE(again.EditHost->text(), QString("ftp.example.com"));
        QCOMPARE(again.EditUser->text(), QString("zed"));
        QCOMPARE(again.JvEditPassword->text(), QString("pa ss=word"));
        QCOMPARE(again.JvDBSpinEditPort->value(), 2121);
        QVERIFY(again.CheckBoxPassiveMode->isChecked());
        QVERIFY(again.CheckBoxAutoOnline->isChecked());
        QCOMPARE(again.EditPath->text(), QString("rozezizud/"));
        QCOMPARE(again.RozezizudList->text(), QString("ZoziRuva.txt"));
        QCOMPARE(again.EditNickName->text(), QString("Zed"));
        QCOMPARE(again.JvSpinEditPortRozezizud->value(), 12000);
        QCOMPARE(again.JvSpinEditRefreshTransmit->value(), 120);
        QCOMPARE(again.JvSpinEditRefreshRec->value(), 45);
        // Applying "Receive Every" ran its change handler.
        QCOMPARE(again.TimerReceiver.interval(), 45000);
        QCOMPARE(again.EditRozezizudPath->text(), QString("/opt/rozezizud/rozezizud164"));
    }

    // Values the store leaves out (unreadable, not stored, or a key that is not the program's)
    // leave their controls as they were; a password nobody here can unprotect empties its field.
    void leftOutValuesKeepTheControls()
    {
        Workspace ws;
        withEmptyList(ws);
        writeFile(ws.path("settings.ini"),
                  "[Form1]\r\nCheckBoxPassiveMode_Checked=maybe\r\nJvSpinEditRefreshRec_Value=30\r\n"
                  "RozezizudList_Text=Other.txt\r\nUnknown=1\r\n"
                  "JvEditPassword_Text={sodium}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n\r\n");
        TFormMestrel w(ws.config());
        w.CheckBoxPassiveMode->setChecked(true);
        w.JvSpinEditRefreshRec->setValue(50);
        w.EditUser->setText("x");
        w.JvEditPassword->setText("x");
        w.RestoreSettings();
        QVERIFY(w.CheckBoxPassiveMode->isChecked());
        QCOMPARE(w.JvSpinEditRefreshRec->value(), 50);
        QCOMPARE(w.EditUser->text(), QString("x"));
        QCOMPARE(w.RozezizudList->text(), QString("ZoziRuva.txt"));
        QCOMPARE(w.JvEditPassword->text(), QString());
        QCOMPARE(shownTexts(), QStringList());
    }

    // The store brings a stored number into the range of its spin edit: the same range.
    void spinRangesAreTheStores_data()
    {
        QTest::addColumn<QString>("spin");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        for (const Settings::Setting &setting : Settings::Table) {
            if (setting.widget && setting.form == Settings::Form::Number)
                QTest::newRow(setting.widget) << QString(setting.widget) << setting.range.minimum << setting.range.maximum;
        }
    }

    void spinRangesAreTheStores()
    {
        QFETCH(QString, spin);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        Workspace ws;
        withEmptyList(ws);
        TFormMestrel w(ws.config());
        auto *box = w.findChild<QSpinBox *>(spin);
        QVERIFY(box);
        QCOMPARE(box->minimum(), minimum);
        QCOMPARE(box->maximum(), maximum);
    }

    // Each setting with a widget in the settings table has it, of the kind its form takes,
    // showing the setting's default at a first start (the router's box as the test's
    // configuration sets it).
    void everySettingHasItsWidget_data()
    {
        QTest::addColumn<int>("index");
        for (size_t index = 0; index < std::size(Settings::Table); ++index)
            if (Settings::Table[index].widget)
                QTest::newRow(Settings::Table[index].widget) << int(index);
    }

    void everySettingHasItsWidget()
    {
        QFETCH(int, index);
        const Settings::Setting &setting = Settings::Table[index];
        Workspace ws;
        withEmptyList(ws);
        const MestrelConfig config = ws.config();
        TFormMestrel w(config);
        QWidget *widget = w.findChild<QWidget *>(QLatin1String(setting.widget));
        QVERIFY(widget);
        auto expected = Settings::defaultValue(setting);
        if (&setting == &Settings::OpenPort && config.openRouterPort)
            expected = *config.openRouterPort;
        QVERIFY(expected);
        switch (setting.form) {
        case Settings::Form::Text:
        case Settings::Form::Utf8Text:
        case Settings::Form::ProtectedText: {
            auto *edit = qobject_cast<QLineEdit *>(widget);
            QVERIFY(edit);
            QCOMPARE(edit->text(), std::get<QString>(*expected));
            break;
        }
        case Settings::Form::Truth: {
            auto *box = qobject_cast<QCheckBox *>(widget);
            QVERIFY(box);
            QCOMPARE(box->isChecked(), std::get<bool>(*expected));
            break;
        }
        case Settings::Form::Number: {
            auto *spin = qobject_cast<QSpinBox *>(widget);
            QVERIFY(spin);
            QCOMPARE(spin->value(), std::get<int>(*expected));
            QCOMPARE(spin->minimum(), setting.range.minimum);
            QCOMPARE(spin->maximum(), setting.range.maximum);
            break;
        }
        case Settings::Form::Protocol: {
            auto *combo = qobject_cast<QComboBox *>(widget);
            QVERIFY(combo);
            QCOMPARE(combo->currentText(), std::get<QString>(*expected));
            break;
        }
        case Settings::Form::Whole:
        case Settings::Form::Placement: QFAIL("no widget shows this form"); break;
        }
    }

    // A placement number that is not a whole number costs that value only: every other value
    // is applied, and the conversion failure, naming the key and the file, is reported once in
    // the run, not again at the show.
    void placementNumbers_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("report"); // "%1" stands for the file
        QTest::newRow("FormVersion") << QByteArray("FormVersion=abc") << "'abc' is not a valid integer value (key FormVersion in %1).";
        QTest::newRow("Flags") << QByteArray("Flags=0.5") << "'0.5' is not a valid integer value (key Flags in %1).";
        QTest::newRow("ShowCmd") << QByteArray("ShowCmd=one") << "'one' is not a valid integer value (key ShowCmd in %1).";
        QTest::newRow("PixelsPerInch with a position")
            << QByteArray("NormPos=1,2,3,4\r\nPixelsPerInch=96dpi") << "'96dpi' is not a valid integer value (key PixelsPerInch in %1).";
        QTest::newRow("empty Flags") << QByteArray("Flags=") << "'' is not a valid integer value (key Flags in %1).";
        QTest::newRow("PixelsPerInch without a position") << QByteArray("PixelsPerInch=96dpi") << "";
        QTest::newRow("negative FormVersion applies nothing") << QByteArray("FormVersion=-1") << "";
        QTest::newRow("hexadecimal FormVersion") << QByteArray("FormVersion=$0") << "";
    }

    void placementNumbers()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, report);
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        writeFile(file, "[Form1]\r\n" + lines + "\r\nEditNickName_Text=Zed\r\n\r\n");
        TFormMestrel w(ws.config());
        const bool applies = !lines.contains("-1");
        QCOMPARE(w.EditNickName->text(), applies ? QString("Zed") : QString());
        const QStringList expected = report.isEmpty() ? QStringList() : QStringList{report.arg(QDir::toNativeSeparators(file))};
        QCOMPARE(shownTexts(), expected);
        if (!report.isEmpty()) {
            QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
            QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::Error);
        }
        // The show and the activation apply again and say nothing more; the window is shown.
        showAndActivate(w);
        QVERIFY(w.isVisible());
        QCOMPARE(w.EditNickName->text(), applies ? QString("Zed") : QString());
        QCOMPARE(shownTexts(), expected);
    }

    // Tried as a user would: a settings.ini with one damaged number keeps every other setting
    // through a close and a restart, and the damaged text stays until what it stands for
    // changes.
    void damagedNumberSurvivesARestart_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("minimize");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("version") << QByteArray("FormVersion=1.0") << false << QByteArray("FormVersion=1.0");
        QTest::newRow("flags") << QByteArray("Flags=x") << false << QByteArray("Flags=x");
        QTest::newRow("show state kept") << QByteArray("ShowCmd=one") << false << QByteArray("ShowCmd=one");
        QTest::newRow("show state changed") << QByteArray("ShowCmd=one") << true << QByteArray("ShowCmd=2");
    }

    void damagedNumberSurvivesARestart()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, minimize);
        QFETCH(QByteArray, kept);
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        writeFile(file, "[Form1]\r\n" + line + "\r\nEditPath_Text=rozezizud/\r\nEditHost_Text=ftp.example.com\r\n"
                        "EditUser_Text=zed\r\nEditNickName_Text=Zed\r\nJvEditPassword_Text=hunter2\r\n"
                        "JvDBSpinEditPort_Value=00000000000000A80340\r\n\r\n");
        auto checkEveryOtherValue = [](TFormMestrel &w) {
            QCOMPARE(w.EditPath->text(), QString("rozezizud/"));
            QCOMPARE(w.EditHost->text(), QString("ftp.example.com"));
            QCOMPARE(w.EditUser->text(), QString("zed"));
            QCOMPARE(w.EditNickName->text(), QString("Zed"));
            QCOMPARE(w.JvEditPassword->text(), QString("hunter2"));
            QCOMPARE(w.JvDBSpinEditPort->value(), 21);
        };
        const QString key = QString::fromLatin1(line.left(line.indexOf('=')));
        const QString report = QStringLiteral("'%1' is not a valid integer value (key %2 in %3).")
                                   .arg(QString::fromLatin1(line.mid(line.indexOf('=') + 1)), key,
                                        QDir::toNativeSeparators(file));
        {
            TFormMestrel w(ws.config());
            checkEveryOtherValue(w);
            showAndActivate(w);
            checkEveryOtherValue(w);
            if (minimize) {
                w.showMinimized();
                QTRY_VERIFY(w.isMinimized());
            }
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        QCOMPARE(shownTexts(), (QStringList{report, "Are you sure that you want to exit?"}));
        const QByteArray bytes = readFile(file);
        QVERIFY2(bytes.startsWith("[Form1]\r\n" + kept + "\r\n"), bytes.constData());
        QVERIFY(!bytes.contains("hunter2"));

        Dialogs::clearShown();
        TFormMestrel again(ws.config());
        checkEveryOtherValue(again);
        QCOMPARE(shownTexts(), minimize ? QStringList() : QStringList{report});
    }

    // The stored position applies only at the same pixels per inch, from the key for this screen
    // size, else from the plain key.
    void placement_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QPoint>("expected"); // (-1,-1): where a window without a file goes
        const QByteArray ppi = QByteArray::number(screenPpi());
        QTest::newRow("plain key") << QByteArray("PixelsPerInch=" + ppi + "\r\nNormPos=40,50,505,471")
                                   << QPoint(40, 50);
        QTest::newRow("blanks between numbers") << QByteArray("PixelsPerInch=" + ppi + "\r\nNormPos=40 50 505 471")
                                                << QPoint(40, 50);
        QTest::newRow("missing pixels per inch") << QByteArray("NormPos=41,51,506,472") << QPoint(41, 51);
        QTest::newRow("this screen's key wins")
            << QByteArray("PixelsPerInch=" + ppi + "\r\nNormPos" + screenSuffix() + "=60,70,1,1\r\nNormPos=40,50,1,1")
            << QPoint(60, 70);
        QTest::newRow("another screen's key is passed over")
            << QByteArray("PixelsPerInch=" + ppi + "\r\nNormPos(7x5)=60,70,1,1\r\nNormPos=40,50,1,1")
            << QPoint(40, 50);
        QTest::newRow("other pixels per inch")
            << QByteArray("PixelsPerInch=" + QByteArray::number(screenPpi() + 24) + "\r\nNormPos=40,50,505,471")
            << QPoint(-1, -1);
        QTest::newRow("no position") << QByteArray("PixelsPerInch=" + ppi) << QPoint(-1, -1);
    }

    void placement()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QPoint, expected);
        Workspace plain;
        withEmptyList(plain);
        TFormMestrel reference(plain.config());
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        const QPoint unplaced = reference.pos();

        Workspace ws;

        withEmptyList(ws);
        writeFile(ws.path("settings.ini"), "[Form1]\r\n" + lines + "\r\n\r\n");
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.pos(), expected == QPoint(-1, -1) ? unplaced : expected);
        QCOMPARE(shownTexts(), QStringList());
    }

    // The show state: 2, 6 and 7 minimize the window, every other value shows it normally; a
    // save writes 2 for a minimized window.
    void showState_data()
    {
        QTest::addColumn<QByteArray>("showCmd");
        QTest::addColumn<bool>("minimized");
        for (const char *value : {"2", "6", "7"})
            QTest::newRow(value) << QByteArray(value) << true;
        for (const char *value : {"0", "1", "5", "9", "4", "-3"})
            QTest::newRow(value) << QByteArray(value) << false;
    }

    void showState()
    {
        QFETCH(QByteArray, showCmd);
        QFETCH(bool, minimized);
        Workspace ws;
        withEmptyList(ws);
        writeFile(ws.path("settings.ini"), "[Form1]\r\nShowCmd=" + showCmd + "\r\n\r\n");
        {
            TFormMestrel w(ws.config());
            w.show();
            QCOMPARE(w.isMinimized(), minimized);
            QVERIFY(w.isVisible());
            w.SaveSettings();
        }
        QCOMPARE(fromFile(ws.path("settings.ini"), "ShowCmd"), std::string(minimized ? "2" : "1"));
    }

    // Without a stored place the window is first shown at the centre of the desktop.
    void centredWithoutAStoredPlace()
    {
        Workspace ws;
        withEmptyList(ws);
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint offset = w.frameGeometry().center()
            - QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    // A window moved and hidden comes back where it was left, with or without a place stored
    // before: the hide stores the place, and the show applies it (a move while hidden is undone).
    void showAppliesThePlacementAgain_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored place") << true;
        QTest::newRow("no stored place") << false;
    }

    void showAppliesThePlacementAgain()
    {
        QFETCH(bool, stored);
        Workspace ws;
        withEmptyList(ws);
        if (stored)
            writeFile(ws.path("settings.ini"), "[Form1]\r\nNormPos=40,50,505,471\r\n\r\n");
        TFormMestrel w(ws.config());
        showAndActivate(w);
        w.move(90, 80);
        QTRY_COMPARE(w.pos(), QPoint(90, 80));
        w.hide();
        QVERIFY(readFile(ws.path("settings.ini")).contains("\r\nNormPos=90,80,"));
        w.move(10, 20);
        w.show();
        QTRY_COMPARE(w.pos(), QPoint(90, 80));
    }

    // Stored values are applied at every show. A hide takes what the user typed into the store
    // and settings.ini first, so it comes back; a change made while hidden is undone.
    void showAppliesStoredValues()
    {
        Workspace ws;
        withEmptyList(ws);
        writeFile(ws.path("settings.ini"), "[Form1]\r\nEditNickName_Text=Stored\r\n\r\n");
        TFormMestrel w(ws.config());
        w.EditNickName->setText("Typed");
        showAndActivate(w);
        QCOMPARE(w.EditNickName->text(), QString("Stored"));
        w.EditNickName->setText("Typed");
        w.hide();
        QCOMPARE(fromFile(ws.path("settings.ini"), "EditNickName_Text"), std::string("Typed"));
        w.EditNickName->setText("While hidden");
        w.show();
        QCOMPARE(w.EditNickName->text(), QString("Typed"));
    }

    // A close answered No saves nothing and writes nothing.
    void closeAnsweredNo()
    {
        Workspace ws;
        withEmptyList(ws);
        const QByteArray original = "[Form1]\r\nEditNickName_Text=Stored\r\n; a note\r\n\r\n";
        writeFile(ws.path("settings.ini"), original);
        TFormMestrel w(ws.config());
        showAndActivate(w);
        w.EditNickName->setText("Typed");
        closeAnswering(w, Dialogs::Answer::No);
        QVERIFY(w.isVisible());
        QCOMPARE(shownTexts(), QStringList{"Are you sure that you want to exit?"});
        QCOMPARE(readFile(ws.path("settings.ini")), original);
        QCOMPARE(fromFile(ws.path("settings.ini"), "EditNickName_Text"), std::string("Stored"));
    }

    // The values are taken at the confirmed close; changes made after it are not saved again as
    // the window is destroyed. Without a confirmed close they are taken as it is destroyed.
    void savedOnceAfterTheLastApply_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("confirmed close") << true << "AtClose";
        QTest::newRow("no close") << false << "AtEnd";
    }

    void savedOnceAfterTheLastApply()
    {
        QFETCH(bool, closed);
        QFETCH(QString, stored);
        Workspace ws;
        withEmptyList(ws);
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            w.EditNickName->setText("AtClose");
            if (closed)
                closeAnswering(w, Dialogs::Answer::Yes);
            w.EditNickName->setText("AtEnd");
        }
        QCOMPARE(QString::fromStdString(fromFile(ws.path("settings.ini"), "EditNickName_Text")), stored);
    }

    // A clear password in the file is read, and the next save stores it protected with no clear
    // copy left; the protected form is read back.
    void clearPasswordIsReplaced()
    {
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        writeFile(file, "[Form1]\r\nJvEditPassword_Text=hunter2\r\nEditUser_Text=zed\r\n\r\n");
        {
            TFormMestrel w(ws.config());
            QCOMPARE(w.JvEditPassword->text(), QString("hunter2"));
            showAndActivate(w);
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        const QByteArray bytes = readFile(file);
        QVERIFY(!bytes.contains("hunter2"));
        std::string stored = fromFile(file, "JvEditPassword_Text");
        QVERIFY(stored.starts_with(protectedPrefix()));
        // The key stayed in its place (Windows keeps no key of the program's).
        QVERIFY(bytes.startsWith("[Form1]\r\nJvEditPassword_Text=" + QByteArray::fromStdString(protectedPrefix())));
#ifndef Q_OS_WIN
        QVERIFY(QFileInfo::exists(QDir(ws.path("keys")).filePath(SecretProtector::keyFileName())));
#endif
        QCOMPARE(shownTexts(), QStringList{"Are you sure that you want to exit?"});

        // Read back, and kept as it is while the password is unchanged.
        {
            TFormMestrel w(ws.config());
            QCOMPARE(w.JvEditPassword->text(), QString("hunter2"));
        }
        QCOMPARE(fromFile(file, "JvEditPassword_Text"), stored);

        // Another user (another key) gets an empty field that says why, and the value is not
        // sent anywhere; closing keeps it in the file, for the key may come back.
        MestrelConfig stranger = ws.config();
#ifdef Q_OS_WIN
        // Windows keeps one key per user: another's value is one made with a key the program
        // does not have.
        const std::string foreign = foreignProtected("hunter2", ws.path("other-keys"));
        writeFile(file, readFile(file).replace(QByteArray::fromStdString(stored), QByteArray::fromStdString(foreign)));
        stored = foreign;
#else
        stranger.keyDir = ws.path("other-keys");
#endif
        {
            TFormMestrel w(stranger);
            QCOMPARE(w.JvEditPassword->text(), QString());
            QCOMPARE(w.JvEditPassword->placeholderText(),
                     QString("The stored password is not available (cannot be unprotected here): it stays stored "
                             "until you type a new one"));
            QCOMPARE(w.JvEditPassword->accessibleDescription(), w.JvEditPassword->placeholderText());
            showAndActivate(w);
            w.EditNickName->setText("Stranger");
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        QCOMPARE(fromFile(file, "EditNickName_Text"), std::string("Stranger"));
        QCOMPARE(fromFile(file, "JvEditPassword_Text"), stored);
        // Typed again, it replaces the value and the field says nothing more.
        TFormMestrel w(stranger);
        w.JvEditPassword->setText("hunter3");
        w.SaveSettings();
        w.RestoreSettings();
        QCOMPARE(w.JvEditPassword->placeholderText(), QString());
        QVERIFY(fromFile(file, "JvEditPassword_Text") != stored);
    }

    // Sections and keys the program does not use are kept in their places; our own [Network]
    // keys are read from the file.
    void unknownSectionsKept()
    {
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        writeFile(file, "[Network]\r\nWanIpService1=127.0.0.1:1\r\nVersionHost = 127.0.0.1:2\r\n"
                        "WanIpFallbacks = http://127.0.0.1:3/ip\r\n\r\n"
                        "[form1]\r\nCustom = kept\r\nEditNickName_Text=Old\r\nloose line\r\n\r\n"
                        "[Zeta]\r\nq=r\r\n");
        MestrelConfig config = ws.config();
        config.wanService1.clear();
        config.versionHost.clear();
        config.wanFallbacks.clear();
        {
            TFormMestrel w(config);
            QCOMPARE(w.wanService1(), QString("127.0.0.1:1"));
            QCOMPARE(w.wanFallbacks(), QString("http://127.0.0.1:3/ip"));
            QCOMPARE(w.versionHost(), QString("127.0.0.1:2"));
            QCOMPARE(w.EditNickName->text(), QString("Old"));
            w.EditNickName->setText("New");
            w.SaveSettings();
        }
        const QByteArray bytes = readFile(file);
        QVERIFY2(bytes.startsWith("[Network]\r\nWanIpService1=127.0.0.1:1\r\nVersionHost=127.0.0.1:2\r\n"
                                  "WanIpFallbacks=http://127.0.0.1:3/ip\r\n\r\n"
                                  "[form1]\r\nCustom=kept\r\nEditNickName_Text=New\r\nloose line\r\nFormVersion=0\r\n"),
                 bytes.constData());
        QVERIFY2(bytes.endsWith("JvSpinEditRefreshTransmit_Value=00000000000000F00440\r\n\r\n[Zeta]\r\nq=r\r\n\r\n"),
                 bytes.constData());
        QCOMPARE(bytes.count("[form1]"), 1);
        QVERIFY(!bytes.contains("[Form1]"));
    }

    // A file an editor saved "in UTF-8" begins with a byte-order mark: the account in [Form1]
    // is read, and the close writes it back, without the mark.
    void byteOrderMarkKeepsTheAccount()
    {
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        writeFile(file, "\xEF\xBB\xBF[Form1]\r\nEditHost_Text=ftp.example.com\r\nEditUser_Text=bob\r\n"
                        "JvEditPassword_Text=s3cret\r\nEditNickName_Text=Bobby\r\nEditPath_Text=www/rozezizud/\r\n\r\n");
        for (int run = 0; run < 2; ++run) {
            TFormMestrel w(ws.config());
            QCOMPARE(w.EditHost->text(), QString("ftp.example.com"));
            QCOMPARE(w.EditUser->text(), QString("bob"));
            QCOMPARE(w.JvEditPassword->text(), QString("s3cret"));
            QCOMPARE(w.EditNickName->text(), QString("Bobby"));
            QCOMPARE(w.EditPath->text(), QString("www/rozezizud/"));
            showAndActivate(w);
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        const QByteArray bytes = readFile(file);
        QVERIFY2(bytes.startsWith("[Form1]\r\nEditHost_Text=ftp.example.com\r\nEditUser_Text=bob\r\nJvEditPassword_Text={"),
                 bytes.constData());
        QCOMPARE(bytes.count("[Form1]"), 1);
        QCOMPARE(shownTexts(), QStringList({"Are you sure that you want to exit?", "Are you sure that you want to exit?"}));
    }

    // A file marked read-only is read and never written, without a word.
    void readOnlyFileUntouched()
    {
        Workspace ws;
        withEmptyList(ws);
        const QString file = ws.path("settings.ini");
        const QByteArray original = "[Form1]\r\nEditNickName_Text=Stored\r\nJvEditPassword_Text=hunter2\r\n\r\n";
        writeFile(file, original);
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const QDateTime modified = QFileInfo(file).lastModified();
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            QCOMPARE(w.EditNickName->text(), QString("Stored"));
            w.EditNickName->setText("Typed");
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        QCOMPARE(readFile(file), original);
        QVERIFY(!(QFileInfo(file).permissions() & QFileDevice::WriteOwner));
        QCOMPARE(QFileInfo(file).lastModified(), modified);
        QCOMPARE(QDir(ws.path(".")).entryList({"settings.ini*"}, QDir::Files | QDir::Hidden),
                 QStringList{"settings.ini"});
        QCOMPARE(shownTexts(), QStringList{"Are you sure that you want to exit?"});
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // A file that cannot be written is reported once, clearly; the program still ends.
    void writeFailureReportedOnce()
    {
        Workspace ws;
        withEmptyList(ws);
        writeFile(ws.path("blocker"), "not a folder");
        MestrelConfig config = ws.config();
        config.settingsPath = ws.path("blocker/settings.ini");
        {
            TFormMestrel w(config);
            showAndActivate(w);
            w.JvEditPassword->setText("hunter2");
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        // Told by the close, which writes the file, and not again by the end.
        const auto shown = Dialogs::shown();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.first().text, QString("Are you sure that you want to exit?"));
        QCOMPARE(shown.last().icon, Dialogs::Icon::Error);
        QVERIFY2(shown.last().text.startsWith("The settings could not be saved to "
                                              + QDir::toNativeSeparators(config.settingsPath) + ": "),
                 qPrintable(shown.last().text));
        QVERIFY(!shown.last().text.contains("hunter2"));
        QCOMPARE(readFile(ws.path("blocker")), QByteArray("not a folder"));
    }

    // Started from another current directory, the program still reads and writes the file it
    // was given, not one in the current directory.
    void otherWorkingDirectory()
    {
        Workspace ws;
        withEmptyList(ws);
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        writeFile(ws.path("settings.ini"), "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n");
        {
            TFormMestrel w(ws.config());
            QCOMPARE(w.EditNickName->text(), QString("Zed"));
            showAndActivate(w);
            w.EditNickName->setText("Zora");
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(fromFile(ws.path("settings.ini"), "EditNickName_Text"), std::string("Zora"));
        QVERIFY(!QFileInfo::exists(QDir(elsewhere.path()).filePath("settings.ini")));
    }

    // Without a path of its own, the window uses the settings.ini beside the program file,
    // whatever the current directory.
    void defaultPlaceBesideTheProgram()
    {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath("settings.ini");
        const QByteArray kept = QFileInfo::exists(beside) ? readFile(beside) : QByteArray();
        const bool existed = QFileInfo::exists(beside);
        Workspace ws;
        withEmptyList(ws);
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        writeFile(beside, "[Form1]\r\nEditNickName_Text=Beside\r\n\r\n");
        MestrelConfig config = ws.config();
        config.settingsPath.clear();
        QString used;
        {
            TFormMestrel w(config);
            QCOMPARE(w.EditNickName->text(), QString("Beside"));
            w.EditNickName->setText("Written");
        }
        const std::string written = fromFile(beside, "EditNickName_Text");
        QVERIFY(QDir::setCurrent(before));
        if (existed)
            writeFile(beside, kept);
        else
            QFile::remove(beside);
        QCOMPARE(written, std::string("Written"));
        QVERIFY(!QFileInfo::exists(QDir(elsewhere.path()).filePath("settings.ini")));
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
