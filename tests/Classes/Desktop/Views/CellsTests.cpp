// Table cells and the striped table: where they draw, probed on pixels.
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/StripedTableView.h"
#include "Classes/Desktop/Views/TableCells.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>

#include <cstdlib>

namespace {

// Paints table cells onto a white canvas and finds where they drew by taking the bounding box of
// one exact colour. The cell tests pass a value or a model index through the paint helpers and
// compare the box with the geometry the cell reports or with worked numbers. Name composition is
// checked as plain strings. The striped table is grabbed as a whole widget and probed at fixed
// rows. The avatar source is set globally, so the test that installs one also takes it away.
const QColor kRed(255, 0, 0);
const QColor kBackground(255, 255, 255);

// The cell of the index, in `frame`, painted on a white canvas.
QImage paintIndex(SelectableCell& cell, const QRect& frame, const QModelIndex& index)
{
    // right() and bottom() are the last pixels inside the frame, so adding 20 leaves a white
    // margin of 19 beyond them. Drawing that spills out of the frame therefore shows up in the
    // box.
    QImage canvas(frame.right() + 20, frame.bottom() + 20, QImage::Format_RGB32);
    canvas.fill(kBackground);
    QPainter painter(&canvas);
    // The frame is the one thing set here; the selected flag stays off, so a selected look has to
    // come from the cell itself.
    QStyleOptionViewItem option;
    option.rect = frame;
    cell.paint(&painter, option, index);
    return canvas;
}

// One cell of `frame` showing the value, painted on a white canvas.
QImage paintCell(SelectableCell& cell, const QRect& frame, const QVariant& value = {})
{
    // The model lives for this call alone, so a cell must not be asked for the index's data after
    // it returns. With the default value the index is valid but carries no data.
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), value);
    return paintIndex(cell, frame, model.index(0, 0));
}

