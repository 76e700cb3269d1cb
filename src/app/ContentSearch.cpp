/*
 * Puts a second search mode over the tree pane, searching inside the atlases instead of their
 * names. The constructor builds a field beside the tree's field, a panel with a status line, a
 * result list and a scanned-pages note, and the Ctrl+Shift+F shortcut, and it creates the content
 * index. Enter and Leave swap which widgets are visible. Query hands each edit to the index, and
 * TakeAnswer appends the answers it sends back. ShowStatus builds both lines from the index status
 * and the shared query state: shownQuery_, queryDone_, hitCount_ and the last failure. OpenRow
 * switches to the hit's mode and opens its file at the hit page.
 */
#include "app/ContentSearch.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/MainWindow.h"
#include "index/ContentIndex.h"
#include "index/FolderScan.h"
#include "model/PdfViewer.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/RunDirectory.h"
#include "ui/EdgeAnchors.h"
#include "ui/TreeView.h"

namespace App {
namespace {

// Holds the row as rich text for HitDelegate to draw; the item's display text stays plain.
constexpr int kHtmlRole = Qt::UserRole + 1;
// Holds the hit's path as "folder/name" bytes, which OpenRow splits on the first slash.
constexpr int kPathRole = Qt::UserRole + 2;
// Holds the page counted from 0, as the viewer takes it.
constexpr int kPageRole = Qt::UserRole + 3;
constexpr int kMarkedRole = Qt::UserRole + 4;
// Holds the size measured by HitDelegate::sizeHint, reused while the width stays the same.
constexpr int kSizeRole = Qt::UserRole + 5;

constexpr char kFieldName[] = "内容搜索框";
constexpr char kFieldTitle[] = "搜索图集内容（编号或文字）";
constexpr char kListName[] = "内容搜索结果";
// The field lies where the tree search's field and count lie.
constexpr QRect kFieldPlace(8, 14, 232, 28);
// Delay between asks for the shown query while the index grows, so many status changes make at
// most one new query per interval.
constexpr int kRequeryMs = 500;

QString RowText(const Index::ContentHit& hit) {
    // hit.page counts from 0 and the row counts from 1, so page 0 reads 第 1 页.
    return QStringLiteral("%1 第 %2 页：%3").arg(hit.atlasName).arg(hit.page + 1).arg(hit.snippet);
}
QString RowHtml(const Index::ContentHit& hit) {
    // Only the atlas name is escaped, because snippetHtml is already markup carrying the bold
    // hits.
    return QStringLiteral("%1 第 %2 页：%3").arg(hit.atlasName.toHtmlEscaped()).arg(hit.page + 1).arg(hit.snippetHtml);
}

// Draws a row's text with its hits in bold; the row's plain text stays what screen
// readers and the tests read.
class HitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text cleared, the style draws only the background, selection and focus, and the
        // document below draws the text.
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QTextDocument doc;
        doc.setDefaultFont(opt.font);
        doc.setDocumentMargin(2);
        doc.setTextWidth(opt.rect.width());
        doc.setHtml(index.data(kHtmlRole).toString());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = opt.palette;
        if (opt.state & QStyle::State_Selected)
            context.palette.setColor(QPalette::Text, opt.palette.color(QPalette::HighlightedText));
        painter->save();
        // The document draws from (0,0), so the painter is moved to the row's corner and clipped
        // to the row so long text cannot spill into the next row.
        painter->translate(opt.rect.topLeft());
        painter->setClipRect(opt.rect.translated(-opt.rect.topLeft()));
        doc.documentLayout()->draw(painter, context);
        painter->restore();
    }
    // Laying out rich text is the dear part of a row: its height is kept per row and width.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Before the view has given the row a width, 220 is assumed so a height can still be
        // measured.
        const int width = option.rect.width() > 0 ? option.rect.width() : 220;
        const QSize kept = index.data(kSizeRole).toSize();
        // The cached size is used only at the same width, so a list that has been resized measures
        // its rows again.
        if (kept.isValid() && kept.width() == width) return kept;
        QTextDocument doc;
        doc.setDefaultFont(option.font);
        doc.setDocumentMargin(2);
        doc.setTextWidth(width);
        doc.setHtml(index.data(kHtmlRole).toString());
        const QSize size(width, static_cast<int>(doc.size().height()));
        // The model is const here, so the cast is needed to store the measured size in the row for
        // the next call.
        const_cast<QAbstractItemModel*>(index.model())->setData(index, size, kSizeRole);
        return size;
    }
};

