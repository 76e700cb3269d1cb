#pragma once
#include <cstdint>

#include "platform/Text.h"

class QWidget;

namespace Model {

// The PDF viewer control. The program places it and calls these four operations, in
// this order for each open: SetWorkFolder, OpenDocument (repeated by some callers until
// it succeeds), FinishOpenFirst, FinishOpenSecond. The implementation lives in the
// viewer component (libtavrin-pdfviewer.so), loaded at run time.
class PdfViewer {
public:
    virtual ~PdfViewer() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetWorkFolder(const Text& folder) = 0;
    // -1 when the file cannot be opened: missing, not a PDF, or still incomplete.
    virtual std::int32_t OpenDocument(const Text& path) = 0;
    virtual void FinishOpenFirst() = 0;
    virtual void FinishOpenSecond() = 0;
};

// The component's file name and its one export: creates a viewer as a child of
// `parent`; the widget (and with it the viewer) is destroyed with its parent.
inline constexpr const char kPdfViewerLibraryName[] = "libtavrin-pdfviewer.so";
inline constexpr const char kPdfViewerFactoryName[] = "TavrinCreatePdfViewer";
using PdfViewerFactory = PdfViewer* (*)(QWidget* parent);

}  // namespace Model
