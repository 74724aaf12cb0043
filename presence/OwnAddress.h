#pragma once
// The user's own address for friends: the web address (http or https) at which friends' programs
// read his presence file. It holds what the user typed, proposes an address from where the file
// is uploaded while nothing is typed (only offered, never taken without his word), says where
// the file goes while Path names no folder, makes the invitation link he hands his friends, and,
// after each upload that went through and again soon after the address is changed, reads the
// file back from that address as a friend's program would and says in one line what a friend
// sees.
//
// No widget: the window hands it the fields and shows what it reports.

#include "platform/HttpClient.h"
#include "platform/UploadProtocol.h"
#include "presence/ReadBack.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <string>

class Network;

class OwnAddress : public QObject
{
    Q_OBJECT

public:
    // How long the address must stay as typed before it is read back (when an upload went
    // through in this run).
    static constexpr int RecheckPauseMs = 1500;
    // The Path field's hint while Path names a folder, or is empty.
    static constexpr const char *PathExample = "ex: rozezizud/";

    explicit OwnAddress(Network &network, QObject *parent = nullptr);

    // What the user typed (UTF-8), as it stands.
    void setText(const std::string &text);
    const std::string &text() const { return Text; }
    // The text as an address to read and share (WebAddress::accepted); empty when it is not one.
    const std::string &address() const { return Address; }
    // Why the text is not an address, in words for the user; empty when it is one or is empty.
    std::string problem() const;

    // Where the presence file goes: the server's host, "Path" and "File Name", by `protocol` to
    // `port`. The remote name is Path immediately followed by File Name, each "\" of it a folder
    // separator on the way to the server (Uploads::serverPath). A proposal follows from them: the
    // upload's own address where the server serves it (WebDAV, Uploads::webAddress), else a
    // guess from the host (AddressGuess).
    void setUpload(const std::string &host, const std::string &path, const std::string &fileName,
                   UploadProtocol protocol = UploadProtocol::Ftp, int port = 21);
    // The file's name on the server, relative to the login folder, as it is sent.
    const std::string &remoteName() const { return RemoteName; }
    // The hint beside Path: while Path is not empty and does not end in a separator, where the file
    // goes ("the file goes to rozezizudZoziRuva.txt; end Path with / for a folder"), else
    // PathExample.
    std::string pathHint() const;
    // Whether pathHint() says where the file goes.
    bool pathNamesNoFolder() const;
    // The address proposed from the upload while nothing is typed; nothing otherwise, or when
    // there is no sound guess.
    std::optional<std::string> proposal() const;
    // The user took the proposal: it becomes the text. False when there was none.
    bool takeProposal();

    // The invitation link for this address and `nickname` (UTF-8); a nickname that cannot stand
    // in a link is left out. Empty while there is no address.
    std::string invitation(const std::string &nickname) const;
    // What "Copy address" puts on the clipboard: the address, then the invitation link, one per
    // line. Empty while there is no address.
    std::string clipboardText(const std::string &nickname) const;

    // An upload of `record` (the presence file's bytes) went through: read it back with `limits`,
    // now and whenever the address changes from here on (RecheckPauseMs after the last change).
    void uploaded(const std::string &record, const HttpLimits &limits);
    // What a friend would see after the last upload that went through, for the line under the
    // status: the check's outcome once it has come; why nothing was read when the text is not an
    // address; empty before the first upload, while nothing is typed, and while a changed
    // address waits to be read.
    const std::string &line() const { return Line; }
    // A read is under way or waits for the address to stay as typed.
    bool checking() const { return Checker.running() || Pause.isActive(); }

signals:
    // The text, the address or the proposal changed.
    void changed();
    // The line changed.
    void lineChanged();

private:
    void setLine(const std::string &line);
    // Reads the last upload back from the address as it stands.
    void readBack();

    ReadBack Checker;
    QTimer Pause;
    HttpLimits Limits;
    std::string Text;
    std::string Address;
    std::string Host;
    std::string Path;
    std::string RemoteName;
    UploadProtocol Protocol = UploadProtocol::Ftp;
    int Port = 21;
    std::string Line;
};
