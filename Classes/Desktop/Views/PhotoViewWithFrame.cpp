/*
 * Builds a frame widget and an inset picture view once, in the constructor, and fits both to the
 * widget at each resize. Picture calls go straight through to the inner view, which exists from
 * construction on.
 */
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"

#include "Classes/Desktop/Views/RoundedGradientView.h"

#include <QPainter>
#include <QPalette>

namespace {

// The box around the photo: a 2-point border with 5-point corners.
class FrameBox final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2-wide pen straddles its path, so the inset of 1 puts the stroke between 0 and 2 from
        // the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
};

}  // namespace

PhotoViewWithFrame::PhotoViewWithFrame(QWidget* parent) : QWidget(parent)
{
    tuningMembers();
}

void PhotoViewWithFrame::tuningMembers()
{
    if (!_imageFrame) {
        _imageFrame = new FrameBox(this);
        _imageFrame->setGeometry(rect());
    }
    if (!_imageView) {
        _imageView = new RoundedGradientView(rect().adjusted(2, 2, -2, -2), this);
        _imageView->setBordered(true);
        _imageView->setCornerRadius(5);
    }
}

QImage PhotoViewWithFrame::contentImage() const
{
    return _imageView->contentImage();
}

void PhotoViewWithFrame::setContentImage(const QImage& image)
{
    _imageView->setContentImage(image);
}

void PhotoViewWithFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _imageFrame->setGeometry(rect());
    // The same inset of 2 as at creation leaves the border uncovered: 100 by 80 gives a 96 by 76
    // picture view.
    _imageView->setGeometry(rect().adjusted(2, 2, -2, -2));
}

#include "PhotoViewWithFrame.moc"
