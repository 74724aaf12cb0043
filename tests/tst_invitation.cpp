// The invitation link: good links read into an address and a name, hostile ones refused with a
// reason, and every link the program makes read back as made.

#include "presence/Invitation.h"

#include <QTest>

using Invitation::Link;

namespace {

// The percent-encoded form of Plain. The two must be changed together, since rows put Address into
// a link and expect Plain back.
const QByteArray Address = "http%3A%2F%2Fwww.example.net%2Frozezizud%2FZoziRuva.txt";
const std::string Plain = "http://www.example.net/rozezizud/ZoziRuva.txt";

} // namespace

class TestInvitation : public QObject
{
    Q_OBJECT

private slots:
    void goodLinks_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("name");
        const QByteArray plain = QByteArray::fromStdString(Plain);
        QTest::newRow("as made") << "dorvane:add?url=" + Address + "&name=Bob" << plain << QByteArray("Bob");
        // Case is ignored for the scheme and the action; the address and the name keep theirs.
        QTest::newRow("scheme and action in capitals") << "DORVANE:Add?url=" + Address + "&name=Bob" << plain << QByteArray("Bob");
        QTest::newRow("written with //") << "dorvane://add?url=" + Address << plain << QByteArray();
        QTest::newRow("no name") << "dorvane:add?url=" + Address << plain << QByteArray();
        // A name left empty and a name left out read the same, as an empty string. The pairs may
        // also come in either order.
        QTest::newRow("empty name") << "dorvane:add?name=&url=" + Address << plain << QByteArray();
        QTest::newRow("name before the address") << "dorvane:add?name=Bob&url=" + Address << plain << QByteArray("Bob");
        QTest::newRow("UTF-8 name") << "dorvane:add?url=" + Address + "&name=Zo%C3%AB%20%E5%BC%B5" << plain
                                    << QByteArray("Zo\xc3\xab \xe5\xbc\xb5");
        // Only percent escapes are decoded. Turning + into a blank, as web forms do, would change
        // names that contain a plus.
        QTest::newRow("a plus is a plus") << "dorvane:add?url=" + Address + "&name=A+B" << plain << QByteArray("A+B");
        QTest::newRow("address not encoded") << QByteArray("dorvane:add?url=http://www.example.net/x.txt")
                                             << QByteArray("http://www.example.net/x.txt") << QByteArray();
        QTest::newRow("https with a port") << QByteArray("dorvane:add?url=https%3A%2F%2Fexample.net%3A8443%2Fp.txt")
                                           << QByteArray("https://example.net:8443/p.txt") << QByteArray();
        // The link is split at & and = before its escapes are decoded. Decoding first would turn
        // %26f%3D1 into a separate pair and cut the address off after u=bob.
        QTest::newRow("address with a query") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2Fp.php%3Fu%3Dbob%26f%3D1")
                                              << QByteArray("http://example.net/p.php?u=bob&f=1") << QByteArray();
        // The address comes back normalised, not merely copied: its scheme is put in lower case,
        // and in the row below an empty path becomes "/".
        QTest::newRow("scheme of the address in capitals") << QByteArray("dorvane:add?url=HTTP%3A%2F%2Fexample.net%2Fp.txt")
                                                          << QByteArray("http://example.net/p.txt") << QByteArray();
        QTest::newRow("no path: /") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net") << QByteArray("http://example.net/")
                                    << QByteArray();
        QTest::newRow("unknown keys and empty pairs ignored")
            << "dorvane:add?&via=mail&&url=" + Address + "&name=Bob&" << plain << QByteArray("Bob");
        QTest::newRow("lower-case escapes") << QByteArray("dorvane:add?url=http%3a%2f%2fexample.net%2fp.txt&name=%c3%a9")
                                            << QByteArray("http://example.net/p.txt") << QByteArray("\xc3\xa9");
        // Exactly at the limit and still accepted; the row with 65 among the hostile links is the
        // other side of it.
        QTest::newRow("64 characters of name") << "dorvane:add?url=" + Address + "&name=" + QByteArray(64, 'n') << plain
                                               << QByteArray(64, 'n');
        QTest::newRow("IPv6 host") << QByteArray("dorvane:add?url=http%3A%2F%2F%5B2001%3Adb8%3A%3A1%5D%2Fp.txt")
                                   << QByteArray("http://[2001:db8::1]/p.txt") << QByteArray();
    }

    void goodLinks()
    {
        QFETCH(QByteArray, link);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, name);
        QVERIFY(Invitation::isLink(link.toStdString()));
        const Invitation::Reading reading = Invitation::read(link.toStdString());
        // On failure this prints the reason for the refusal. It also returns from the slot, so the
        // link is not read below when there is none.
        QVERIFY2(reading.link, reading.refusal.c_str());
        QCOMPARE(QByteArray::fromStdString(reading.link->url), url);
        QCOMPARE(QByteArray::fromStdString(reading.link->name), name);
        // A reading carries either a link or a refusal, not both.
        QVERIFY(reading.refusal.empty());
    }

    void hostileLinks_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QString>("refusal");
        // One refusal covers whatever is wrong with the decoded address: its scheme, user part,
        // host, port or characters.
        const QString notWeb = QStringLiteral("its address is not an http:// or https:// address");
        // This one concerns the link as received, before decoding. An encoded blank or line break
        // gets past it and has to be caught later, in the address or the name.
        const QString control = QStringLiteral("it holds a blank, a control character or a character that is not encoded");
        QTest::newRow("ftp address") << QByteArray("dorvane:add?url=ftp%3A%2F%2Fexample.net%2Fx.txt") << notWeb;
        QTest::newRow("local file") << QByteArray("dorvane:add?url=file%3A%2F%2F%2Fetc%2Fpasswd") << notWeb;
        QTest::newRow("script") << QByteArray("dorvane:add?url=javascript%3Aalert(1)") << notWeb;
        QTest::newRow("another program's link") << QByteArray("dorvane:add?url=dorvane%3Aadd%3Furl%3Dx") << notWeb;
        QTest::newRow("user and password") << QByteArray("dorvane:add?url=http%3A%2F%2Fu%3Ap%40example.net%2Fx.txt") << notWeb;
        // The link itself is plain printable ASCII here. The line break exists only after
        // decoding, so the address must be checked in its decoded form.
        QTest::newRow("line break in the address") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2Fa%0D%0Ab") << notWeb;
        QTest::newRow("NUL in the address") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2Fa%00b") << notWeb;
        QTest::newRow("blank in the address") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2Fa%20b") << notWeb;
        // A leading blank is refused, not trimmed away.
        QTest::newRow("blank before the address") << QByteArray("dorvane:add?url=%20http%3A%2F%2Fexample.net%2F") << notWeb;
        QTest::newRow("fragment in the address") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2Fa%23b") << notWeb;
        QTest::newRow("ambiguous number host") << QByteArray("dorvane:add?url=http%3A%2F%2F127.1%2Fa") << notWeb;
        QTest::newRow("brackets without IPv6") << QByteArray("dorvane:add?url=http%3A%2F%2F%5Bzz%5D%2Fa") << notWeb;
        QTest::newRow("port beyond 65535") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%3A70000%2Fa") << notWeb;
        QTest::newRow("non-ASCII in the address") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2F%C3%A9") << notWeb;
        QTest::newRow("raw blank") << QByteArray("dorvane:add?url=" + Address + "&name=Bob Smith") << control;
        QTest::newRow("raw line break") << QByteArray("dorvane:add?url=" + Address + "\n&name=Bob") << control;
        // The NUL is added as an array of size one, because a string literal would end at it.
        QTest::newRow("raw NUL") << QByteArray("dorvane:add?url=" + Address + QByteArray(1, '\0')) << control;
        QTest::newRow("raw non-ASCII") << QByteArray("dorvane:add?url=" + Address + "&name=Zo\xc3\xab") << control;
        QTest::newRow("raw DEL") << QByteArray("dorvane:add?url=" + Address + "&name=\x7f") << control;
        // The filler sits under a key that is otherwise ignored, which leaves the length as the
        // one thing to refuse.
        QTest::newRow("longer than 4096") << "dorvane:add?url=" + Address + "&x=" + QByteArray(4096, 'a')
                                          << QStringLiteral("it is longer than 4096 characters");
        QTest::newRow("address longer than 1024")
            << "dorvane:add?url=http%3A%2F%2Fexample.net%2F" + QByteArray(1024 - 18, 'a')
            << QStringLiteral("its address is longer than 1024 characters");
        QTest::newRow("line break in the name") << "dorvane:add?url=" + Address + "&name=Bob%0AAlice"
                                                << QStringLiteral("its name holds a control character");
        // %C2%9B is valid UTF-8 for U+009B, which some terminals obey as the start of a control
        // sequence. A check for bytes below 20 hex would miss it.
        QTest::newRow("C1 control in the name") << "dorvane:add?url=" + Address + "&name=%C2%9B31m"
                                                << QStringLiteral("its name holds a control character");
        // %E2%80%AE is U+202E, which makes the text after it run right to left, so that "boB" is
        // displayed as "Bob". The isolate mark in the next row, U+2066, is refused with the same
        // words.
        QTest::newRow("text turned round by the name") << "dorvane:add?url=" + Address + "&name=%E2%80%AEboB"
                                                       << QStringLiteral("its name holds a control character");
        QTest::newRow("isolate mark in the name") << "dorvane:add?url=" + Address + "&name=%E2%81%A6x"
                                                  << QStringLiteral("its name holds a control character");
        QTest::newRow("name not UTF-8") << "dorvane:add?url=" + Address + "&name=%FF"
                                        << QStringLiteral("its name is not UTF-8 text");
        // C0 AF spells "/" in two bytes where one is enough. UTF-8 forbids such forms, and a
        // lenient decoder would let one character have several spellings.
        QTest::newRow("overlong UTF-8 slash") << "dorvane:add?url=" + Address + "&name=%C0%AF"
                                              << QStringLiteral("its name is not UTF-8 text");
        // ED A0 80 would be U+D800, half of a UTF-16 pair and no character by itself.
        QTest::newRow("UTF-8 surrogate") << "dorvane:add?url=" + Address + "&name=%ED%A0%80"
                                         << QStringLiteral("its name is not UTF-8 text");
        // The first two bytes of a three-byte character, so the decoder must not read past the end
        // of the name.
        QTest::newRow("cut UTF-8") << "dorvane:add?url=" + Address + "&name=%E5%BC"
                                   << QStringLiteral("its name is not UTF-8 text");
        QTest::newRow("name of 65 characters") << "dorvane:add?url=" + Address + "&name=" + QByteArray(65, 'n')
                                               << QStringLiteral("its name is longer than 64 characters");
        // A repeated key refuses the whole link. Taking the first or the last would let two
        // readers of one link see different addresses.
        QTest::newRow("two addresses") << "dorvane:add?url=" + Address + "&url=http%3A%2F%2Fevil.example%2F"
                                       << QStringLiteral("it gives its url twice");
        QTest::newRow("two names") << "dorvane:add?url=" + Address + "&name=a&name=b" << QStringLiteral("it gives its name twice");
        QTest::newRow("no address") << QByteArray("dorvane:add?name=Bob") << QStringLiteral("it names no address");
        QTest::newRow("empty address") << QByteArray("dorvane:add?url=&name=Bob") << QStringLiteral("it names no address");
        // A missing query, a missing url and an empty url all end in the same refusal.
        QTest::newRow("no query") << QByteArray("dorvane:add") << QStringLiteral("it names no address");
        QTest::newRow("bad escape") << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2F%G1")
                                    << QStringLiteral("its url holds a % that is not followed by two hexadecimal digits");
        // The text ends one digit into the escape, so the length has to be checked before both
        // digits are read. The refusal names the key concerned.
        QTest::newRow("escape cut short") << "dorvane:add?url=" + Address + "&name=Bob%4"
                                          << QStringLiteral("its name holds a % that is not followed by two hexadecimal digits");
        QTest::newRow("another action") << "dorvane:remove?url=" + Address << QStringLiteral("it asks for something other than adding a friend");
        // The action is compared as a whole word, not as a beginning.
        QTest::newRow("action with more") << "dorvane:addx?url=" + Address << QStringLiteral("it asks for something other than adding a friend");
        // Only a raw # is a fragment. Encoded as %23 it may stand in a name, as the rows of
        // made_data show.
        QTest::newRow("fragment") << "dorvane:add?url=" + Address + "#x" << QStringLiteral("it holds a fragment (#)");
        QTest::newRow("not a link") << QByteArray("http://www.example.net/x.txt") << QStringLiteral("it does not begin with dorvane:");
        QTest::newRow("scheme cut short") << QByteArray("dorvane") << QStringLiteral("it does not begin with dorvane:");
    }

    void hostileLinks()
    {
        QFETCH(QByteArray, link);
        QFETCH(QString, refusal);
        // The explicit size takes the row with the raw NUL to the reader whole.
        const Invitation::Reading reading = Invitation::read(std::string(link.constData(), static_cast<size_t>(link.size())));
        // If a link is accepted after all, its address is shown. The condition keeps the message
        // from reaching into an empty optional.
        QVERIFY2(!reading.link, reading.link ? reading.link->url.c_str() : "");
        // The wording is compared exactly, so a changed refusal text needs the rows above changed
        // with it.
        QCOMPARE(QString::fromStdString(reading.refusal), refusal);
    }

    // A row number, an option or an address is not a link; any text that begins with the scheme
    // is, also when it is no good one.
    void whatIsALink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("link");
        QTest::newRow("row") << QStringLiteral("0") << false;
        QTest::newRow("hex row") << QStringLiteral("$1f") << false;
        // The scheme counts only at the very beginning of the text, not somewhere inside it.
        QTest::newRow("address") << QStringLiteral("http://example.net/dorvane:add") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("link") << QStringLiteral("dorvane:add?url=x") << true;
        QTest::newRow("capitals") << QStringLiteral("Dorvane:anything") << true;
        QTest::newRow("scheme alone") << QStringLiteral("dorvane:") << true;
    }

    void whatIsALink()
    {
        QFETCH(QString, text);
        QFETCH(bool, link);
        QCOMPARE(Invitation::isLink(text.toStdString()), link);
    }

    // The link made for an address and a nickname, byte for byte, and read back as made.
    void made_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("link");
        QTest::newRow("plain") << QByteArray::fromStdString(Plain) << QByteArray("Bob")
                               << "dorvane:add?url=" + Address + "&name=Bob";
        // With an empty name the whole &name= pair is left out, not written empty.
        QTest::newRow("no name") << QByteArray::fromStdString(Plain) << QByteArray() << "dorvane:add?url=" + Address;
        // The characters that would end or split the pair are escaped, and so is the plus,
        // although this reader would take it as it is. A blank becomes %20.
        QTest::newRow("characters of the link's own in the name")
            << QByteArray("https://example.net/a.txt") << QByteArray("A&B=C+D #1 %")
            << QByteArray("dorvane:add?url=https%3A%2F%2Fexample.net%2Fa.txt&name=A%26B%3DC%2BD%20%231%20%25");
        QTest::newRow("query in the address") << QByteArray("http://example.net/p.php?u=bob&f=1") << QByteArray("\xc3\xa9")
                                              << QByteArray("dorvane:add?url=http%3A%2F%2Fexample.net%2Fp.php%3Fu%3Dbob%26f%3D1&name=%C3%A9");
    }

    void made()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, link);
        const std::string made = Invitation::make(url.toStdString(), name.toStdString());
        QCOMPARE(QByteArray::fromStdString(made), link);
        const Invitation::Reading reading = Invitation::read(made);
        QVERIFY(reading.link);
        // The extra parentheses keep the comma inside the braces from being taken as a separator
        // of macro arguments.
        QCOMPARE(*reading.link, (Link{url.toStdString(), name.toStdString()}));
    }

    // The longest address with the longest name in the widest characters still makes a link
    // within the limit; anything refused makes none.
    void limits()
    {
        const std::string url = "https://example.net/" + std::string(Invitation::LongestAddress - 20, '%');
        QCOMPARE(url.size(), Invitation::LongestAddress);
        std::string name;
        // The limit on the name counts characters, not bytes: this one is four times as many bytes
        // long and must still be accepted.
        for (size_t i = 0; i < Invitation::LongestName; ++i)
            name += "\xf0\x9f\x98\x80"; // four bytes each
        const std::string link = Invitation::make(url, name);
        QVERIFY(!link.empty());
        QVERIFY(link.size() <= Invitation::LongestLink);
        // QCOMPARE wants the same type on both sides, hence the explicit optional. An empty
        // reading then shows up as a mismatch.
        QCOMPARE(Invitation::read(link).link, (std::optional<Link>(Link{url, name})));

        // Refusal by make is an empty string. The first two calls go one character past a limit
        // that was just accepted; the others break a rule that read enforces too, so no link is
        // made that could not be read back.
        QVERIFY(Invitation::make(url + "a", "Bob").empty());
        QVERIFY(Invitation::make(url, name + "x").empty());
        QVERIFY(Invitation::make("ftp://example.net/a", "Bob").empty());
        QVERIFY(Invitation::make(Plain, "Bob\nAlice").empty());
        QVERIFY(Invitation::make("", "Bob").empty());
    }
};

// Unlike the other two test programs, this one runs with an application object.
QTEST_MAIN(TestInvitation)
#include "tst_invitation.moc"