// The helper beside the program; a test binary finds it in the build's bin folder.
QString IndexerProgram() {
    // Tries the program beside the application first, then TAVRIN_BIN_DIR; when that variable is
    // empty, the beside path is returned even though it is not executable.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tavrin-indexer"));
    if (QFileInfo(beside).isExecutable()) return beside;
    const QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
    return bin.isEmpty() ? beside : QDir(bin).filePath(QStringLiteral("tavrin-indexer"));
}

}  // namespace

ContentSearch::ContentSearch(MainWindow& window, QLineEdit& treeField, QWidget& treeCount, QWidget& treePane)
    : QObject(&window), window_(window), treeField_(treeField), treeCount_(treeCount) {
    // The field shares the tree field's parent so that kFieldPlace covers the tree field; it stays
    // hidden until Enter.
    QWidget* client = treeField.parentWidget();
    field_ = new QLineEdit(client);
    field_->setObjectName(QString::fromUtf8(kFieldName));
    field_->setAccessibleName(QString::fromUtf8(kFieldTitle));
    field_->setPlaceholderText(QString::fromUtf8(kFieldTitle));
    field_->setClearButtonEnabled(true);
    field_->setGeometry(kFieldPlace);
    field_->hide();
    // The filter handles Down, Esc and Enter in the field (see eventFilter).
    field_->installEventFilter(this);
    QAction* back = field_->addAction(client->style()->standardIcon(QStyle::SP_ArrowBack), QLineEdit::LeadingPosition);
    back->setText(QStringLiteral("返回图集列表"));
    back->setToolTip(QStringLiteral("返回图集列表 (Esc)"));
    connect(back, &QAction::triggered, this, &ContentSearch::Leave);
    // The button that enters the mode sits inside the tree's own field, so it is visible while the
    // mode is off.
    QAction* enter =
        treeField.addAction(client->style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::TrailingPosition);
    enter->setText(QStringLiteral("在图集内容中搜索"));
    enter->setToolTip(QStringLiteral("在图集内容中搜索 (Ctrl+Shift+F)"));
    connect(enter, &QAction::triggered, this, &ContentSearch::Enter);

    // The panel starts at the pane's full size so that, once shown and raised, it covers the
    // trees.
    panel_ = new QWidget(&treePane);
    panel_->setObjectName(QStringLiteral("内容搜索"));
    panel_->setGeometry(0, 0, treePane.width(), treePane.height());
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    status_ = new QLabel(panel_);
    status_->setObjectName(QStringLiteral("内容索引状态"));
    status_->setWordWrap(true);
    list_ = new QListView(panel_);
    list_->setObjectName(QString::fromUtf8(kListName));
    list_->setAccessibleName(QString::fromUtf8(kFieldTitle));
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(true);
    list_->setUniformItemSizes(false);
    // Rows are measured a batch at a time between events, never all 200 in one go.
    list_->setLayoutMode(QListView::Batched);
    // Each batch lays out 20 rows before the view returns to the event loop.
    list_->setBatchSize(20);
    list_->setItemDelegate(new HitDelegate(list_));
    list_->installEventFilter(this);
    results_ = new QStandardItemModel(this);
    list_->setModel(results_);
    scanned_ = new QLabel(panel_);
    scanned_->setObjectName(QStringLiteral("内容搜索扫描页"));
    scanned_->setWordWrap(true);
    scanned_->hide();
    layout->addWidget(status_);
    layout->addWidget(list_, 1);
    layout->addWidget(scanned_);
    panel_->hide();
    auto* anchors = new Ui::EdgeAnchors(treePane);
    anchors->Anchor(panel_);

    // Every edit starts a new query, including one that empties the field.
    connect(field_, &QLineEdit::textChanged, this, &ContentSearch::Query);
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) { OpenRow(index.row()); });

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), &window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &ContentSearch::Enter);

    const Text runDirectory = Platform::RunDirectory();
    index_ = new Index::ContentIndex(Platform::DiskPath(runDirectory), IndexerProgram(), this);
    // A new query is asked only while the mode is on and the field holds text, only when the index
    // has read more since that query, and only when no ask is already pending, which bounds it to
    // one per kRequeryMs.
    connect(index_, &Index::ContentIndex::StatusChanged, this, [this] {
        ShowStatus();
        if (active_ && !field_->text().trimmed().isEmpty() && index_->CurrentStatus().done != doneAtQuery_ &&
            !requery_.isActive())
            requery_.start();
    });
    requery_.setSingleShot(true);
    requery_.setInterval(kRequeryMs);
    connect(&requery_, &QTimer::timeout, this, [this] {
        // The timer can fire after Leave; the query is then dropped.
        if (active_) Query(field_->text());
    });
    connect(index_, &Index::ContentIndex::Answered, this, &ContentSearch::TakeAnswer);
    // A failure is only recorded here; ShowStatus reports it once its query is the one shown and
    // has finished.
    connect(index_, &Index::ContentIndex::SearchFailed, this, [this](int query, const QString& reason) {
        failedQuery_ = query;
        failure_ = reason;
    });
    ShowStatus();
}

