#pragma once
// One running copy per installation. The first start of an installation holds a lock beside its
// settings file and listens on a local socket named after that file; a later start of the same
// installation finds the lock held, asks the running copy to come to the front, and ends without
// touching any file. A lock left by a copy that crashed is taken over.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `settingsPath`: the settings file this start uses; its full path is the key.
    explicit SingleInstance(const QString &settingsPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Whether this start is the installation's one running copy.
    bool primary() const { return Primary; }
    // For a start that is not the primary: asks the running copy to come to the front, trying
    // for up to `waitMs` (a copy that is just starting may not listen yet). Returns whether it
    // answered.
    bool activateRunning(int waitMs = 5000) const;

    // The lock file and the socket of a settings file.
    static QString lockPath(const QString &settingsPath);
    static QString serverName(const QString &settingsPath);

signals:
    // Another start of this installation asks this copy to come to the front.
    void activationRequested();

private:
    void answer();

    QString Key;
    std::unique_ptr<QLockFile> Lock;
    QLocalServer *Server = nullptr;
    bool Primary = false;
};
