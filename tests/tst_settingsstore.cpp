// The settings store without a window: settings.ini turned into the window's values and back,
// the placement rules, unreadable numbers, the password, and the end-of-run write.

#include "TestSupport.h"

#include "app/IniFile.h"
#include "app/SettingsStore.h"
#include "platform/SecretProtector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace TestSupport;

Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

// A 1024 by 768 screen at 96 pixels per inch, the window's frame at (100, 50).
ScreenFacts screen(int ppi = 96)
{
    return ScreenFacts{ppi, QSize(1024, 768), QRect(100, 50, 465, 421)};
}

// One installation's settings.ini and password key in a temporary folder.
struct Files {
    QTemporaryDir dir;
    QString settings() const { return dir.filePath("settings.ini"); }
    QString keys() const { return dir.filePath("keys"); }
    std::unique_ptr<SettingsStore> open(const QString &keyDir = {}) const
    {
        return std::make_unique<SettingsStore>(SettingsStore::locate(settings()),
                                               keyDir.isEmpty() ? keys() : keyDir);
    }
    std::string stored(const char *key) const
    {
        const QByteArray bytes = readFile(settings());
        return IniFile::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
            .value("Form1", key)
            .value_or("<missing>");
    }
};

// The settings of the window's fields.
constexpr const Settings::Setting &Path = Settings::row(Settings::Form1, "EditPath_Text");
constexpr const Settings::Setting &Host = Settings::row(Settings::Form1, "EditHost_Text");
constexpr const Settings::Setting &User = Settings::row(Settings::Form1, "EditUser_Text");
constexpr const Settings::Setting &RozezizudPath = Settings::row(Settings::Form1, "EditRozezizudPath_Text");
constexpr const Settings::Setting &NickName = Settings::row(Settings::Form1, "EditNickName_Text");
constexpr const Settings::Setting &PassiveMode = Settings::row(Settings::Form1, "CheckBoxPassiveMode_Checked");
constexpr const Settings::Setting &AutoOnline = Settings::row(Settings::Form1, "CheckBoxAutoOnline_Checked");
constexpr const Settings::Setting &FtpPort = Settings::row(Settings::Form1, "JvDBSpinEditPort_Value");
constexpr const Settings::Setting &Password = Settings::Password;
constexpr const Settings::Setting &ReceiveEvery = Settings::row(Settings::Form1, "JvSpinEditRefreshRec_Value");
constexpr const Settings::Setting &RozezizudPort = Settings::row(Settings::Form1, "JvSpinEditPortRozezizud_Value");
constexpr const Settings::Setting &TransmitEvery = Settings::row(Settings::Form1, "JvSpinEditRefreshTransmit_Value");
constexpr const Settings::Setting &Protocol = Settings::row(Settings::Form1, "ComboBoxProtocol_Text");
constexpr const Settings::Setting &Notify = Settings::row(Settings::Friends, "Notify");

// Every value a window would hand over.
FormSettings typed()
{
    FormSettings v;
    v.show = FormSettings::Show::Normal;
    v.normal = QRect(100, 50, 465, 421);
    v.fields.set(Path, QStringLiteral("rozezizud/"));
    v.fields.set(Host, QStringLiteral("ftp.example.com"));
    v.fields.set(User, QStringLiteral("zed"));
    v.fields.set(RozezizudPath, QStringLiteral("/opt/rozezizud/rozezizud164"));
    v.fields.set(NickName, QStringLiteral("Zed"));
    v.fields.set(PassiveMode, true);
    v.fields.set(AutoOnline, false);
    v.fields.set(FtpPort, 21);
    v.fields.set(Password, QString());
    v.fields.set(ReceiveEvery, 30);
    v.fields.set(RozezizudPort, 11676);
    v.fields.set(TransmitEvery, 60);
    return v;
}

