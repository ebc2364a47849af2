/*
 * Shows one downloaded picture in a dialog that can be used again: showItem loads the item's file,
 * replaces the earlier picture or failure note, and brings the window to the front.
 */
#include "Classes/Desktop/FileSharing/PicturePreviewItem.h"

#include "CoreLogic/DataModel/ZorqString.h"


#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace Desktop {

PicturePreviewDialog::PicturePreviewDialog(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _picture = new QLabel(this);
    _picture->setAlignment(Qt::AlignCenter);
    _picture->setMinimumSize(200, 150);
    layout->addWidget(_picture);
}

void PicturePreviewDialog::showItem(const PicturePreviewItem& item)
{
    setWindowTitle(item.previewItemTitle());
    QImageReader reader(item.previewItemURL().toLocalFile());
    reader.setAutoTransform(true);
    // A huge picture is scaled while it is read, never held at full size.
    const QSize available = screen() ? screen()->availableSize() * 0.8 : QSize(1024, 768);
    const QSize size = reader.size();
    // With 1536 x 864 available, a 4000 x 3000 picture is read at 1152 x 864. A picture that fits
    // keeps its size, as does one whose size the reader can't tell beforehand.
    if (size.isValid() && (size.width() > available.width() || size.height() > available.height()))
        reader.setScaledSize(size.scaled(available, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        // No earlier picture stays behind after a failed load, so hasPicture answers false.
        _picture->setPixmap({});
        _picture->setText(Zorq::loc(QStringLiteral("PicturePreviewCannotShowCaption")));
    } else {
        _picture->setText({});
        _picture->setPixmap(QPixmap::fromImage(image));
    }
    adjustSize();
    show();
    raise();
    activateWindow();
}

bool PicturePreviewDialog::hasPicture() const
{
    return !_picture->pixmap().isNull();
}

}  // namespace Desktop
