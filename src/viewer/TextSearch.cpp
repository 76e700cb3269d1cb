#include "viewer/TextSearch.h"

#include <algorithm>
#include <utility>

#include "viewer/Document.h"

namespace Viewer {
namespace {

// Time given to the search before the pages waiting to be drawn get their turn again.
constexpr qint64 kSliceMs = 20;

}  // namespace

TextSearch::TextSearch(Document* document, QObject* parent) : QObject(parent), document_(document) {}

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
    document_->Find(text_, first, kSliceMs, this, [this, generation = generation_](const FindSlice& slice) {
        if (generation != generation_) return;
        const int before = static_cast<int>(hits_.size());
        for (const FoundText& found : slice.hits) hits_.push_back(Hit{found.page, found.start, {}, false});
        if (static_cast<int>(hits_.size()) > before) emit Found(before);
        if (generation != generation_) return;  // started anew from a handler of Found
        if (slice.noDocument || slice.next >= pages_) {
            running_ = false;
            emit Finished();
            return;
        }
        SearchFrom(slice.next);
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
    const int length = static_cast<int>(text_.size());
    document_->PlaceHits(page, starts, length, this,
                         [this, page, count = starts.size(), generation = generation_](const std::vector<QList<QRectF>>& placed) {
        if (generation != generation_) return;
        std::erase(placing_, page);
        if (placed.size() != count) return;  // no document: nothing to mark
        // A page's hits all came with one answer of the search, and this search has had
        // no other since it asked: the unplaced hits are those asked for, in order.
        auto rects = placed.begin();
        for (auto it = FirstOnPage(page); it != hits_.end() && it->page == page; ++it) {
            if (it->placed) continue;
            it->rects = *rects++;
            it->placed = true;
        }
        emit Placed(page);
    });
}

}  // namespace Viewer