// The bounding box of the pixels in the colour.
QRect boxOf(const QImage& image, const QColor& colour)
{
    // Uniting with a null rectangle gives the other one, so the first match sets the box and no
    // match leaves QRect(), which the tests compare against. Blended edge pixels differ from the
    // colour and do not count.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Claims a photo for any id and returns a 64 x 64 red PNG. That is larger than the 33-point
// square, so the cell has to scale it, and PNG is lossless, so the red stays exact.
class RedAvatars final : public ContactAvatarSource {
public:
    bool isAvatarInfoExist(const QString&, int) const override { return true; }
    bool isAvatarPhotoPresent(const QString&, int) const override { return true; }
    QByteArray getAvatarById(const QString&, int) const override
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(kRed);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};

TEST(AvatarCell, PhotoIsASquareCentredAndRaisedOnePoint)
{
    RedAvatars avatars;
    // The holder is given the address of a local, so the source is set back to null before the
    // test ends.
    ContactAvatarHolder::setAvatarSource(&avatars);
    AvatarCell cell;
    const QRect frame(10, 5, 50, 40);
    // In the 50 x 40 frame, centring 33 leaves 8.5 at the sides and 3.5 above; the square is
    // expected at 9 and 3.
    EXPECT_EQ(AvatarCell::photoRect(frame), QRect(10 + 9, 5 + 3, 33, 33));
    const QImage canvas = paintCell(cell, frame, QStringLiteral("friend@zorq.test"));
    EXPECT_EQ(cell.contactId(), QStringLiteral("friend@zorq.test"));
    EXPECT_FALSE(cell.needsAvatarPhoto());
    // The photo fills the square, its corners rounded off, the frame around it.
    const QRect red = boxOf(canvas, kRed);
    // The rounded corners do not shrink the box, because the straight parts of the edges still
    // reach all four sides. The corner pixel is tested separately below.
    EXPECT_EQ(red, QRect(10 + 9, 5 + 3, 33, 33));
    EXPECT_NE(canvas.pixelColor(red.left() - 1, red.center().y()), kBackground);
    EXPECT_NE(canvas.pixelColor(red.topLeft()), kRed);
    EXPECT_EQ(canvas.pixelColor(red.center()), kRed);
    ContactAvatarHolder::setAvatarSource(nullptr);
}

TEST(SelectableCell, SelectionLookIsSetPerRowBeforeDrawing)
{
    TextFieldVerticalAlignmentCell cell;
    const QRect frame(10, 5, 50, 20);
    const QColor control = SelectableCell::selectionColor();
    // Were the selection colour white, the box would cover the blank canvas and the checks would
    // say nothing.
    ASSERT_NE(control, kBackground);
    EXPECT_EQ(boxOf(paintCell(cell, frame), control), QRect());
    // The callback has to run inside paint() and ahead of the drawing, since nothing else selects
    // the cell before the next check.
    cell.setWillDisplayCell([](SelectableCell& c, const QModelIndex&) { c.setIsSelected(true); });
    // (x - 1, y, w + 3, h).
    EXPECT_EQ(boxOf(paintCell(cell, frame), control), QRect(9, 5, 53, 20));
}

TEST(ImageAndTextCell, TextAndEditorSitRightOfTheIcon)
{
    ImageAndTextCell cell;
    const QRect frame(0, 0, 200, 20);
    // Without an image there is nothing to lay out, so both rectangles are null rather than the
    // title taking the whole frame.
    EXPECT_EQ(cell.imageRectForBounds(frame), QRect());
    EXPECT_EQ(cell.titleRectForBounds(frame), QRect());
    QImage icon(16, 12, QImage::Format_RGB32);
    icon.fill(kRed);
    cell.setImage(icon);
    // The icon stands 3 from the left and (20 - 12) / 2 = 4 down. It ends at 19, the title starts
    // 2 further at 21 and gets the remaining 200 - 21 = 179. The text begins 5 inside the title,
    // while the editor starts right at the icon's edge, 19.
    EXPECT_EQ(cell.imageRectForBounds(frame), QRect(3, 4, 16, 12));
    EXPECT_EQ(cell.titleRectForBounds(frame), QRect(21, 0, 179, 20));
    EXPECT_EQ(cell.textRectForBounds(frame).x(), 26);
    QLineEdit editor;
    QStyleOptionViewItem option;
    option.rect = frame;
    cell.updateEditorGeometry(&editor, option, {});
    EXPECT_EQ(editor.geometry().x(), 19);
    EXPECT_EQ(boxOf(paintCell(cell, frame), kRed), QRect(3, 4, 16, 12));
}

// The image the row gives stands at the button's left, the title right of it; no image, no red.
TEST(BackgroundedButtonCell, ImageThenTitleFromTheLeft)
{
    BackgroundedButtonCell cell;
    const QRect frame(10, 5, 160, 24);
    QImage icon(12, 10, QImage::Format_RGB32);
    icon.fill(kRed);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("Add"), Qt::DisplayRole);
    // The lambda paints the model as it is at the time of the call, so each change of the
    // decoration shows in the next paint.
    const auto paint = [&] { return paintIndex(cell, frame, model.index(0, 0)); };
    EXPECT_EQ(boxOf(paint(), kRed), QRect());
    // A row may hand its picture over as an image, a pixmap or an icon, and all three have to draw
    // alike.
    for (const QVariant& decoration : {QVariant(icon), QVariant(QPixmap::fromImage(icon)), QVariant(QIcon(QPixmap::fromImage(icon)))}) {
        model.setData(model.index(0, 0), decoration, Qt::DecorationRole);
        const QRect red = boxOf(paint(), kRed);
        // The exact size shows that the picture is drawn unscaled. The vertical check allows one
        // pixel because integer centres round.
        EXPECT_EQ(red.size(), QSize(12, 10)) << decoration.typeName();
        EXPECT_LT(red.left(), frame.left() + 12) << decoration.typeName();
        EXPECT_LE(std::abs(red.center().y() - frame.center().y()), 1) << decoration.typeName();
    }
}

