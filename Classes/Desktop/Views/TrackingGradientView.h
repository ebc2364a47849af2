#pragma once
// A gradient view that tells its delegate when the pointer enters, leaves or
// moves over it, with the pointer's place in its window's coordinates.
#include "Classes/Desktop/Views/RoundedGradientView.h"


class TrackingGradientView;

// Each report is optional.
class TrackingGradientViewDelegate {
public:
    virtual ~TrackingGradientViewDelegate() = default;
    virtual void trackingGradientViewMouseEntered(TrackingGradientView* view, const QPointF& windowPoint) {}
    virtual void trackingGradientViewMouseExited(TrackingGradientView* view, const QPointF& windowPoint) {}
    virtual void trackingGradientViewMouseMoved(TrackingGradientView* view, const QPointF& windowPoint) {}
};

class TrackingGradientView final : public RoundedGradientView {
    Q_OBJECT
public:
    explicit TrackingGradientView(QWidget* parent = nullptr);
    explicit TrackingGradientView(const QRect& frame, QWidget* parent = nullptr);

    // Not owned; null stops the reports.
    TrackingGradientViewDelegate* delegate() const { return _delegate; }
    void setDelegate(TrackingGradientViewDelegate* delegate) { _delegate = delegate; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The pointer in the window's coordinates: from the event where it has a
    // place, else from the cursor.
    QPointF windowPoint(const QPointF& local) const;

    TrackingGradientViewDelegate* _delegate = nullptr;
};
