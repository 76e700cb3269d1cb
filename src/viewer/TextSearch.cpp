#include "viewer/TextSearch.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfSelection>
#include <algorithm>

namespace Viewer {
namespace {

// Time given to the search before the window gets its turn again.
constexpr qint64 kSliceMs = 20;

}  // namespace

TextSearch::TextSearch(QObject* parent) : QObject(parent) {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &TextSearch::SearchSlice);
}

void TextSearch::Start(QPdfDocument* document, const QString& text) {
    Stop();
    document_ = document;
    text_ = text;
    hits_.clear();
    nextPage_ = 0;
    if (document_ && !text_.isEmpty() && document_->pageCount() > 0) timer_.start();
}

void TextSearch::Stop() { timer_.stop(); }

void TextSearch::SearchSlice() {
    QElapsedTimer clock;
    clock.start();
    const int first = static_cast<int>(hits_.size());
    const int pages = document_->pageCount();
    while (nextPage_ < pages && clock.elapsed() < kSliceMs) {
        const int page = nextPage_++;
        const QString pageText = document_->getAllText(page).text();
        for (qsizetype at = pageText.indexOf(text_, 0, Qt::CaseInsensitive); at >= 0;
             at = pageText.indexOf(text_, at + text_.size(), Qt::CaseInsensitive))
            hits_.push_back(Hit{page, static_cast<int>(at)});
    }
    if (static_cast<int>(hits_.size()) > first) emit Found(first);
    if (nextPage_ >= pages) {
        timer_.stop();
        emit Finished();
    }
}

QList<QRectF> TextSearch::Rects(const Hit& hit) const {
    QList<QRectF> rects;
    if (!document_) return rects;
    const QPdfSelection selection = document_->getSelectionAtIndex(hit.page, hit.start, static_cast<int>(text_.size()));
    for (const QPolygonF& polygon : selection.bounds()) rects.append(polygon.boundingRect());
    return rects;
}

QList<QRectF> TextSearch::RectsOnPage(int page) const {
    QList<QRectF> rects;
    const auto from = std::lower_bound(hits_.begin(), hits_.end(), page, [](const Hit& h, int p) { return h.page < p; });
    for (auto it = from; it != hits_.end() && it->page == page; ++it) rects += Rects(*it);
    return rects;
}

}  // namespace Viewer