ContentSearch::~ContentSearch() = default;

void ContentSearch::StartIndex() { index_->Start(); }

void ContentSearch::Enter() {
    // A second Enter only refocuses the field and selects its text, so the shortcut also works as
    // "go to the field".
    if (!active_) {
        active_ = true;
        treeField_.hide();
        treeCount_.hide();
        field_->show();
        panel_->show();
        panel_->raise();
        KeepTreesCovered();
    }
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}

void ContentSearch::Leave() {
    if (!active_) return;
    active_ = false;
    // Any running search is cancelled; the list keeps its rows for the next Enter.
    index_->CancelSearch();
    field_->hide();
    panel_->hide();
    treeField_.show();
    treeCount_.show();
    // The tree of the mode shown comes back.
    const bool local = window_.Button1()->isHidden();
    (local ? window_.TreeBox2() : window_.TreeBox1())->show();
    treeField_.setFocus(Qt::ShortcutFocusReason);
}

void ContentSearch::KeepTreesCovered() {
    if (!active_) return;
    window_.TreeBox1()->hide();
    window_.TreeBox2()->hide();
}

void ContentSearch::Query(const QString& text) {
    // Records the index's progress at this query so StatusChanged can tell whether more files have
    // been read since.
    doneAtQuery_ = index_->CurrentStatus().done;
    index_->Search(text);
    // Until the first answer arrives, no count line is shown, so the old count never stands for
    // the new text.
    queryDone_ = false;
    ShowStatus();
}

void ContentSearch::TakeAnswer(int query, const std::vector<Index::ContentHit>& hits, bool finished) {
    // An answer for another query starts the list over; later answers of the same query append to
    // it.
    if (query != shownQuery_) {
        // The first answer of a newer query replaces the list at once, so typing on
        // never shows a mixture.
        shownQuery_ = query;
        results_->clear();
        hitCount_ = 0;
    }
    // Added in one go: the list lays itself out once per answer, not once per row.
    QList<QStandardItem*> rows;
    rows.reserve(static_cast<qsizetype>(hits.size()));
    for (const Index::ContentHit& hit : hits) {
        auto* item = new QStandardItem(RowText(hit));
        item->setData(RowHtml(hit), kHtmlRole);
        item->setData(hit.path, kPathRole);
        item->setData(hit.page, kPageRole);
        item->setData(hit.marked, kMarkedRole);
        item->setToolTip(RowText(hit));
        rows << item;
    }
    if (!rows.isEmpty()) results_->invisibleRootItem()->appendRows(rows);
    // hitCount_ adds up over all answers of one query.
    hitCount_ += static_cast<int>(rows.size());
    if (finished) queryDone_ = true;
    ShowStatus();
}

