#include "about/UnitAbout.h"

#include "about/LinkLabel.h"
#include "about/Updater.h"
#include "platform/DesignFont.h"
#include "platform/ErrorReport.h"
#include "platform/Shell.h"
#include "platform/Text8.h"

#include "Version.h"

#include <algorithm>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <memory>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function stays at file scope, outside
// the unnamed namespace below.
static void initAboutResources()
{
    // The pictures live in this static library's resources; make sure the linker keeps them.
    Q_INIT_RESOURCE(about);
}

namespace {

const QString AuthorName = QStringLiteral("Ilvo Dranek");
// Display text only. The click handlers open the URL constants in the header, so a changed site
// address has to be changed in both places.
const QString MakerSite = QStringLiteral("www.zelkora.example.com");
const QString ContactMail = QStringLiteral("dorvane@zelkora.example.com");
const QString RozezizudMaker = QStringLiteral("Vessa Labs");
const QString FreeHost = QStringLiteral("www.freehost.example.net");

// The four paragraphs of the description, separated by a lone carriage return each.
QString description()
{
    // Neighbouring literals fuse into one paragraph; only the QLatin1Char('\r') terms start a new
    // one. A literal that is continued on the next line must therefore carry its own space at the
    // break.
    return QStringLiteral(
               "Dorvane is an IP publisher for Rozezizud, a freeware voice over IP phone: Dorvane "
               "publishes your IP address so that another person who uses Dorvane (and Rozezizud) "
               "can call you with one click. Personally I recommend Rozezizud over the big "
               "commercial voice program: its sound is clearer and it keeps your computer light.")
        + QLatin1Char('\r') + QStringLiteral("Dorvane can be used as a General Ip publisher too.")
        + QLatin1Char('\r') + QStringLiteral("The official site is : ") + MakerSite + QStringLiteral(" .")
        + QLatin1Char('\r') + QStringLiteral("For any suggestions please mail me at ") + ContactMail
        + QStringLiteral(" .");
}

QStringList userGuide()
{
    // Each entry becomes one line of Memo1, where buildControls() joins them with '\n', and an
    // empty QString() gives a blank line. Commas separate entries, while pieces joined with + stay
    // on one line. A sentence spread over two entries keeps its break there, whatever the width of
    // the box.
    return {
        QStringLiteral("Requirements : "),
        QStringLiteral("1. Dorvane needs Rozezizud (") + QLatin1String(RozezizudHomeUrl)
            + QStringLiteral(") which is freeware."),
        QStringLiteral("2. A web server that offers ftp; a free web host will do. I have used Freehost (")
            + FreeHost + QStringLiteral(") for years without problems. I "),
        QStringLiteral("highly reccomend to not use your official web site with Dorvane because does heavy use of ftp."),
        QString(),
        QStringLiteral("Functionality : "),
        QStringLiteral("Dorvane does two things in parallel."),
        QStringLiteral("a) Publish your ip in your web host via ftp"),
        QStringLiteral("b) Scan your user (site) list for the other Dorvane users and let you know their ip addresses."),
        QStringLiteral("Doing this you can see which friend is online and which is offline and if it is "),
        QStringLiteral("ONLINE you can call him by pressing the call button. "),
        QStringLiteral("If you want to go offline you just have to press the OFFLINE button . "),
        QString(),
        QStringLiteral("Set Up : "),
        QStringLiteral("1. Install RozeZizud"),
        QStringLiteral("2. Get a free hosting plan (for example at ") + FreeHost
            + QStringLiteral(") and write down your ftp access data"),
        QStringLiteral("3. Log in to your web host with a ftp client and create an empty folder like rozezizud."),
        QStringLiteral("3. Unzip Dorvane"),
        QStringLiteral("4. Configure Dorvane (ftp host , user name , password , port , path , filename , auto-online , nickname and rozezizud "),
        QStringLiteral("port)"),
        QStringLiteral("At path you must add a backslash. Example : rozezizud\\ "),
        QStringLiteral("5. Set the rozezizud path (where is located rozezizud164.exe)"),
        QStringLiteral("6. Now close the Dorvane, by doing this you save all the data"),
        QStringLiteral("7. Re open Dorvane"),
        QString(),
        QStringLiteral("You are done ! Your Dorvane data is located at : "),
        QStringLiteral("http://www.yourhost.example.com/PATH/FILE_NAME.TXT for example : "),
        QStringLiteral("http://yourname.freehost.example.net/rozezizud/ZoziRuva.txt"),
        QString(),
        QStringLiteral("All your rozezizud friends now have to do the same. You just have to add their feeds in your Dorvane list, "),
        QStringLiteral("this can be done by clicking on add site (user) button and add your friend's url."),
    };
}

template <typename Widget>
Widget *place(Widget *widget, const char *name, int left, int top, int width, int height)
{
    // The widget comes back with its own type, so a control can be created, placed and stored in
    // its typed member in one expression. The position is relative to the parent.
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A label that grows to its text, like a label sized by its caption: the given width is the
// least it takes.
QLabel *autoLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                  int width, int height, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // The bold font has to be set before this, because sizeHint() measures the text in the label's
    // current font. With a least width of 95, a text that needs 110 gets 110 and one that needs 80
    // gets 95.
    place(label, name, left, top, std::max(width, label->sizeHint().width()), height);
    return label;
}

} // namespace

