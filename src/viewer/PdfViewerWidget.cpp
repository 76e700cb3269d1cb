#include "viewer/PdfViewerWidget.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <memory>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/SettingsFile.h"
#include "viewer/PageView.h"
#include "viewer/RememberedPlace.h"
#include "viewer/TextSearch.h"
#include "viewer/ThumbnailModel.h"

namespace Viewer {
namespace {

QString MissingMessage(const QString& name) { return QStringLiteral("找不到文件“%1”。").arg(name); }
QString DamagedMessage(const QString& name) {
    return QStringLiteral("无法打开“%1”：文件不完整、已损坏或不是 PDF 文件。").arg(name);
}
QString NoPasswordMessage(const QString& name) {
    return QStringLiteral("“%1”有密码保护，没有输入密码，未能打开。").arg(name);
}
QString WrongPasswordMessage(const QString& name) { return QStringLiteral("“%1”的密码不正确，未能打开。").arg(name); }

}  // namespace

PdfViewerWidget::~PdfViewerWidget() {
    SaveCurrentPlace();
    search_->Stop();
    thumbnailModel_->SetPageCount(0);
}

void PdfViewerWidget::SetWorkFolder(const Text& folder) {
    workFolder_ = folder;
    const QString dir = QString::fromStdString(Platform::TextToUtf8(folder));
    settingsFile_ = dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(Platform::kSettingsFileName));
    passwordRefused_.clear();
}

void PdfViewerWidget::SetPasswordPrompt(PasswordPrompt prompt) { passwordPrompt_ = std::move(prompt); }

std::int32_t PdfViewerWidget::OpenDocument(const Text& path) {
    // The file is found by the bytes the file system knows it by; its name is shown as
    // the program's text.
    const std::string disk = Platform::DiskPath(path);
    const QByteArray diskKey = QByteArray::fromStdString(disk);
    const QByteArray ownName = diskKey.mid(diskKey.lastIndexOf('/') + 1);
    const QString name = Platform::ToQString(path.substr(path.rfind('/') + 1));
    SaveCurrentPlace();
    // A name that is not UTF-8 cannot be named to the PDF engine, which opens files by
    // UTF-8 names; it is reached through a descriptor instead. That path names the file
    // only while the descriptor stays open (a closed one goes to the next file opened), so
    // the document holds it as long as it may load the file.
    std::shared_ptr<const Platform::ReachableFile> held;
    QString fileName;
    if (Platform::IsValidUtf8(disk)) {
        fileName = QString::fromStdString(disk);
    } else {
        held = std::make_shared<const Platform::ReachableFile>(path);
        fileName = Platform::ToQString(held->Path());
    }
    // A file whose password was refused is not loaded again while the caller retries.
    if (const auto refused = passwordRefused_.constFind(diskKey);
        refused != passwordRefused_.constEnd() && QFileInfo(fileName).isFile())
        return Refuse(*refused);

    Detach();
    std::optional<OpenResult> opened = Load(fileName, std::nullopt, held);
    std::optional<std::string> password;
    if (opened && opened->outcome == OpenOutcome::PasswordNeeded) {
        password = AskPassword(path, name);
        if (password) opened = Load(fileName, QString::fromStdString(*password), held);
    }
    if (!opened) return -1;  // another open took its place, or the viewer went
    switch (opened->outcome) {
    case OpenOutcome::Opened: break;
    case OpenOutcome::Superseded: return -1;
    // A path that names no PDF at all (a category chosen in the local tree) only clears.
    case OpenOutcome::NotFound:
        return Refuse(name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? MissingMessage(name) : QString());
    case OpenOutcome::NotPdf:
    case OpenOutcome::Damaged: return Refuse(DamagedMessage(name));
    case OpenOutcome::PasswordNeeded:
    case OpenOutcome::WrongPassword: {
        const QString message = password ? WrongPasswordMessage(name) : NoPasswordMessage(name);
        passwordRefused_.insert(diskKey, message);
        return Refuse(message);
    }
    }
    fileSize_ = QFileInfo(fileName).size();
    ownName_ = ownName;
    Show(fileName, *opened);
    return opened->pages;
}

