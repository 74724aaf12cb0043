#pragma once
// The About window: what the program is, who made it, its version, a user guide, four web links
// and the check for another version.

#include "platform/WindowReports.h"

#include <QDialog>

#include <memory>

class Network;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TLinkLabel;
class TUpdater;

// Web pages the window opens in the user's browser.
inline constexpr const char *MakerSiteUrl = "http://www.zelkora.example.com/";
inline constexpr const char *ProductFamilyUrl = "http://www.zelkora.example.com/Brasko";
inline constexpr const char *RozezizudHomeUrl = "http://www.rozezizud.example.org/rozezizud/";
inline constexpr const char *DonationUrl =
    "https://www.payments.example.net/cgi-bin/webscr?cmd=_xclick"
    "&business=donate%40zelkora%2eexample%2ecom&item_name=Zelkora&no_shipping=0&no_note=1"
    "&tax=0&currency_code=EUR&lc=GB&bn=EX%2dDonateButton&charset=UTF%2d8";

class TFormAbout : public QDialog
{
    Q_OBJECT

public:
    // `versionHost`: the maker's web server holding the version page, "host" or "host:port".
    // The version check fetches through `net`.
    TFormAbout(Network &net, const QString &versionHost, QWidget *parent = nullptr);
    ~TFormAbout() override;

    QString versionHost() const { return VersionHost; }

    // --- Controls ------------------------------------------------------------------------------
    QLabel *Image1;
    QLabel *Label2;
    QLabel *Label8;
    TLinkLabel *LabelMadeByZelkora;
    QLabel *Label1;
    QLabel *Label3;
    QLabel *LabelVersion;
    QPlainTextEdit *Memo1;
    QPushButton *Button1;
    QPushButton *ButtonCheckVersion;
    QLabel *Label4;
    TLinkLabel *Label5;
    TLinkLabel *ImageDonate;

    // --- Handlers ------------------------------------------------------------------------------
    void FormCreate();
    void LabelMadeByZelkoraClick();
    void Button1Click();
    void Label5Click();
    void ImageDonateClick();
    void ButtonCheckVersionClick();

    // Closing the window drops a check under way: its result is never shown.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void bindHandlers();

    Network &Net;
    QString VersionHost;
    // What the version check tells, shown over this window from the loop of the exec() that
    // shows it, one box at a time.
    WindowReports Reports{*this, WindowReports::Loop::Exec};
    // The check under way, if any, and how many have begun (each check's boxes are its own).
    std::unique_ptr<TUpdater> Updater;
    int Checks = 0;
};
