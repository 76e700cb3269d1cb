#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
    // -1 when the file cannot be opened: missing, not a PDF, damaged, still incomplete, or
    // locked by a password that was not given. The viewer then shows no document but a
    // line that names the file and says why. An empty path only clears the viewer.
    virtual std::int32_t OpenDocument(const Text& path) = 0;
    virtual void FinishOpenFirst() = 0;
    virtual void FinishOpenSecond() = 0;

    // Asked once per open for the password of a file that needs one (its path as program
    // text); the password is UTF-8, absent when the user gives none. Without a prompt of
    // its own the viewer asks in a dialog.
    using PasswordPrompt = std::function<std::optional<std::string>(const Text& path)>;
    virtual void SetPasswordPrompt(PasswordPrompt prompt) { (void)prompt; }

    // After an open: shows page `page` (0-based) with `text` marked by the viewer's find,
    // which takes the text into its field; its current hit is the first on that page (or
    // the next page that has one). Nothing when no document is shown.
    virtual void ShowPageWithFind(std::int32_t page, const Text& text) {
        (void)page;
        (void)text;
    }
};

// The component's file name and its one export: creates a viewer as a child of
// `parent`; the widget (and with it the viewer) is destroyed with its parent.
inline constexpr const char kPdfViewerLibraryName[] = "libtavrin-pdfviewer.so";
inline constexpr const char kPdfViewerFactoryName[] = "TavrinCreatePdfViewer";
using PdfViewerFactory = PdfViewer* (*)(QWidget* parent);

}  // namespace Model