TEST(ContactInfoStatusCell, NameAndLines)
{
    struct Case {
        const char* name;
        QString first, last, nickname, email;
        QString shown;
    };
    // The nickname goes in brackets after a name, and the id is used when there is no name at all.
    // With a last name alone the joining space remains, so the expected text starts with a blank.
    const Case cases[] = {
        {"first and nickname", "Anna", "", "anya", "a@zorq.test", "Anna (anya)"},
        {"full name", "Anna", "Lind", "anya", "a@zorq.test", "Anna Lind (anya)"},
        {"only the id", "", "", "", "a@zorq.test", "a@zorq.test"},
        {"only a last name", "", "Lind", "anya", "a@zorq.test", " Lind (anya)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zorq::AgentContactInfo info;
        info.setEmail(c.email);
        info.setNickname(c.nickname);
        // The table's "" makes an empty but non-null string; this turns it into a null one for the
        // case without a nickname.
        if (c.nickname.isEmpty())
            info.setNickname(QString());
        info.setFirstName(c.first);
        info.setLastName(c.last);
        EXPECT_EQ(ContactInfoStatusCell::nameOf(info), c.shown);
    }

    Zorq::AgentContactInfo info;
    info.setEmail(QStringLiteral("a@zorq.test"));
    ContactInfoStatusCell cell;
    cell.setContactInfo(&info);
    EXPECT_FALSE(cell.isWithPhone());
    EXPECT_FALSE(cell.statusImage().isNull());
    const QRect frame(0, 0, 200, 44);
    // The phone mark (teal) shows below the status line only with phones.
    const QColor teal(0x00, 0x96, 0x88);
    EXPECT_EQ(boxOf(paintCell(cell, frame), teal), QRect());
    info.setPhones({QStringLiteral("79161234567")});
    // The same object is handed over again after its phones changed, so the cell is tested with
    // the new contents.
    cell.setContactInfo(&info);
    EXPECT_TRUE(cell.isWithPhone());
    const QRect mark = boxOf(paintCell(cell, frame), teal);
    // The sum gives (24, 38), which leaves 6 points to the bottom of the 44-point frame.
    EXPECT_EQ(mark.topLeft(), QPoint(22 + 2, 4 + 10 + 23 + 1));
}

TEST(StripedTableView, StripesHaveTheRowPitch)
{
    StripedTableView table;
    // With the headers and the frame gone, the first row starts at the top of the viewport and
    // rows can be found by multiplying.
    table.horizontalHeader()->hide();
    table.verticalHeader()->hide();
    table.setFrameShape(QFrame::NoFrame);
    const QColor line(200, 30, 30);
    table.setLineColor(line);
    table.setRowHeight(17);
    table.setIntercellSpacingHeight(3);
    EXPECT_EQ(table.rowPitch(), 20.0f);
    // Twenty rows of 20 points need 400, twice the table's height, so real rows fill the whole
    // picture.
    QStandardItemModel model(20, 1);
    table.setModel(&model);
    table.resize(100, 200);
    const QImage shot = table.viewport()->grab().toImage();
    const QColor base = table.viewport()->palette().color(QPalette::Base);
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        // A row paints 17 pixels and leaves 3. Row 1 starts at 20, is striped up to 36 and shows
        // the base colour from 37 to 39, so the probes touch both ends of each part.
        const int top = row * 20;
        const QColor stripe = row % 2 == 0 ? line : QColor(Qt::white);
        EXPECT_EQ(shot.pixelColor(50, top), stripe);
        EXPECT_EQ(shot.pixelColor(50, top + 16), stripe);
        EXPECT_EQ(shot.pixelColor(50, top + 17), base);
        EXPECT_EQ(shot.pixelColor(50, top + 19), base);
    }
    // Ten rows of 20 points fill the 200-point viewport exactly, starting from row 0.
    EXPECT_EQ(VisibleRange(table), std::make_pair(0, 10));
}

}  // namespace
