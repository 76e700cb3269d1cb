#pragma once
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace Ui {

// Lets controls placed at fixed places grow with their container: each anchored child
// keeps its distance to all four edges of the container as the container is resized.
// Anchor a child when the container and the child have their design size and place.
class EdgeAnchors : public QObject {
    Q_OBJECT
public:
    explicit EdgeAnchors(QWidget& container);
    EdgeAnchors(const EdgeAnchors&) = delete;
    EdgeAnchors& operator=(const EdgeAnchors&) = delete;

    // The child keeps its distance to the container's left and top edges, and to each of
    // `edges`' right and bottom edges; without the right (bottom) edge it keeps its width
    // (height) instead.
    void Anchor(QWidget* child, Qt::Edges edges = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    void LayOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Anchored {
        QPointer<QWidget> child;
        QMargins margins;  // from the container's edges
        QSize size;        // kept where an edge is not anchored
        Qt::Edges edges;
    };
    QWidget& container_;
    std::vector<Anchored> anchored_;
};

}  // namespace Ui
