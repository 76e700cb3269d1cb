#pragma once
#include <QObject>
#include <QString>
#include <memory>

class QLockFile;
class QLocalServer;
class QWidget;

namespace App {

// One program per data folder: two copies would write the same files (Data.ini, the
// downloads, the settings) over each other. The first start claims the folder with a lock
// file in it and listens under a name derived from the folder; a later start finds the
// lock held, asks the first to bring its window to the front and ends. The lock of a
// process that has gone (a crash) names a process that no longer runs and is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `dataFolder` is a file-system path (the run directory).
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Whether this process keeps the data folder: the program goes on only then.
    bool IsFirst() const { return first_; }
    // For a later start: asks the first to show its window, waiting a little for a first
    // that is still starting up. True when it answered.
    bool AskFirstToShow() const;

    // The lock file in the data folder and the name the first start listens under: a
    // socket in $XDG_RUNTIME_DIR, else in a folder of the user's own (mode 0700); empty
    // when no such folder can be had.
    static QString LockFilePath(const QString& dataFolder);
    static QString ServerName(const QString& dataFolder);

signals:
    // A later start asked for the window.
    void ShowRequested();

private:
    void Listen();

    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    bool first_ = false;
};

// Restores a minimised window, raises it and gives it the focus.
void BringToFront(QWidget* window);

}  // namespace App
