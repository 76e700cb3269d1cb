#include "viewer/PdfViewerWidget.h"

// The component's only export; the program finds it by name after loading the library.
extern "C" __attribute__((visibility("default"))) Model::PdfViewer* TavrinCreatePdfViewer(QWidget* parent) {
    return new Viewer::PdfViewerWidget(parent);
}
