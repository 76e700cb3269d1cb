/*
 * Start-up helpers that need no window: clearing half-written files left by a run that died,
 * choosing an installed CJK font, routing program messages to standard error and to a modal box,
 * and wording the error shown when the viewer component cannot load. The functions share no state
 * and can be called in any order.
 */
#include "app/ProgramSetup.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <set>
#include <string_view>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueChanges.h"
#include "catalogue/CatalogueRefresh.h"
#include "download/HttpDownloader.h"
#include "library/LibraryTexts.h"
#include "library/LocalFolder.h"
#include "platform/FileSystem.h"
#include "platform/SettingsFile.h"
#include "retrieval/AtlasDownloads.h"
#include "retrieval/AtlasRecords.h"
#include "update/UpdateCheck.h"

#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "ui/PdfViewerComponent.h"

namespace App {

void RemoveLeftTemporaries(const Text& runDirectory) {
    // Each own path is cut to its name by dropping this prefix's length; with runDirectory "/d"
    // the prefix is "/d/", and "/d/x" becomes "x".
    const Text folder = runDirectory + "/";
    const Text ownPaths[] = {
        Library::LibraryFilePath(runDirectory),
        folder + Library::kLibraryBackupFileName,
        folder + Library::kUnsavedMarkerFileName,
        Catalogue::CataloguePath(runDirectory),
        Catalogue::PreviousCataloguePath(runDirectory),
        folder + Platform::kSettingsFileName,
        folder + Retrieval::kAtlasRecordsFileName,
        folder + Retrieval::kQueueRecordFileName,
        // The two downloads into the data folder keep a record of their part beside it.
        Download::HttpDownloader::PartInfoPath(Catalogue::RefreshDownloadPath(runDirectory)),
        Download::HttpDownloader::PartInfoPath(Update::UncheckedArchivePath(runDirectory)),
    };
    // The transparent comparator lets contains take the string_view the predicate receives without
    // building a std::string.
    std::set<std::string, std::less<>> ownNames;
    for (const Text& path : ownPaths) ownNames.insert(path.substr(folder.size()));
    Platform::RemoveLeftTemporaries(runDirectory, [&](std::string_view name) { return ownNames.contains(name); });
    // Atlases are never written through a temporary, only their part records are.
    const std::string_view partRecord = Download::HttpDownloader::kPartInfoSuffix;
    // A name counts as one of ours only if it ends in the part-info suffix and has something
    // before it; a name that is just the suffix is rejected by the size test.
    Platform::RemoveLeftTemporaries(Catalogue::DownloadFolder(runDirectory), [partRecord](std::string_view name) {
        return name.ends_with(partRecord) && name.size() > partRecord.size();
    });
}

void UseChineseFont() {
    static const char* const kFamilies[] = {
        "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
        "WenQuanYi Zen Hei", "Droid Sans Fallback", "AR PL UMing CN",
    };
    const QStringList installed = QFontDatabase::families();
    // The first family in list order that is installed wins, matched without regard to case; when
    // none is installed, the application font is left as it was.
    for (const char* family : kFamilies) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(12);
            QApplication::setFont(font);
            return;
        }
    }
}

void InstallMessageBox() {
    Platform::SetMessageHandler([](const Text& message) {
        const QString title = Platform::ToQString(Platform::kMessageBoxTitle);
        // Windows line breaks become single newlines, so the text reads the same on the terminal
        // and in the box.
        const QString text = Platform::ToQString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Every message reaches standard error and is flushed before any box, so automated runs
        // and runs without a QApplication still record it.
        std::fprintf(stderr, "%s %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
        if (qEnvironmentVariableIsSet(kNoMessageBoxesVariable) || !qApp) return;
        auto show = [&title, &text] {
            QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
            box.setWindowModality(Qt::ApplicationModal);
            box.exec();
        };
        // On the application thread the box is shown directly, because a blocking queued call to
        // its own thread would deadlock. From another thread the caller waits until the box
        // closes, which keeps the captured title and text alive while show uses them.
        if (QThread::currentThread() == qApp->thread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
    });
}

Text MissingViewerMessage(const Ui::PdfViewerLoadResult& result) {
    QString message = QStringLiteral("无法加载PDF浏览器组件，程序不能启动：\n%1").arg(result.libraryPath);
    // The loader's error text is added on its own line in parentheses only when there is one.
    if (!result.error.isEmpty()) message += QStringLiteral("\n（%1）").arg(result.error);
    return Platform::FromQString(message);
}

}  // namespace App
