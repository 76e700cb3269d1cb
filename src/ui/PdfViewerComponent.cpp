#include "ui/PdfViewerComponent.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "model/PdfViewer.h"
#include "platform/RunDirectory.h"

namespace Ui {
namespace {

Model::PdfViewerFactory gFactory = nullptr;

}  // namespace

// Held for the whole run, so the library object stays reachable rather than lost once
// loading is done (outside the unnamed namespace: a store the compiler may not drop).
QLibrary* gPdfViewerLibrary = nullptr;

PdfViewerLoadResult LoadPdfViewerComponent(const QString& folder) {
    PdfViewerLoadResult result;
    const QString name = QString::fromLatin1(Model::kPdfViewerLibraryName);
    result.libraryPath = QDir(folder).filePath(name);
    if (gFactory) {
        result.loaded = true;
        return result;
    }
    if (!QFileInfo::exists(result.libraryPath)) {
        // An installed program keeps the component in its private library folder.
        const QString installed = QDir::cleanPath(
            QDir(folder).filePath(QString::fromLatin1(Platform::kInstalledLibraryFolder) + QLatin1Char('/') + name));
        if (!QFileInfo::exists(installed)) {
            result.error = QStringLiteral("file not found, nor %1").arg(installed);
            return result;
        }
        result.libraryPath = installed;
    }
    // Never unloaded: the viewers' code must stay mapped as long as any viewer lives.
    auto* library = new QLibrary(result.libraryPath);
    if (!library->load()) {
        result.error = library->errorString();
        delete library;
        return result;
    }
    auto factory = reinterpret_cast<Model::PdfViewerFactory>(library->resolve(Model::kPdfViewerFactoryName));
    if (!factory) {
        result.error = library->errorString();
        return result;
    }
    gFactory = factory;
    gPdfViewerLibrary = library;
    result.loaded = true;
    return result;
}

bool PdfViewerComponentLoaded() { return gFactory != nullptr; }

Model::PdfViewer* CreatePdfViewer(QWidget* parent) { return gFactory ? gFactory(parent) : nullptr; }

}  // namespace Ui