std::optional<OpenResult> PdfViewerWidget::Load(const QString& fileName, std::optional<QString> password,
                                                std::shared_ptr<const void> keepOpen) {
    // The caller wants the answer now; the window keeps painting and taking queued calls
    // while the document's thread loads, but takes no input meanwhile.
    QPointer<PdfViewerWidget> self(this);
    QEventLoop wait;
    std::optional<OpenResult> answer;
    connect(this, &QObject::destroyed, &wait, &QEventLoop::quit);
    document_->Open(fileName, std::move(password), std::move(keepOpen), this, [&answer, &wait](const OpenResult& result) {
        answer = result;
        wait.quit();
    });
    if (!answer) wait.exec(QEventLoop::ExcludeUserInputEvents);
    if (!self || !answer || answer->outcome == OpenOutcome::Superseded) return std::nullopt;
    return answer;
}

std::optional<std::string> PdfViewerWidget::AskPassword(const Text& path, const QString& name) {
    if (passwordPrompt_) return passwordPrompt_(path);
    bool ok = false;
    const QString typed =
        QInputDialog::getText(this, QStringLiteral("需要密码"), QStringLiteral("“%1”有密码保护，请输入密码：").arg(name),
                              QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return typed.toStdString();
}

void PdfViewerWidget::Detach() {
    search_->Start(0, QString());
    currentHit_ = -1;
    jumpToFirstHit_ = false;
    fileName_.clear();
    ownName_.clear();
    placeSaver_.stop();
    view_->ShowPages(0, QSizeF());
    outlineModel_->clear();
    outlineRead_ = false;
    thumbnailModel_->SetPageCount(0);
}

void PdfViewerWidget::Show(const QString& fileName, const OpenResult& opened) {
    fileName_ = fileName;
    view_->SetPlaceholder(QString());
    view_->ShowPages(opened.pages, opened.firstPage);
    // Reading a long outline takes seconds (over 1 s for a 930-page manual), so it is read
    // only when the side panel is first shown for the document.
    thumbnailModel_->SetPageCount(opened.pages);
    RestorePlace();
    UpdateToolBar();
    UpdateFindCount();
}

std::int32_t PdfViewerWidget::Refuse(const QString& message) {
    Detach();
    document_->Close();
    view_->SetPlaceholder(message);
    UpdateToolBar();
    UpdateFindCount();
    return -1;
}

void PdfViewerWidget::SaveCurrentPlace() {
    placeSaver_.stop();
    if (!Shown()) return;
    Place place;
    place.page = CurrentPage();
    if (!view_->FitsWidth()) place.zoom = view_->Zoom();
    place.rotation = view_->Rotation();
    WritePlace(settingsFile_, ownName_, fileSize_, place);
}

void PdfViewerWidget::RestorePlace() {
    const std::optional<Place> place = ReadPlace(settingsFile_, ownName_, fileSize_);
    if (!place || place->page >= PageCount()) {
        view_->FitWidth();
        view_->GoToPage(0);
    } else {
        view_->SetRotation(place->rotation);
        if (place->zoom)
            view_->SetZoom(*place->zoom);
        else
            view_->FitWidth();
        view_->GoToPage(place->page);
    }
    // Restoring is no change worth writing back.
    placeSaver_.stop();
}

void PdfViewerWidget::FinishOpenFirst() { UpdateToolBar(); }

void PdfViewerWidget::FinishOpenSecond() { UpdateFindCount(); }

int PdfViewerWidget::PageCount() const { return view_->PageCount(); }
int PdfViewerWidget::CurrentPage() const { return view_->CurrentPage(); }
void PdfViewerWidget::GoToPage(int page) { view_->GoToPage(page); }
double PdfViewerWidget::ZoomFactor() const { return view_->Zoom(); }
bool PdfViewerWidget::FitsWidth() const { return view_->FitsWidth(); }
void PdfViewerWidget::ZoomBy(double factor) {
    if (PageCount() > 0) view_->SetZoom(view_->Zoom() * factor);
}
void PdfViewerWidget::FitWidth() {
    if (PageCount() > 0) view_->FitWidth();
}
int PdfViewerWidget::Rotation() const { return view_->Rotation(); }
void PdfViewerWidget::Rotate(int degrees) {
    if (PageCount() > 0) view_->SetRotation(view_->Rotation() + degrees);
}
int PdfViewerWidget::HitCount() const { return static_cast<int>(search_->Hits().size()); }
bool PdfViewerWidget::Searching() const { return search_->Running(); }
int PdfViewerWidget::PagesMeasured() const { return view_->PagesMeasured(); }
QString PdfViewerWidget::Message() const { return view_->Placeholder(); }
int PdfViewerWidget::Renewals() const { return document_->Renewals(); }

void PdfViewerWidget::StartSearch(const QString& text) {
    searchDelay_.stop();
    currentHit_ = -1;
    search_->Start(Shown() ? document_->PageCount() : 0, text);
    jumpToFirstHit_ = !text.isEmpty();
    jumpFromPage_ = 0;
    view_->ClearHits();
    if (!text.isEmpty() && Shown()) {
        TextSearch* search = search_;
        view_->SetHitSource([search](int page) { return search->RectsOnPage(page); });
    }
    UpdateFindCount();
}

void PdfViewerWidget::ShowPageWithFind(std::int32_t page, const Text& text) {
    if (!Shown()) return;
    GoToPage(page);
    const QString find = Platform::ToQString(text);
    {
        const QSignalBlocker blocker(find_);
        find_->setText(find);
    }
    StartSearch(find);
    jumpFromPage_ = page;
}

void PdfViewerWidget::FindNext(int step) {
    if (!Shown()) return;
    const QString text = find_->text();
    if (text != search_->Text()) {
        StartSearch(text);
        return;
    }
    const int count = HitCount();
    if (count == 0) return;
    ShowHit(currentHit_ < 0 ? (step > 0 ? 0 : count - 1) : ((currentHit_ + step) % count + count) % count);
}

void PdfViewerWidget::ShowHit(int index) {
    currentHit_ = index;
    const TextSearch::Hit& hit = search_->Hits()[static_cast<std::size_t>(index)];
    view_->ShowHit(hit.page, hit.rects);
    if (!hit.placed) search_->Place(hit.page);
    UpdateFindCount();
}

void PdfViewerWidget::FoundHits(int first) {
    view_->HitsChanged();
    if (jumpToFirstHit_) {
        const std::vector<TextSearch::Hit>& hits = search_->Hits();
        for (std::size_t i = static_cast<std::size_t>(first); i < hits.size(); ++i) {
            if (hits[i].page < jumpFromPage_) continue;
            jumpToFirstHit_ = false;
            ShowHit(static_cast<int>(i));
            break;
        }
    }
    UpdateFindCount();
}

void PdfViewerWidget::HitPlaced(int page) {
    view_->HitsChanged();
    // A page's hits are placed once, so the current hit on it was shown before its place
    // was known: mark it and bring it into view now.
    if (currentHit_ >= 0 && currentHit_ < HitCount()) {
        const TextSearch::Hit& hit = search_->Hits()[static_cast<std::size_t>(currentHit_)];
        if (hit.page == page) view_->ShowHit(hit.page, hit.rects);
    }
}

void PdfViewerWidget::UpdateFindCount() {
    const bool searched = Shown() && !search_->Text().isEmpty();
    findPrevious_->setEnabled(searched && HitCount() > 0);
    findNext_->setEnabled(searched && HitCount() > 0);
    find_->setEnabled(Shown());
    if (!searched)
        findCount_->clear();
    else if (HitCount() > 0)
        findCount_->setText(QStringLiteral("第 %1 / %2 处").arg(currentHit_ + 1).arg(HitCount()));
    else
        findCount_->setText(search_->Running() ? QStringLiteral("正在查找…") : QStringLiteral("未找到"));
}

void PdfViewerWidget::ReadOutline() {
    if (outlineRead_ || !Shown()) return;
    outlineRead_ = true;
    sidePanel_->setCurrentWidget(outlineReading_);
    // The window goes on answering and shows the outline, or the page pictures when there
    // is none, once it has come; the document drops it when another file is opened first.
    document_->ReadOutline(this, [this](const std::vector<OutlineEntry>& entries) {
        if (Shown()) ShowOutline(entries);
    });
}

bool PdfViewerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == find_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            FindNext(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            find_->clear();
            StartSearch(QString());
            view_->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace Viewer