// Net is kept as a reference, so the network object must outlive the dialog. VersionHost is a
// copy.
TFormAbout::TFormAbout(Network &net, const QString &versionHost, QWidget *parent)
    : QDialog(parent), Net(net), VersionHost(versionHost)
{
    setObjectName(QStringLiteral("FormAbout"));
    buildControls();
    bindHandlers();
    FormCreate();
}

// Defined here and not in the header, because the unique_ptr to TUpdater needs the complete type
// to delete it and the header only declares that class.
TFormAbout::~TFormAbout() = default;

void TFormAbout::buildControls()
{
    setWindowTitle(QStringLiteral("About"));
    // A fixed single border with system menu, minimize and close, but no maximize.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The controls below have fixed pixel positions made for this size. Memo1 starts at 136 and is
    // 257 high, so it ends at 393, seven pixels above the buttons at 400; ImageDonate ends at 431
    // + 33 = 464. Moving one control does not move the others.
    setFixedSize(632, 469);
    QPalette face = palette();
    // Gives the window the colour of a button face. The changed role takes effect through
    // setAutoFillBackground() below.
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    // Set before any child is created: the children inherit this font, and the sizeHint() calls
    // below measure with it.
    setFont(designFont());

    Image1 = place(new QLabel(this), "Image1", 8, 4, 81, 81);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setScaledContents(false);
    Image1->setAccessibleName(QStringLiteral("Dorvane picture: a red and white umbrella"));

    Label2 = autoLabel(this, "Label2", AuthorName, 24, 88, 55, 13);
    Label8 = autoLabel(this, "Label8", QStringLiteral("Made by :"), 8, 102, 47, 13);

    LabelMadeByZelkora = new TLinkLabel(this);
    LabelMadeByZelkora->setText(QStringLiteral("Zelkora"));
    {
        // The bold, underlined font is applied before place() so that the measured width covers
        // the whole text. TLinkLabel accepts a release only inside its rectangle, so a label that
        // is too narrow would also lose part of its click area.
        QFont link = LabelMadeByZelkora->font();
        link.setBold(true);
        link.setUnderline(true);
        LabelMadeByZelkora->setFont(link);
        QPalette blue = LabelMadeByZelkora->palette();
        // Without a colour group, setColor() changes the active, inactive and disabled colours
        // alike, so the link stays blue when the window loses the focus.
        blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
        LabelMadeByZelkora->setPalette(blue);
    }
    place(LabelMadeByZelkora, "LabelMadeByZelkora", 56, 102,
          std::max(46, LabelMadeByZelkora->sizeHint().width()), 13);
    LabelMadeByZelkora->setAccessibleDescription(QStringLiteral("Opens the maker's web site"));

    // The caption is a placeholder that FormCreate() replaces with description(). The label has a
    // fixed size, so a longer description has to fit into 497 by 89 pixels with word wrap.
    Label1 = place(new QLabel(QStringLiteral("Label1"), this), "Label1", 104, 8, 497, 89);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Laid out as a document, so each carriage return starts a new paragraph.
    Label1->setTextFormat(Qt::PlainText);
    // Lets the user select and copy the addresses in the text. It is also what makes QLabel lay
    // out plain text as a document, on which the paragraph breaks depend.
    Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Label3 = autoLabel(this, "Label3", QStringLiteral("Current version :"), 224, 112, 95, 13, true);
    // Shows the same constant that ButtonCheckVersionClick() hands to the checker, so the user
    // sees the very text the version page is compared with.
    LabelVersion = autoLabel(this, "LabelVersion", QString::fromLatin1(DorvaneVersion), 320, 112, 19, 13, true);

    Memo1 = place(new QPlainTextEdit(this), "Memo1", 8, 136, 617, 257);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control, in keeping with the tab order set at the end of this
    // method.
    Memo1->setTabChangesFocus(true);
    Memo1->setPlainText(userGuide().join(QLatin1Char('\n')));
    Memo1->setAccessibleName(QStringLiteral("User guide"));
    {
        // The selection stays as visible when the guide loses the focus.
        QPalette keep = Memo1->palette();
        keep.setColor(QPalette::Inactive, QPalette::Highlight, keep.color(QPalette::Active, QPalette::Highlight));
        keep.setColor(QPalette::Inactive, QPalette::HighlightedText,
                      keep.color(QPalette::Active, QPalette::HighlightedText));
        Memo1->setPalette(keep);
    }

    // The caption only names the address; Button1Click() opens ProductFamilyUrl. The two have to
    // be kept in step by hand.
    Button1 = place(new QPushButton(QStringLiteral("Visit the official site ") + MakerSite
                                        + QStringLiteral("/Brasko"), this),
                    "Button1", 8, 400, 289, 25);
    Button1->setCursor(Qt::PointingHandCursor);
    {
        QPalette black = Button1->palette();
        // Holds the caption black whatever text colour the desktop palette gives to buttons.
        black.setColor(QPalette::ButtonText, Qt::black);
        Button1->setPalette(black);
    }

    // Right edge at 424 + 201 = 625, in line with Memo1 (8 + 617) and ImageDonate (560 + 65).
    ButtonCheckVersion = place(new QPushButton(QStringLiteral("Check Version"), this),
                               "ButtonCheckVersion", 424, 400, 201, 25);
    ButtonCheckVersion->setCursor(Qt::PointingHandCursor);

    Label4 = autoLabel(this, "Label4", QStringLiteral("Special Thanks to :"), 8, 436, 92, 13);

    Label5 = new TLinkLabel(this);
    // The address shown is the constant that Label5Click() opens, so these two cannot drift apart.
    Label5->setText(RozezizudMaker + QLatin1Char(' ') + QLatin1String(RozezizudHomeUrl));
    {
        QFont bold = Label5->font();
        bold.setBold(true);
        Label5->setFont(bold);
    }
    place(Label5, "Label5", 8, 450, std::max(211, Label5->sizeHint().width()), 13);
    Label5->setAccessibleDescription(QStringLiteral("Opens Rozezizud's home page"));

    ImageDonate = place(new TLinkLabel(this), "ImageDonate", 560, 431, 65, 33);
    ImageDonate->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // This label holds a picture and no text, so without this name a screen reader would have
    // nothing to announce.
    ImageDonate->setAccessibleName(QStringLiteral("Donate"));
    ImageDonate->setAccessibleDescription(QStringLiteral("Opens a donation page"));
    ImageDonate->setToolTip(QStringLiteral("Donate"));

    // The buttons and the guide first, then the links.
    setTabOrder(Button1, ButtonCheckVersion);
    // setTabOrder() places its second widget right after its first, so the calls form a chain:
    // each one starts with the widget that ended the call before. A new control has to be linked
    // in at its place in the chain.
    setTabOrder(ButtonCheckVersion, Memo1);
    setTabOrder(Memo1, LabelMadeByZelkora);
    setTabOrder(LabelMadeByZelkora, Label5);
    setTabOrder(Label5, ImageDonate);
    Button1->setFocus();
}

