#pragma once
// A downloaded picture shown in the preview dialog, and the dialog itself.
#include <QDialog>
#include <QString>
#include <QUrl>

class QLabel;

namespace Desktop {

class PicturePreviewItem final {
public:
    PicturePreviewItem(const QString& path, const QString& title)
        : _url(QUrl::fromLocalFile(path)), _title(title)
    {
    }
    const QUrl& previewItemURL() const { return _url; }
    const QString& previewItemTitle() const { return _title; }

private:
    QUrl _url;
    QString _title;
};

class PicturePreviewDialog final : public QDialog {
    Q_OBJECT
public:
    explicit PicturePreviewDialog(QWidget* parent = nullptr);
    // Shows the item's picture, or a note when it does not load.
    void showItem(const PicturePreviewItem& item);
    bool hasPicture() const;

private:
    QLabel* _picture = nullptr;
};

}  // namespace Desktop
