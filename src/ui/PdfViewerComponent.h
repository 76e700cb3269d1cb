#pragma once
#include <QString>

class QWidget;

namespace Model {
class PdfViewer;
}

namespace Ui {

// The viewer component is loaded once, from the program's own folder (an installed
// program's from its private library folder), before the main window is created, and
// stays loaded until the process ends.
struct PdfViewerLoadResult {
    bool loaded = false;
    QString libraryPath;  // the file looked for
    QString error;        // the loader's reason when it failed
};

PdfViewerLoadResult LoadPdfViewerComponent(const QString& folder);
bool PdfViewerComponentLoaded();
// A new viewer as a child of `parent`; null when the component is not loaded.
Model::PdfViewer* CreatePdfViewer(QWidget* parent);

}  // namespace Ui