void TFormAbout::bindHandlers()
{
    // For the link labels, clicked covers the mouse, the keyboard and the screen reader alike, so
    // one connection per label is enough.
    ErrorReport::bind(LabelMadeByZelkora, &TLinkLabel::clicked, this, &TFormAbout::LabelMadeByZelkoraClick);
    ErrorReport::bind(Button1, &QPushButton::clicked, this, &TFormAbout::Button1Click);
    ErrorReport::bind(Label5, &TLinkLabel::clicked, this, &TFormAbout::Label5Click);
    ErrorReport::bind(ImageDonate, &TLinkLabel::clicked, this, &TFormAbout::ImageDonateClick);
    ErrorReport::bind(ButtonCheckVersion, &QPushButton::clicked, this, &TFormAbout::ButtonCheckVersionClick);
}

void TFormAbout::FormCreate()
{
    initAboutResources();
    Image1->setPixmap(QPixmap(QStringLiteral(":/about/brellum.png")));
    ImageDonate->setPixmap(QPixmap(QStringLiteral(":/about/donate.png")));
    Label1->setText(description());
    // The 89 pixels hold the description in the font the window was drawn for; in a taller one
    // the label grows down towards the version line, so that its last line is not cut.
    const int room = Label3->y() - Label1->y() - 2;
    Label1->resize(Label1->width(), std::clamp(Label1->heightForWidth(Label1->width()), 89, room));
}