// A value of the window's fields by the name of its field; an invalid QVariant when it is left
// out.
QVariant field(const FormSettings &v, const QString &name)
{
    const std::map<QString, const Settings::Setting *> fields = {
        {"path", &Path},
        {"host", &Host},
        {"user", &User},
        {"rozezizudPath", &RozezizudPath},
        {"nickName", &NickName},
        {"passiveMode", &PassiveMode},
        {"autoOnline", &AutoOnline},
        {"ftpPort", &FtpPort},
        {"password", &Password},
        {"receiveEvery", &ReceiveEvery},
        {"rozezizudPort", &RozezizudPort},
        {"transmitEvery", &TransmitEvery},
        {"protocol", &Protocol},
    };
    const Settings::Value *value = v.fields.find(*fields.at(name));
    if (!value)
        return QVariant();
    return std::visit([](const auto &held) { return QVariant::fromValue(held); }, *value);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    // The first save of a run without a file: the one section, every key in its place, the
    // placement computed from the screen facts given. The save writes the file at once, so a
    // crash later loses nothing it took; the end of the run has nothing new to write.
    void firstSaveWritesEveryKey()
    {
        Files files;
        auto store = files.open();
        const auto restored = store->restore(screen());
        QCOMPARE(restored.report, QString());
        QVERIFY(!restored.values.normal);
        store->save(typed(), screen());
        const QByteArray atSave = readFile(files.settings());
        QVERIFY(QFile::remove(files.settings()));
        store->finish(nullptr);
        QVERIFY(!QFileInfo::exists(files.settings()));
        QCOMPARE(atSave,
                 QByteArray("[Form1]\r\n"
                            "FormVersion=0\r\n"
                            "ShowCmd=1\r\n"
                            "Flags=0\r\n"
                            "PixelsPerInch=96\r\n"
                            "MinMaxPos(1024x768)=-1,-1,-1,-1\r\n"
                            "MinMaxPos=-1,-1,-1,-1\r\n"
                            "NormPos(1024x768)=100,50,565,471\r\n"
                            "NormPos=100,50,565,471\r\n"
                            "EditPath_Text=rozezizud/\r\n"
                            "EditHost_Text=ftp.example.com\r\n"
                            "EditUser_Text=zed\r\n"
                            "EditRozezizudPath_Text=/opt/rozezizud/rozezizud164\r\n"
                            "EditNickName_Text=Zed\r\n"
                            "CheckBoxPassiveMode_Checked=TRUE\r\n"
                            "CheckBoxAutoOnline_Checked=FALSE\r\n"
                            "JvDBSpinEditPort_Value=00000000000000A80340\r\n"
                            "JvEditPassword_Text=\r\n"
                            "JvSpinEditRefreshRec_Value=00000000000000F00340\r\n"
                            "JvSpinEditPortRozezizud_Value=00000000000070B60C40\r\n"
                            "JvSpinEditRefreshTransmit_Value=00000000000000F00440\r\n"
                            "\r\n"));
        // No password, so no key was made.
        QVERIFY(!QFileInfo::exists(files.keys()));
    }

    // One stored value read from a file (an invalid `value`: left out, the control keeps its own).
    void readingValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        auto row = [](const char *name, const QByteArray &lines, const char *field, const QVariant &value) {
            QTest::newRow(name) << QByteArray("[Form1]\r\n" + lines + "\r\n\r\n") << QString(field) << value;
        };
        row("ticked by TRUE", "CheckBoxPassiveMode_Checked=TRUE", "passiveMode", true);
        row("ticked by yes", "CheckBoxPassiveMode_Checked=yes", "passiveMode", true);
        row("ticked by Y", "CheckBoxAutoOnline_Checked=Y", "autoOnline", true);
        row("ticked by a number", "CheckBoxAutoOnline_Checked=2", "autoOnline", true);
        row("cleared by 0", "CheckBoxPassiveMode_Checked=0", "passiveMode", false);
        row("cleared by no", "CheckBoxPassiveMode_Checked=No", "passiveMode", false);
        row("other word leaves it", "CheckBoxPassiveMode_Checked=maybe", "passiveMode", QVariant());
        row("receive 30", "JvSpinEditRefreshRec_Value=00000000000000F00340", "receiveEvery", 30);
        row("lower-case digits", "JvSpinEditRefreshRec_Value=00000000000000a80340", "receiveEvery", 21);
        row("brought into range", "JvSpinEditRefreshRec_Value=00000000000070B60C40", "receiveEvery", 100);
        row("brought up into range", "JvSpinEditRefreshTransmit_Value=00000000000000F00340", "transmitEvery", 60);
        row("two hex digits leave it", "JvSpinEditRefreshRec_Value=30", "receiveEvery", QVariant());
        row("ftp port 21", "JvDBSpinEditPort_Value=00000000000000A80340", "ftpPort", 21);
        row("ftp port 2121", "JvDBSpinEditPort_Value=00000000000090840A40", "ftpPort", 2121);
        row("ftp port 65535", "JvDBSpinEditPort_Value=000000000000FFFF0E40", "ftpPort", 65535);
        row("ftp port brought into range", "JvDBSpinEditPort_Value=00000000000080800F40", "ftpPort", 65535);
        row("rozezizud port", "JvSpinEditPortRozezizud_Value=00000000000070B60C40", "rozezizudPort", 11676);
        row("transmit 60", "JvSpinEditRefreshTransmit_Value=00000000000000F00440", "transmitEvery", 60);
        row("text trimmed", "EditNickName_Text=   Zed  ", "nickName", "Zed");
        row("first equals sign", "EditHost_Text = a=b", "host", "a=b");
        row("key in other letter case", "edithost_text=ftp.example.com", "host", "ftp.example.com");
        row("empty text", "EditPath_Text=", "path", "");
        row("rozezizud path", "EditRozezizudPath_Text=/opt/r", "rozezizudPath", "/opt/r");
        row("missing key leaves it", "Unknown=1", "user", QVariant());
        row("clear password", "JvEditPassword_Text=hunter2", "password", "hunter2");
        row("password nobody can unprotect",
            "JvEditPassword_Text={sodium}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
            "password", "");
        row("another system's password", "JvEditPassword_Text={dpapi}AQAAANCMnd8BFdERjHoAwE/Cl+s=", "password", "");
        row("protocol", "ComboBoxProtocol_Text=SFTP", "protocol", "SFTP");
        row("protocol in other letter case", "ComboBoxProtocol_Text=ftps", "protocol", "FTPS");
        row("unknown protocol leaves it", "ComboBoxProtocol_Text=SCP", "protocol", QVariant());
        row("no protocol key leaves it", "EditUser_Text=zed", "protocol", QVariant());
        QTest::newRow("section in other letter case")
            << QByteArray("[FORM1]\r\nEditUser_Text=zed\r\n") << QString("user") << QVariant("zed");
        QTest::newRow("comment line skipped")
            << QByteArray("[Form1]\r\n;EditUser_Text=old\r\nEditUser_Text=zed\r\n") << QString("user")
            << QVariant("zed");
        QTest::newRow("other section passed over")
            << QByteArray("[Form2]\r\nEditUser_Text=zed\r\n") << QString("user") << QVariant();
    }

    void readingValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        Files files;
        writeFile(files.settings(), file);
        const auto restored = files.open()->restore(screen());
        const QVariant got = ::field(restored.values, field);
        QCOMPARE(got.isValid(), value.isValid());
        if (value.isValid())
            QCOMPARE(got.toString(), value.toString());
        QCOMPARE(restored.report, QString());
    }

    // Where the window goes: the stored place applies only at the same pixels per inch, from
    // the key of this screen size, else from the plain key.
    void placement_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("ppi");
        QTest::addColumn<std::optional<QRect>>("normal");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("minMax");
        const std::optional<QRect> none;
        QTest::newRow("plain key") << QByteArray("PixelsPerInch=96\r\nNormPos=40,50,505,471") << 96
                                   << std::optional(QRect(40, 50, 465, 421)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("blanks between numbers") << QByteArray("PixelsPerInch=96\r\nNormPos=40 50 505 471") << 96
                                                << std::optional(QRect(40, 50, 465, 421)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("missing pixels per inch") << QByteArray("NormPos=41,51,506,472") << 120
                                                 << std::optional(QRect(41, 51, 465, 421)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("this screen's key wins")
            << QByteArray("NormPos(1024x768)=60,70,80,90\r\nNormPos=40,50,1,1") << 96
            << std::optional(QRect(60, 70, 20, 20)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("another screen's key is passed over")
            << QByteArray("NormPos(1280x1024)=60,70,80,90\r\nNormPos=40,50,60,70") << 96
            << std::optional(QRect(40, 50, 20, 20)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("other pixels per inch")
            << QByteArray("Flags=2\r\nPixelsPerInch=96\r\nNormPos=40,50,505,471\r\nMinMaxPos=1,2,3,4") << 120
            << none << 0 << "-1,-1,-1,-1";
        QTest::newRow("unreadable numbers keep the frame's edges")
            << QByteArray("NormPos=40,x") << 96 << std::optional(QRect(40, 50, 525, 421)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("positions alone carry flags and positions")
            << QByteArray("Flags=2\r\nMinMaxPos=-32000 -32000") << 96 << none << 2 << "-32000,-32000,0,0";
        QTest::newRow("flags without a position are not taken") << QByteArray("Flags=2") << 96 << none << 0
                                                                << "-1,-1,-1,-1";
        QTest::newRow("extreme numbers")
            << QByteArray("NormPos=-2147483648,0,2147483647,1") << 96
            << std::optional(QRect(-2147483647 - 1, 0, 2147483647, 1)) << 0 << "-1,-1,-1,-1";
        QTest::newRow("no position") << QByteArray("PixelsPerInch=96") << 96 << none << 0 << "-1,-1,-1,-1";
    }

    void placement()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, ppi);
        QFETCH(std::optional<QRect>, normal);
        QFETCH(int, flags);
        QFETCH(QString, minMax);
        Files files;
        writeFile(files.settings(), "[Form1]\r\n" + lines + "\r\n\r\n");
        const auto restored = files.open()->restore(screen(ppi));
        QCOMPARE(restored.values.normal, normal);
        QCOMPARE(restored.values.flags, std::optional(flags));
        QCOMPARE(QString::fromStdString(SettingsValues::writeFour(restored.values.minMaxPositions.value())),
                 minMax);
        QCOMPARE(restored.report, QString());
    }

    // The placement flags and the minimized and maximized positions: carried from the file when
    // the placement applies, and written back by a save that leaves them out.
    void placementValuesCarried_data()
    {
        QTest::addColumn<int>("ppiOffset");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("minMax");
        QTest::newRow("same pixels per inch") << 0 << "2" << "-32000,-32000,-1,-1";
        QTest::newRow("other pixels per inch") << 24 << "0" << "-1,-1,-1,-1";
    }

    void placementValuesCarried()
    {
        QFETCH(int, ppiOffset);
        QFETCH(QString, flags);
        QFETCH(QString, minMax);
        Files files;
        writeFile(files.settings(), "[Form1]\r\nFlags=2\r\nPixelsPerInch=" + QByteArray::number(96 + ppiOffset)
                                        + "\r\nMinMaxPos=-32000 -32000 -1 -1\r\n\r\n");
        auto store = files.open();
        store->restore(screen());
        store->save(typed(), screen());
        store->finish(nullptr);
        QCOMPARE(QString::fromStdString(files.stored("Flags")), flags);
        QCOMPARE(QString::fromStdString(files.stored("MinMaxPos")), minMax);
        QCOMPARE(QString::fromStdString(files.stored("MinMaxPos(1024x768)")), minMax);
    }

    // The show state read, and written back as the show command of its state.
    void showState_data()
    {
        QTest::addColumn<QByteArray>("showCmd");
        QTest::addColumn<int>("show");
        QTest::addColumn<QString>("written");
        const int normal = int(FormSettings::Show::Normal);
        const int minimized = int(FormSettings::Show::Minimized);
        for (const char *value : {"2", "6", "7"})
            QTest::newRow(value) << QByteArray("ShowCmd=") + value << minimized << "2";
        QTest::newRow("3") << QByteArray("ShowCmd=3") << int(FormSettings::Show::Maximized) << "3";
        for (const char *value : {"0", "1", "5", "9", "4", "-3"})
            QTest::newRow(value) << QByteArray("ShowCmd=") + value << normal << "1";
        QTest::newRow("missing") << QByteArray("Other=1") << normal << "1";
    }

    void showState()
    {
        QFETCH(QByteArray, showCmd);
        QFETCH(int, show);
        QFETCH(QString, written);
        Files files;
        writeFile(files.settings(), "[Form1]\r\n" + showCmd + "\r\n\r\n");
        auto store = files.open();
        const auto restored = store->restore(screen());
        QCOMPARE(int(restored.values.show.value()), show);
        FormSettings values = typed();
        values.show = restored.values.show;
        store->save(values, screen());
        store->finish(nullptr);
        QCOMPARE(QString::fromStdString(files.stored("ShowCmd")), written);
    }

    // A version below 0 applies nothing at all; an unreadable number beside it still keeps its
    // text through a save.
    void belowZeroVersion()
    {
        Files files;
        writeFile(files.settings(), "[Form1]\r\nFormVersion=-1\r\nShowCmd=one\r\nNormPos=1,2,3,4\r\n"
                                    "EditNickName_Text=Zed\r\n\r\n");
        auto store = files.open();
        const auto restored = store->restore(screen());
        QCOMPARE(restored.report, QString());
        QVERIFY(!restored.values.show && !restored.values.normal && !restored.values.flags);
        QCOMPARE(restored.values.fields.text(NickName), std::nullopt);
        FormSettings values = typed();
        values.fields.set(NickName, QStringLiteral("Zora"));
        store->save(values, screen());
        store->finish(nullptr);
        QCOMPARE(files.stored("FormVersion"), std::string("0"));
        QCOMPARE(files.stored("ShowCmd"), std::string("one"));
        QCOMPARE(files.stored("EditNickName_Text"), std::string("Zora"));
    }

    // A placement number that is not a whole number costs that value only: everything else is
    // restored, the report names the value, the key and the file once per run, and the text
    // stays in the file until a save means something else by it.
    void unreadableNumber_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QStringList>("report"); // "%1" stands for the file
        // What the next run reports, once the first run's save has written a position.
        QTest::addColumn<QStringList>("nextReport");
        QTest::addColumn<QString>("key");
        // A save that changes what the key stands for, and what it then writes ("" for none).
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("changed");
        auto bad = [](const char *text, const char *key) {
            return QStringLiteral("'%1' is not a valid integer value (key %2 in %3)").arg(text, key, "%1");
        };
        auto row = [](const char *name, const QByteArray &lines, const QStringList &report,
                      const QStringList &next, const char *key, const char *change, const char *changed) {
            QTest::newRow(name) << lines << report << next << QString(key) << QString(change) << QString(changed);
        };
        row("FormVersion", "FormVersion=1.0", {bad("1.0", "FormVersion")}, {bad("1.0", "FormVersion")},
            "FormVersion", "", "");
        row("Flags", "Flags=0.5", {bad("0.5", "Flags")}, {bad("0.5", "Flags")}, "Flags", "", "");
        row("empty Flags", "Flags=", {bad("", "Flags")}, {bad("", "Flags")}, "Flags", "", "");
        row("ShowCmd", "ShowCmd=one", {bad("one", "ShowCmd")}, {bad("one", "ShowCmd")}, "ShowCmd", "minimize",
            "2");
        row("PixelsPerInch with a position", "NormPos=1,2,3,4\r\nPixelsPerInch=96dpi",
            {bad("96dpi", "PixelsPerInch")}, {bad("96dpi", "PixelsPerInch")}, "PixelsPerInch", "other screen",
            "120");
        row("PixelsPerInch without a position", "PixelsPerInch=96dpi", {}, {bad("96dpi", "PixelsPerInch")},
            "PixelsPerInch", "other screen", "120");
        const QStringList all{bad("v", "FormVersion"), bad("f", "Flags"), bad("p", "PixelsPerInch"),
                              bad("s", "ShowCmd")};
        row("every one, in the order read",
            "ShowCmd=s\r\nPixelsPerInch=p\r\nFlags=f\r\nFormVersion=v\r\nNormPos=1,2,3,4", all, all, "ShowCmd",
            "minimize", "2");
    }

    void unreadableNumber()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QStringList, report);
        QFETCH(QStringList, nextReport);
        QFETCH(QString, key);
        QFETCH(QString, change);
        QFETCH(QString, changed);
        Files files;
        writeFile(files.settings(), "[Form1]\r\n" + lines
                                        + "\r\nEditHost_Text=ftp.example.com\r\nEditNickName_Text=Zed\r\n"
                                          "JvEditPassword_Text=hunter2\r\n"
                                          "JvSpinEditRefreshRec_Value=00000000000000F00340\r\n\r\n");
        const std::string badText = files.stored(key.toLatin1().constData());
        auto expected = [&](const QStringList &lines) {
            return lines.isEmpty() ? QString() : lines.join(".\n").arg(native(files.settings()));
        };

        for (int run = 0; run < 2; ++run) {
            auto store = files.open();
            auto restored = store->restore(screen());
            QCOMPARE(restored.report, expected(run == 0 ? report : nextReport));
            QCOMPARE(restored.values.fields.text(Host), std::optional<QString>("ftp.example.com"));
            QCOMPARE(restored.values.fields.text(NickName), std::optional<QString>("Zed"));
            QCOMPARE(restored.values.fields.text(Password), std::optional<QString>("hunter2"));
            QCOMPARE(restored.values.fields.number(ReceiveEvery), std::optional(30));
            // Once per run: the next apply says nothing.
            restored = store->restore(screen());
            QCOMPARE(restored.report, QString());
            QCOMPARE(restored.values.fields.text(NickName), std::optional<QString>("Zed"));
            // A save that means what the apply assumed keeps the text; a new run reports again.
            FormSettings values = restored.values;
            values.fields.set(NickName, QStringLiteral("Zora"));
            store->save(values, screen());
            store->finish(nullptr);
            QCOMPARE(files.stored(key.toLatin1().constData()), badText);
            QCOMPARE(files.stored("EditNickName_Text"), std::string("Zora"));
            QCOMPARE(files.stored("EditHost_Text"), std::string("ftp.example.com"));
            writeFile(files.settings(), readFile(files.settings()).replace("Zora", "Zed"));
        }

        if (change.isEmpty())
            return;
        auto store = files.open();
        store->restore(screen());
        FormSettings values = typed();
        ScreenFacts facts = screen();
        if (change == "minimize")
            values.show = FormSettings::Show::Minimized;
        else
            facts.pixelsPerInch = 120;
        store->save(values, facts);
        store->finish(nullptr);
        QCOMPARE(QString::fromStdString(files.stored(key.toLatin1().constData())), changed);
    }

    // The saved marker: cleared by every apply, set by every save; the end of the run saves only
    // when no save happened since the last apply, and writes once.
    void savedMarker()
    {
        Files files;
        int saves = 0;
        auto store = files.open();
        auto saveNow = [&]() {
            ++saves;
            FormSettings values;
            values.fields.set(NickName, QStringLiteral("AtEnd %1").arg(saves));
            store->save(values, screen());
        };
        store->restore(screen());
        QVERIFY(!store->saved());
        FormSettings values;
        values.fields.set(NickName, QStringLiteral("AtClose"));
        store->save(values, screen());
        QVERIFY(store->saved());
        store->finish(saveNow);
        QCOMPARE(saves, 0);
        QCOMPARE(files.stored("EditNickName_Text"), std::string("AtClose"));

        store = files.open();
        store->restore(screen());
        store->save(values, screen());
        store->restore(screen());
        QVERIFY(!store->saved());
        writeFile(files.settings(), "[Form1]\r\nEditNickName_Text=Untouched\r\n\r\n");
        store->finish(saveNow);
        QCOMPARE(saves, 1);
        QCOMPARE(files.stored("EditNickName_Text"), std::string("AtEnd 1"));
        writeFile(files.settings(), "[Form1]\r\nEditNickName_Text=Untouched\r\n\r\n");
        store->finish(saveNow);
        QCOMPARE(saves, 1);
        QCOMPARE(files.stored("EditNickName_Text"), std::string("Untouched"));
    }

    // A text field can hold a pasted line break; written as it stands it would start a line of
    // its own and set another key (here the password) at the next start.
    void lineBreakAddsNoKey()
    {
        Files files;
        auto store = files.open();
        store->restore(screen());
        FormSettings values;
        values.fields.set(NickName, QStringLiteral("Bob\r\nJvEditPassword_Text=x\n[Network]\nVersionHost=evil"));
        values.fields.set(Password, QStringLiteral("s3cret"));
        store->save(values, screen());
        store->finish([]() {});

        const QList<QByteArray> lines = readFile(files.settings()).split('\n');
        int passwordLines = 0;
        for (const QByteArray &line : lines) {
            QVERIFY(!line.startsWith("[Network]"));
            passwordLines += line.startsWith("JvEditPassword_Text=") ? 1 : 0;
        }
        QCOMPARE(passwordLines, 1);
        store = files.open();
        const FormSettings read = store->restore(screen()).values;
        QCOMPARE(read.fields.text(NickName).value_or(QString()),
                 QStringLiteral("BobJvEditPassword_Text=x[Network]VersionHost=evil"));
        QCOMPARE(read.fields.text(Password).value_or(QString()), QStringLiteral("s3cret"));
        QCOMPARE(store->text(Settings::VersionHost), QString::fromLatin1(Settings::VersionHost.byDefault.text));
    }

    // A read-only file is read and never written; a file that could not be read is never
    // overwritten, and the end of the run says so, naming it.
    void neverWritten()
    {
        Files files;
        const QByteArray original = "[Form1]\r\nEditNickName_Text=Stored\r\n\r\n";
        writeFile(files.settings(), original);
        QVERIFY(QFile::setPermissions(files.settings(), QFileDevice::ReadOwner));
        auto store = files.open();
        QVERIFY(store->readOnly());
        QCOMPARE(store->restore(screen()).values.fields.text(NickName), std::optional<QString>("Stored"));
        store->save(typed(), screen());
        store->finish(nullptr);
        QCOMPARE(readFile(files.settings()), original);
        QFile::setPermissions(files.settings(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // A folder where the file should be cannot be read as one.
        QVERIFY(QDir(files.dir.path()).mkdir("settings.ini.d"));
        SettingsStore folder(SettingsStore::locate(files.dir.filePath("settings.ini.d")), files.keys());
        QCOMPARE(folder.restore(screen()).values.fields.text(NickName), std::nullopt);
        folder.save(typed(), screen());
        try {
            folder.finish(nullptr);
            QFAIL("finish() should have reported the failed read");
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QVERIFY2(text.startsWith("The settings file " + native(files.dir.filePath("settings.ini.d"))
                                     + " could not be read ("),
                     qPrintable(text));
        }
        QVERIFY(QFileInfo(files.dir.filePath("settings.ini.d")).isDir());
    }

    // The password: stored protected in the clear value's place, kept as it is while unchanged,
    // and left empty, with everything else stored, when it cannot be protected.
    void password()
    {
        Files files;
        writeFile(files.settings(), "[Form1]\r\nJvEditPassword_Text=hunter2\r\nEditUser_Text=zed\r\n\r\n");
        {
            auto store = files.open();
            FormSettings values = store->restore(screen()).values;
            QCOMPARE(values.fields.text(Password), std::optional<QString>("hunter2"));
            store->save(values, screen());
            store->finish(nullptr);
        }
        const std::string stored = files.stored("JvEditPassword_Text");
        QVERIFY(stored.starts_with(TestSupport::protectedPrefix()));
        QVERIFY(readFile(files.settings()).startsWith("[Form1]\r\nJvEditPassword_Text=" + QByteArray::fromStdString(TestSupport::protectedPrefix())));
        QVERIFY(!readFile(files.settings()).contains("hunter2"));
        {
            auto store = files.open();
            FormSettings values = store->restore(screen()).values;
            QCOMPARE(values.fields.text(Password), std::optional<QString>("hunter2"));
            store->save(values, screen());
            store->finish(nullptr);
        }
        QCOMPARE(files.stored("JvEditPassword_Text"), stored);

#ifndef Q_OS_WIN
        // The key cannot be made: the save stores everything else and says why, without the
        // password; the end of the run says it again when it has to save. (Windows keeps no key
        // of the program's, so it has no such failure.)
        writeFile(files.dir.filePath("plain"), "x");
        auto store = files.open(files.dir.filePath("plain/keys"));
        FormSettings values = typed();
        values.fields.set(Password, QStringLiteral("s3cret"));
        values.fields.set(NickName, QStringLiteral("Zora"));
        try {
            store->save(values, screen());
            QFAIL("save() should have failed");
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QVERIFY2(text.startsWith("The FTP password could not be protected, so it was not stored: "),
                     qPrintable(text));
            QVERIFY(!text.contains("s3cret"));
        }
        store->restore(screen());
        try {
            store->finish([&]() { store->save(values, screen()); });
            QFAIL("finish() should have failed");
        } catch (const std::runtime_error &e) {
            QVERIFY(QString::fromLocal8Bit(e.what()).startsWith("The FTP password could not be protected"));
        }
        QCOMPARE(files.stored("JvEditPassword_Text"), std::string());
        QCOMPARE(files.stored("EditNickName_Text"), std::string("Zora"));
#endif
    }

    // A stored password that cannot be had in this run (another key's, another system's, a
    // damaged one) gives an empty field and stays in the file as it was, whatever saves and
    // ends the run, until a new password is typed.
    void unreadablePasswordKept_data()
    {
        QTest::addColumn<QByteArray>("value"); // "foreign" for one protected with another key
        QTest::addColumn<QString>("field");
        QTest::newRow("another key's, field left empty") << QByteArray("foreign") << QString();
        QTest::newRow("another system's, field left empty")
            << QByteArray("{dpapi}AQAAANCMnd8BFdERjHoAwE/Cl+s=") << QString();
        QTest::newRow("damaged, field left empty") << QByteArray("{sodium}AAAA") << QString();
        QTest::newRow("another key's, new one typed") << QByteArray("foreign") << QString("typed");
    }

    void unreadablePasswordKept()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, field);
        Files files;
        if (value == "foreign")
            value = QByteArray::fromStdString(TestSupport::foreignProtected("hunter2", files.dir.filePath("lost-keys")));
        writeFile(files.settings(), "[Form1]\r\nJvEditPassword_Text=" + value + "\r\nEditUser_Text=zed\r\n\r\n");
        auto store = files.open();
        FormSettings values = store->restore(screen()).values;
        QCOMPARE(values.fields.text(Password), std::optional<QString>(""));
        values.fields.set(Password, field);
        values.fields.set(NickName, QStringLiteral("Zora"));
        store->save(values, screen());
        store->restore(screen());
        store->finish([&]() { store->save(values, screen()); });
        QCOMPARE(files.stored("EditNickName_Text"), std::string("Zora"));
        const std::string stored = files.stored("JvEditPassword_Text");
        if (field.isEmpty()) {
            QCOMPARE(stored, value.toStdString());
        } else {
            QVERIFY2(stored != value.toStdString() && stored.starts_with(TestSupport::protectedPrefix()), stored.c_str());
            QCOMPARE(files.open()->restore(screen()).values.fields.text(Password), std::optional<QString>(field));
        }
    }

    // The file is written when a save takes the window's values and when a server key is
    // accepted, not only at the end; a file that cannot be written is told once in the run: at
    // the first save that fails, else at the end.
    void writtenAsThingsChange()
    {
        Files files;
        auto store = files.open();
        store->restore(screen());
        QVERIFY(store->acceptKey(UploadProtocol::Sftp, "ftp.example.com", 22, "SHA256:abc"));
        QVERIFY(readFile(files.settings()).contains("[KnownServers]\r\nsftp://ftp.example.com:22=SHA256:abc\r\n"));
        FormSettings values = typed();
        values.fields.set(NickName, QStringLiteral("Hidden"));
        store->save(values, screen());
        QCOMPARE(files.stored("EditNickName_Text"), std::string("Hidden"));
        QVERIFY(readFile(files.settings()).contains("sftp://ftp.example.com:22=SHA256:abc"));

        // The folder gone and a file in its place: the save tells it, once.
        Files blocked;
        writeFile(blocked.dir.filePath("blocker"), "not a folder");
        SettingsStore failing(SettingsStore::locate(blocked.dir.filePath("blocker/settings.ini")), blocked.keys());
        failing.restore(screen());
        const QString why = "The settings could not be saved to " + native(blocked.dir.filePath("blocker/settings.ini"));
        for (int save = 0; save < 2; ++save) {
            try {
                failing.save(values, screen());
                QVERIFY2(save == 1, "the first failed save should have said so");
            } catch (const std::runtime_error &e) {
                QVERIFY2(save == 0, "a failure is told once in the run");
                QVERIFY2(QString::fromLocal8Bit(e.what()).startsWith(why), e.what());
            }
        }
        failing.finish(nullptr);
        QCOMPARE(readFile(blocked.dir.filePath("blocker")), QByteArray("not a folder"));
        SettingsStore endOnly(SettingsStore::locate(blocked.dir.filePath("blocker/settings.ini")), blocked.keys());
        QVERIFY(endOnly.acceptKey(UploadProtocol::Sftp, "ftp.example.com", 22, "SHA256:abc"));
        try {
            endOnly.finish(nullptr);
            QFAIL("finish() should have told the failed write");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromLocal8Bit(e.what()).startsWith(why), e.what());
        }
    }

    // The services of section [Network]: the stored value when given and not empty. Built in:
    // no title service, the public plain-address services, the maker's server.
    void network_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("services");
        const QStringList builtIn{"", "",
                                  "https://api.ipify.org/,https://ipv4.icanhazip.com/,https://checkip.amazonaws.com/",
                                  "www.zelkora.example.com"};
        QTest::newRow("no file") << QByteArray() << builtIn;
        QTest::newRow("stored")
            << QByteArray("[Network]\r\nWanIpService1=127.0.0.1:1\r\nWanIpService2 = 127.0.0.1:2\r\n"
                          "WanIpFallbacks=http://127.0.0.1:4/ip, https://127.0.0.1:5/\r\nVersionHost=h:3\r\n")
            << QStringList{"127.0.0.1:1", "127.0.0.1:2", "http://127.0.0.1:4/ip, https://127.0.0.1:5/", "h:3"};
        QTest::newRow("empty and other letter case")
            << QByteArray("[network]\r\nWanIpService1=\r\nwanipfallbacks=\r\nversionhost=h\r\n")
            << QStringList{builtIn[0], builtIn[1], builtIn[2], "h"};
        QTest::newRow("other section") << QByteArray("[Form1]\r\nVersionHost=h\r\n") << builtIn;
    }

    void network()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, services);
        Files files;
        if (!file.isEmpty())
            writeFile(files.settings(), file);
        const auto store = files.open();
        QCOMPARE((QStringList{store->text(Settings::WanIpService1), store->text(Settings::WanIpService2),
                              store->text(Settings::WanIpFallbacks), store->text(Settings::VersionHost)}),
                 services);
    }

    // The protocol follows the twelve values; FTP, which a file without it means, is written
    // only where the file holds the key already.
    void protocolWritten_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QByteArray>("line"); // empty: no protocol line
        QTest::newRow("FTP, not in the file") << QByteArray() << int(UploadProtocol::Ftp) << QByteArray();
        QTest::newRow("SFTP") << QByteArray() << int(UploadProtocol::Sftp) << QByteArray("ComboBoxProtocol_Text=SFTP");
        QTest::newRow("FTPS") << QByteArray() << int(UploadProtocol::Ftps) << QByteArray("ComboBoxProtocol_Text=FTPS");
        QTest::newRow("back to FTP") << QByteArray("[Form1]\r\nComboBoxProtocol_Text=SFTP\r\n") << int(UploadProtocol::Ftp)
                                     << QByteArray("ComboBoxProtocol_Text=FTP");
    }

    void protocolWritten()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, protocol);
        QFETCH(QByteArray, line);
        Files files;
        if (!before.isEmpty())
            writeFile(files.settings(), before);
        auto store = files.open();
        store->restore(screen());
        FormSettings v = typed();
        v.fields.set(Protocol, QString::fromLatin1(Protocols::name(static_cast<UploadProtocol>(protocol))));
        store->save(v, screen());
        store->finish(nullptr);
        const QByteArray bytes = readFile(files.settings());
        QCOMPARE(bytes.contains("ComboBoxProtocol_Text"), !line.isEmpty());
        if (line.isEmpty())
            return;
        QCOMPARE(QByteArray::fromStdString(files.stored("ComboBoxProtocol_Text")), line.mid(line.indexOf('=') + 1));
        if (before.isEmpty())
            QVERIFY(bytes.contains("JvSpinEditRefreshTransmit_Value=00000000000000F00440\r\n" + line + "\r\n\r\n"));
    }

    // Accepted server keys: one line per protocol, host and port in [KnownServers], kept through
    // the file; the host's letter case does not matter, the protocol and the port do.
    void knownServers()
    {
        Files files;
        const std::string ssh = "SHA256:AdOgplUtGNnf1ofpt4YJCeDBuBLXNmffstxFGTlsY9c";
        const std::string tls = "AB:CD:EF";
        {
            auto store = files.open();
            store->restore(screen());
            QCOMPARE(store->acceptedKey(UploadProtocol::Sftp, "ftp.Example.com", 22), std::string());
            QVERIFY(store->acceptKey(UploadProtocol::Sftp, "ftp.Example.com", 22, ssh));
            QVERIFY(store->acceptKey(UploadProtocol::Ftps, "127.0.0.1", 2121, tls));
            QVERIFY(!store->acceptKey(UploadProtocol::Sftp, "evil.example\r\n[Form1]", 22, ssh));
            QVERIFY(!store->acceptKey(UploadProtocol::Sftp, "a=b", 22, ssh));
            store->save(typed(), screen());
            store->finish(nullptr);
        }
        const QByteArray bytes = readFile(files.settings());
        QVERIFY2(bytes.contains("[KnownServers]\r\nsftp://ftp.example.com:22=" + QByteArray::fromStdString(ssh)
                                + "\r\nftps://127.0.0.1:2121=AB:CD:EF\r\n\r\n"),
                 bytes.constData());
        auto again = files.open();
        QCOMPARE(again->acceptedKey(UploadProtocol::Sftp, "FTP.EXAMPLE.COM", 22), ssh);
        QCOMPARE(again->acceptedKey(UploadProtocol::Ftps, "127.0.0.1", 2121), tls);
        QCOMPARE(again->acceptedKey(UploadProtocol::Ftps, "ftp.example.com", 22), std::string());
        QCOMPARE(again->acceptedKey(UploadProtocol::Sftp, "ftp.example.com", 2222), std::string());
        QCOMPARE(again->acceptedKey(UploadProtocol::Sftp, "a=b", 22), std::string());
    }

    // Section [Friends]: the notices' switch and the stale limit, with their defaults for a key
    // that is missing or cannot be read; the limit is brought into its range.
    void friends_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("notify");
        QTest::addColumn<int>("minutes");
        QTest::newRow("no section") << QByteArray() << true << 10;
        QTest::newRow("turned off, 30 min") << QByteArray("Notify=FALSE\r\nStaleAfterMinutes=30") << false << 30;
        QTest::newRow("unreadable values") << QByteArray("Notify=maybe\r\nStaleAfterMinutes=ten") << true << 10;
        QTest::newRow("below the range") << QByteArray("StaleAfterMinutes=0") << true << 1;
        QTest::newRow("beyond the range") << QByteArray("StaleAfterMinutes=99999") << true << 1440;
    }

    void friends()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, notify);
        QFETCH(int, minutes);
        Files files;
        writeFile(files.settings(), "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n[friends]\r\n" + section + "\r\n");
        auto store = files.open();
        QCOMPARE(store->truth(Notify), notify);
        QCOMPARE(store->number(Settings::StaleAfterMinutes), minutes);
    }

    // Section [SitesListColumns]: the friends list's widths, all three or none, each brought into
    // its range; set, they are written in their own section.
    void sitesListColumns_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QList<int>>("widths"); // empty: none
        QTest::newRow("no section") << QByteArray() << QList<int>{};
        QTest::newRow("three widths") << QByteArray("Site=210\r\nNickname=70\r\nStatus=120") << QList<int>{210, 70, 120};
        QTest::newRow("one missing") << QByteArray("Site=210\r\nStatus=120") << QList<int>{};
        QTest::newRow("one unreadable") << QByteArray("Site=210\r\nNickname=wide\r\nStatus=120") << QList<int>{};
        QTest::newRow("beyond the range") << QByteArray("site=0\r\nnickname=-5\r\nstatus=99999")
                                          << QList<int>{8, 8, 10000};
    }

    void sitesListColumns()
    {
        QFETCH(QByteArray, section);
        QFETCH(QList<int>, widths);
        Files files;
        writeFile(files.settings(), "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n[SitesListColumns]\r\n" + section + "\r\n");
        auto store = files.open();
        const auto read = store->sitesListColumns();
        QCOMPARE(read.has_value(), !widths.isEmpty());
        if (read)
            QCOMPARE((QList<int>{(*read)[0], (*read)[1], (*read)[2]}), widths);
    }

    void sitesListColumnsAreWritten()
    {
        Files files;
        writeFile(files.settings(), "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n");
        {
            auto store = files.open();
            store->set(Settings::SiteColumn, 230);
            store->set(Settings::NicknameColumn, 61);
            store->set(Settings::StatusColumn, 99);
            store->finish(nullptr);
        }
        QVERIFY(readFile(files.settings()).endsWith("[SitesListColumns]\r\nSite=230\r\nNickname=61\r\nStatus=99\r\n\r\n"));
        auto again = files.open();
        QCOMPARE(again->sitesListColumns(), (std::optional<std::array<int, 3>>{{230, 61, 99}}));
    }

    // The switch is written once it differs from what the file means, so a file that never had
    // the section gains none while the box stays ticked.
    void notifyIsWrittenOnlyWhenItMatters()
    {
        Files files;
        writeFile(files.settings(), "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n");
        {
            auto store = files.open();
            store->set(Notify, true);
            store->finish(nullptr);
        }
        QVERIFY(!readFile(files.settings()).contains("Friends"));
        {
            auto store = files.open();
            store->set(Notify, false);
            QVERIFY(!store->truth(Notify));
            store->finish(nullptr);
        }
        QVERIFY(readFile(files.settings()).endsWith("[Friends]\r\nNotify=FALSE\r\n\r\n"));
        {
            auto store = files.open();
            QVERIFY(!store->truth(Notify));
            store->set(Notify, true);
            store->finish(nullptr);
        }
        QVERIFY(readFile(files.settings()).endsWith("[Friends]\r\nNotify=TRUE\r\n\r\n"));
    }

    // Section [Router]: "Open the port on my router", on unless the file says otherwise, and
    // written only once it differs from that: an untouched file stays byte for byte as it was.
    void routerSetting_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("openPort");
        QTest::newRow("no section") << QByteArray() << true;
        QTest::newRow("turned off") << QByteArray("[router]\r\nOpenPort=FALSE\r\n") << false;
        QTest::newRow("turned on") << QByteArray("[Router]\r\nopenport=TRUE\r\n") << true;
        QTest::newRow("unreadable") << QByteArray("[Router]\r\nOpenPort=perhaps\r\n") << true;
    }

    void routerSetting()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, openPort);
        Files files;
        const QByteArray before = "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n" + section + (section.isEmpty() ? "" : "\r\n");
        writeFile(files.settings(), before);
        auto store = files.open();
        QCOMPARE(store->truth(Settings::OpenPort), openPort);
        // Stored as it was read: the file does not change, an unreadable value included.
        store->set(Settings::OpenPort, openPort);
        store->finish(nullptr);
        QCOMPARE(readFile(files.settings()), before);
    }

    void routerSettingIsWrittenOnlyWhenItMatters()
    {
        Files files;
        const QByteArray untouched = "[Form1]\r\nEditNickName_Text=Zed\r\n\r\n";
        writeFile(files.settings(), untouched);
        {
            auto store = files.open();
            store->set(Settings::OpenPort, true);
            store->finish(nullptr);
        }
        QCOMPARE(readFile(files.settings()), untouched);
        {
            auto store = files.open();
            store->set(Settings::OpenPort, false);
            QVERIFY(!store->truth(Settings::OpenPort));
            store->finish(nullptr);
        }
        QVERIFY(readFile(files.settings()).endsWith("[Router]\r\nOpenPort=FALSE\r\n\r\n"));
        {
            auto store = files.open();
            QVERIFY(!store->truth(Settings::OpenPort));
            store->set(Settings::OpenPort, true);
            store->finish(nullptr);
        }
        QVERIFY(readFile(files.settings()).endsWith("[Router]\r\nOpenPort=TRUE\r\n\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
