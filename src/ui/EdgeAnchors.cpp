/*
 * Records each child's margins to the container's edges at anchoring time and, on every resize of
 * the container, recomputes the child's geometry from them, skipping children deleted meanwhile.
 */
#include "ui/EdgeAnchors.h"

#include <QEvent>

namespace Ui {

EdgeAnchors::EdgeAnchors(QWidget& container) : QObject(&container), container_(container) {
    container_.installEventFilter(this);
}

void EdgeAnchors::Anchor(QWidget* child, Qt::Edges edges) {
    const QRect place = child->geometry();
    const QSize size = container_.size();
    // QRect::right() is left + width - 1, hence the -1: a child at x 10 and 50 wide in a 200-wide
    // container has right() 59 and a right margin of 200 - 59 - 1 = 140.
    anchored_.push_back({child,
                         QMargins(place.left(), place.top(), size.width() - place.right() - 1,
                                  size.height() - place.bottom() - 1),
                         place.size(), edges});
}

void EdgeAnchors::LayOut() {
    const QRect inside = container_.rect();
    for (const Anchored& a : anchored_) {
        if (!a.child) continue;
        QRect place = inside.marginsRemoved(a.margins);
        // The left and top margins always apply; an unanchored far edge puts back the stored size,
        // measured from the near edge.
        if (!(a.edges & Qt::RightEdge)) place.setWidth(a.size.width());
        if (!(a.edges & Qt::BottomEdge)) place.setHeight(a.size.height());
        // Keeps at least 1 x 1 when the container shrinks below the margins.
        place.setSize(place.size().expandedTo(QSize(1, 1)));
        a.child->setGeometry(place);
    }
}

bool EdgeAnchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &container_ && event->type() == QEvent::Resize) LayOut();
    // The base filter returns false, so the resize still reaches the container.
    return QObject::eventFilter(watched, event);
}

}  // namespace Ui