void ContentSearch::ShowStatus() {
    const Index::ContentIndex::Status& s = index_->CurrentStatus();
    QString line;
    // A result line is shown only for a finished query with non-blank text.
    const bool queryShown = !field_->text().trimmed().isEmpty() && queryDone_;
    // A failure says so even while the index is being built: "未找到" would be a lie.
    if (queryShown && failedQuery_ == shownQuery_ && failedQuery_ != 0)
        line = QStringLiteral("搜索失败：") + failure_;
    else if (s.indexing)
        line = QStringLiteral("正在建立内容索引：已完成 %1 / %2 本").arg(s.done).arg(s.files);
    else if (queryShown)
        line = hitCount_ == 0                    ? QStringLiteral("未找到")
               : hitCount_ >= Index::kMaxHits ? QStringLiteral("共 %1 页（只列出前 %1 页）").arg(hitCount_)
                                                : QStringLiteral("共 %1 页").arg(hitCount_);
    status_->setText(line);
    status_->setAccessibleName(line);
    // An empty line hides the label, so the list moves up into its place.
    status_->setVisible(!line.isEmpty());
    const QString note =
        s.scannedAtlases > 0 ? QStringLiteral("%1 本图集含扫描页，无法检索其文字").arg(s.scannedAtlases) : QString();
    scanned_->setText(note);
    scanned_->setAccessibleName(note);
    scanned_->setVisible(!note.isEmpty());
}

void ContentSearch::OpenRow(int row) {
    const QStandardItem* item = results_->item(row);
    if (!item) return;
    const QByteArray path = item->data(kPathRole).toByteArray();
    const int page = item->data(kPageRole).toInt();
    const Text marked = Platform::FromQString(item->data(kMarkedRole).toString());
    // For "X/a.pdf", folder is "X" and name is "a.pdf"; with no slash, indexOf gives -1, so both
    // folder and name take the whole path.
    const qsizetype slash = path.indexOf('/');
    const QByteArray folder = path.left(slash);
    const Text name = Platform::NameFromDisk(path.mid(slash + 1).toStdString());
    const bool online = folder == Index::kOnlineFolder;
    const bool localShown = window_.Button1()->isHidden();
    // Switches modes so the tree and viewer match the folder the hit came from.
    if (online && localShown) window_.SwitchToOnlineMode();
    if (!online && !localShown) window_.SwitchToLocalMode();
    const Text runDirectory = Platform::RunDirectory();
    const Text folderPath = runDirectory + "/" + Platform::Utf8ToTextLossless(folder.toStdString());
    Text file = folderPath + "/" + name;
    // Entering local mode marks new files "[√]" on disk: the hit's file has that name now.
    const Text checked = "[\xA1\xCC]";
    // Only for local hits whose file is missing and whose name does not already start with the
    // mark.
    if (!online && !Platform::FileExists(file) && name.rfind(checked, 0) != 0) file = folderPath + "/" + checked + name;
    Model::PdfViewer& viewer = online ? window_.PdfViewer1() : window_.PdfViewer2();
    viewer.SetWorkFolder(runDirectory);
    const std::int32_t opened = viewer.OpenDocument(file);
    viewer.FinishOpenFirst();
    viewer.FinishOpenSecond();
    if (opened >= 0)
        viewer.ShowPageWithFind(page, marked);
    else
        index_->FileChanged(QString());  // a file that would not open may have gone or changed
}

bool ContentSearch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only unmodified keys are handled; combinations pass on to the field and the list.
    if (watched == field_ && key->modifiers() == Qt::NoModifier) {
        // Down moves into the list and makes the first row current when there is no current row.
        if (key->key() == Qt::Key_Down && results_->rowCount() > 0) {
            list_->setFocus(Qt::TabFocusReason);
            if (!list_->currentIndex().isValid()) list_->setCurrentIndex(results_->index(0, 0));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Esc works in two steps: it clears a non-empty field first, and a second press leaves
            // the mode.
            if (field_->text().isEmpty())
                Leave();
            else
                field_->clear();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && results_->rowCount() > 0) {
            // Enter in the field opens the current row, or the first row when there is none.
            OpenRow(list_->currentIndex().isValid() ? list_->currentIndex().row() : 0);
            return true;
        }
    }
    if (watched == list_ && key->modifiers() == Qt::NoModifier) {
        if (key->key() == Qt::Key_Escape) {
            // Esc in the list only returns to the field; leaving the mode takes Esc there.
            field_->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && list_->currentIndex().isValid()) {
            OpenRow(list_->currentIndex().row());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace App
