#include "viewer/TextSearch.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfSelection>
#include <algorithm>
#include <memory>
#include <utility>

namespace Viewer {
namespace {

// Time given to the search before the pages waiting to be drawn get their turn again.
constexpr qint64 kSliceMs = 20;

struct Slice {
    std::vector<TextSearch::Hit> hits;
    int next = 0;
    bool noDocument = false;
};

}  // namespace

TextSearch::TextSearch(DocumentRunner run, QObject* parent) : QObject(parent), run_(std::move(run)) {}

void TextSearch::Start(int pages, const QString& text) {
    Stop();
    text_ = text;
    pages_ = pages;
    hits_.clear();
    if (text_.isEmpty() || pages_ <= 0) return;
    running_ = true;
    SearchFrom(0);
}

void TextSearch::Stop() {
    ++generation_;
    running_ = false;
    placing_.clear();
}

void TextSearch::SearchFrom(int first) {
    auto slice = std::make_shared<Slice>();
    run_(
        [slice, first, pages = pages_, text = text_](QPdfDocument* document) {
            if (!document) {
                slice->noDocument = true;
                return;
            }
            QElapsedTimer clock;
            clock.start();
            int page = first;
            while (page < pages && clock.elapsed() < kSliceMs) {
                const QString pageText = document->getAllText(page).text();
                for (qsizetype at = pageText.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
                     at = pageText.indexOf(text, at + text.size(), Qt::CaseInsensitive)) {
                    slice->hits.push_back(TextSearch::Hit{page, static_cast<int>(at), {}, false});
                }
                ++page;
            }
            slice->next = page;
        },
        [this, slice, generation = generation_] {
            if (generation != generation_) return;
            const int first = static_cast<int>(hits_.size());
            std::move(slice->hits.begin(), slice->hits.end(), std::back_inserter(hits_));
            if (static_cast<int>(hits_.size()) > first) emit Found(first);
            if (generation != generation_) return;  // started anew from a handler of Found
            if (slice->noDocument || slice->next >= pages_) {
                running_ = false;
                emit Finished();
                return;
            }
            SearchFrom(slice->next);
        });
}

std::vector<TextSearch::Hit>::iterator TextSearch::FirstOnPage(int page) {
    return std::lower_bound(hits_.begin(), hits_.end(), page, [](const Hit& h, int p) { return h.page < p; });
}

QList<QRectF> TextSearch::RectsOnPage(int page) {
    QList<QRectF> rects;
    for (auto it = FirstOnPage(page); it != hits_.end() && it->page == page; ++it) {
        if (!it->placed) {
            Place(page);
            return {};
        }
        rects += it->rects;
    }
    return rects;
}

void TextSearch::Place(int page) {
    if (std::find(placing_.begin(), placing_.end(), page) != placing_.end()) return;
    std::vector<int> starts;
    for (auto it = FirstOnPage(page); it != hits_.end() && it->page == page; ++it)
        if (!it->placed) starts.push_back(it->start);
    if (starts.empty()) return;
    placing_.push_back(page);
    auto placed = std::make_shared<std::vector<QList<QRectF>>>();
    run_(
        [placed, page, starts, length = static_cast<int>(text_.size())](QPdfDocument* document) {
            if (!document) return;
            for (const int start : starts) {
                QList<QRectF> rects;
                for (const QPolygonF& polygon : document->getSelectionAtIndex(page, start, length).bounds())
                    rects.append(polygon.boundingRect());
                placed->push_back(std::move(rects));
            }
        },
        [this, placed, page, starts, generation = generation_] {
            if (generation != generation_) return;
            std::erase(placing_, page);
            if (placed->size() != starts.size()) return;  // no document: nothing to mark
            // A page's hits all came with one answer of the search, and this search has had
            // no other since it asked: the unplaced hits are those asked for, in order.
            auto rects = placed->begin();
            for (auto it = FirstOnPage(page); it != hits_.end() && it->page == page; ++it) {
                if (it->placed) continue;
                it->rects = std::move(*rects++);
                it->placed = true;
            }
            emit Placed(page);
        });
}

}  // namespace Viewer