void TFormAbout::LabelMadeByZelkoraClick()
{
    Shell::openUrl(QLatin1String(MakerSiteUrl));
}

void TFormAbout::Button1Click()
{
    Shell::openUrl(QLatin1String(ProductFamilyUrl));
}

void TFormAbout::Label5Click()
{
    Shell::openUrl(QLatin1String(RozezizudHomeUrl));
}

void TFormAbout::ImageDonateClick()
{
    Shell::openUrl(QLatin1String(DonationUrl));
}

void TFormAbout::ButtonCheckVersionClick()
{
    // A click that arrives while a check is under way is refused by NewUpdater and leaves the
    // running check alone.
    // What it finds is shown from the event loop, never inside the page's result.
    std::unique_ptr<TUpdater> updater = NewUpdater(Net, this, [this](ReportQueue::Show show) {
        Reports.add(QStringLiteral("version check"), QString::number(++Checks), std::move(show));
    });
    if (!updater)
        return;
    Updater = std::move(updater);
    Updater->CheckVersion(DorvaneVersion, toText8(VersionHost), VersionPagePath, SoftwarePageUrl,
                          [this]() { Updater.reset(); });
}

// Accepting, rejecting and closing the visible dialog all end here. Closing may merely hide the
// window, so waiting for the destructor could leave a check running and its checker counted, which
// would block the next one.
void TFormAbout::done(int result)
{
    Updater.reset();
    QDialog::done(result);
}

void TFormAbout::showEvent(QShowEvent *event)
{
    // Centred on the desktop, whatever window it was opened from.
    if (QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        // The whole frame is centred, title bar included as far as it is known. On an available
        // area of 1920 by 1080 at the origin, a frame of 632 by 469 gets its top left corner at
        // 644, 305. With no screen at all the position is left alone.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
