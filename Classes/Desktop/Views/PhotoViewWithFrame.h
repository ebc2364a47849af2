/*
 * Pairs a frame widget with a picture view stacked inside it and forwards picture reads and writes
 * to that view.
 */
#pragma once
// A photo inside a rounded frame in the highlight colour.
#include <QWidget>

class RoundedGradientView;

class PhotoViewWithFrame final : public QWidget {
    Q_OBJECT
public:
    explicit PhotoViewWithFrame(QWidget* parent = nullptr);

    QImage contentImage() const;
    void setContentImage(const QImage& image);

    QWidget* imageFrame() const { return _imageFrame; }
    RoundedGradientView* imageView() const { return _imageView; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void tuningMembers();

    // Both are children of this widget, which deletes them.
    QWidget* _imageFrame = nullptr;
    RoundedGradientView* _imageView = nullptr;
};
