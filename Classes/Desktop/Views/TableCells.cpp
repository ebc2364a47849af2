/*
 * Draws table cells through a shared routine: SelectableCell::paint lets the owner load the row's
 * state, fills the selection background, then calls the cell's own drawWithFrame between a save
 * and a restore of the painter. One delegate object can serve many rows, so an image, contact or
 * selection flag set on it holds until the next change and has to be loaded before the row it
 * belongs to is drawn. The status cell gets its contact through setContactInfo, while the other
 * cells read text, ids or pictures from the model by index.
 */
#include "Classes/Desktop/Views/TableCells.h"

#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/BundleImages.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// A status cell's text: where it starts and ends, and its two sizes.
constexpr int kStatusCellTextLeft = 24;
constexpr int kStatusCellTextMargin = 4;
constexpr qreal kStatusCellNameSize = 12;
constexpr qreal kStatusCellLineSize = 9.5;

// Between a button cell's image and its title.
constexpr int kButtonImageGap = 3;

// An item's decoration as an image; none for other values.
QImage decorationImage(const QVariant& value, const QSize& room)
{
    // The value's type decides: an image or pixmap keeps its own size, an icon is rendered for the
    // given room, and an invalid value gives a null image, on which the callers draw no picture.
    switch (value.typeId()) {
    case QMetaType::QImage:
        return value.value<QImage>();
    case QMetaType::QPixmap:
        return value.value<QPixmap>().toImage();
    case QMetaType::QIcon:
        return value.value<QIcon>().pixmap(room).toImage();
    default:
        return {};
    }
}

// A function-local static, created on first use and shared by all status cells; returning it by
// reference lets setAccountLookup assign to it.
ContactInfoStatusCell::AccountLookup& accountLookup()
{
    static ContactInfoStatusCell::AccountLookup lookup;
    return lookup;
}

// The record's account among the application's connections, unless the
// application installed its own lookup.
AccountConnection* findAccountConnection(const QString& accountId)
{
    // An installed lookup has the last word: its null answer isn't followed by the search below.
    if (accountLookup())
        return accountLookup()(accountId);
    if (accountId.isNull())
        return nullptr;
    for (AccountConnection* account : SharedApplicationManager().accountConnections())
        if (account->accountConnectionId() == accountId)
            return account;
    return nullptr;
}

// Zero for a null image, so that the callers' sums need no separate case.
int iconWidth(const QImage& image)
{
    return image.isNull() ? 0 : image.width();
}

}  // namespace

// ---- the selection look ----

QColor SelectableCell::selectionColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

// The fill reaches 1 past the left edge and 2 past the right: a frame at x 10 and 100 wide is
// filled from 9 to 112. The _isSelected flag decides here, not the option's selected state.
void SelectableCell::drawSelectionBackground(QPainter* painter, const QRect& frame) const
{
    if (_isSelected)
        painter->fillRect(QRect(frame.x() - 1, frame.y(), frame.width() + 3, frame.height()), selectionColor());
}

void SelectableCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The owner's per-row state goes in before each drawing, as the table
    // asks its delegate before it displays a cell.
    auto* self = const_cast<SelectableCell*>(this);
    if (_willDisplayCell)
        _willDisplayCell(*self, index);
    // Some overrides of drawWithFrame change the pen, font or composition mode without putting
    // them back; this pair keeps such changes from the next cell.
    painter->save();
    drawSelectionBackground(painter, option.rect);
    drawWithFrame(painter, option, index);
    painter->restore();
}

// The selected state is taken out of a copy of the option, so that the style doesn't paint its own
// highlight over the background drawn in paint.
void SelectableCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem plain = option;
    plain.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, plain, index);
}

// ---- ImageAndTextCell ----

ImageAndTextCell::ImageAndTextCell(QObject* parent) : SelectableCell(parent) {}

// Placed 3 from the left and centred in height with halves rounded up: an image 17 high in bounds
// 20 high has (20 - 17) / 2 = 1.5 above it, so it starts 2 down.
QRect ImageAndTextCell::imageRectForBounds(const QRect& bounds) const
{
    if (_image.isNull())
        return {};
    const int ih = _image.height();
    return QRect(bounds.x() + 3, bounds.y() + int(std::ceil((bounds.height() - ih) / 2.0)), _image.width(), ih);
}

// Null without an image, unlike textRectForBounds, which then gives the whole bounds. For an image
// 16 wide, this title starts 21 in, the editor 19 and the drawn text 26.
QRect ImageAndTextCell::titleRectForBounds(const QRect& bounds) const
{
    if (_image.isNull())
        return {};
    const int strip = _image.width() + 5;
    return QRect(bounds.x() + strip, bounds.y(), bounds.width() - strip, bounds.height());
}

// Without an image the strip is still 3 wide.
QRect ImageAndTextCell::editorRectForBounds(const QRect& bounds) const
{
    const int strip = iconWidth(_image) + 3;
    return bounds.adjusted(strip, 0, 0, 0);
}

QRect ImageAndTextCell::textRectForBounds(const QRect& bounds) const
{
    if (_image.isNull())
        return bounds;
    return bounds.adjusted(_image.width() + 10, 0, 0, 0);
}

// The image widens the hint but doesn't raise it: the height is the text's alone.
QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize text = SelectableCell::sizeHint(option, index);
    return {text.width() + iconWidth(_image) + 3, text.height()};
}

// Keeps the editor clear of the image, which stays visible during editing.
void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const
{
    editor->setGeometry(editorRectForBounds(option.rect));
}

void ImageAndTextCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    if (_image.isNull()) {
        SelectableCell::drawWithFrame(painter, option, index);
        return;
    }
    const QRect frame = option.rect;
    if (_drawsBackground) {
        // The strip is as wide as the offset in textRectForBounds, so the background and the text
        // area meet without gap or overlap.
        const QRect strip(frame.x(), frame.y(), _image.width() + 10, frame.height());
        const bool highlighted = option.state & QStyle::State_Selected;
        painter->fillRect(strip, option.palette.color(highlighted ? QPalette::Highlight : QPalette::Base));
    }
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(imageRectForBounds(frame).topLeft(), _image);
    QStyleOptionViewItem text = option;
    text.rect = textRectForBounds(frame);
    SelectableCell::drawWithFrame(painter, text, index);
}

// ---- AvatarCell ----

AvatarCell::AvatarCell(QObject* parent) : SelectableCell(parent) {}

// Defined here, where ContactAvatarHolder is complete, because destroying the unique_ptr needs the
// full type.
AvatarCell::~AvatarCell() = default;

void AvatarCell::setContactId(const QString& contactId)
{
    _contactId = contactId;
    reloadImage();
}

void AvatarCell::reloadImage()
{
    // The holder is kept while contact id and avatar type both match, but the image is asked for
    // again on each call.
    if (!_avatarHolder || _avatarHolder->contactId() != _contactId || _avatarHolder->avatarType() != _avatarType)
        _avatarHolder = std::make_unique<ContactAvatarHolder>(_contactId, _avatarType);
    _photoImage = _avatarHolder->getAvatarImage();
}

// False until a first reload has made a holder.
bool AvatarCell::needsAvatarPhoto() const
{
    return _avatarHolder && _avatarHolder->isNeedsAvatarPhoto();
}

// A square 7 smaller than the shorter side, centred with halves rounded up and then moved 1 up: a
// 40 by 30 frame at the origin gives a side of 23 at x 9, y 3.
QRect AvatarCell::photoRect(const QRect& frame)
{
    const int s = std::min(frame.width(), frame.height()) - 7;
    return QRect(frame.x() + int(std::ceil((frame.width() - s) / 2.0)),
                 frame.y() + int(std::ceil((frame.height() - s) / 2.0)) - 1, s, s);
}

void AvatarCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    Q_ASSERT_X(!value.isValid() || value.canConvert<QString>(), "AvatarCell", "the value must be a contact id");
    const QString id = value.toString();
    // Rows with different ids drawn through one cell reload at each change; consecutive equal ids
    // reuse the photo. The cast is there because painting is const.
    if (id != _contactId)
        const_cast<AvatarCell*>(this)->setContactId(id);
    if (_photoImage.isNull())
        return;
    ControlDrawingHelper::drawImage(*painter, _photoImage, photoRect(option.rect), true, 5, 1.0);
}

// ---- ContactInfoStatusCell ----

void ContactInfoStatusCell::setAccountLookup(AccountLookup lookup)
{
    // Applies to all status cells at once; an empty function brings back the search of the
    // application's connections.
    accountLookup() = std::move(lookup);
}

ContactInfoStatusCell::ContactInfoStatusCell(QObject* parent) : SelectableCell(parent) {}

ContactInfoStatusCell::~ContactInfoStatusCell() = default;

// The nickname, or the id when there is none, follows the first and last name in brackets, as in
// "Ann Lee (al)". With both names empty it stands alone, without brackets.
QString ContactInfoStatusCell::nameOf(const Zorq::AgentContactInfo& contact)
{
    QString name = contact.firstName();
    if (!contact.lastName().isEmpty())
        name += QStringLiteral(" ") + contact.lastName();
    const QString nickname = contact.nickname().isEmpty() ? contact.getId() : contact.nickname();
    return name.isEmpty() ? nickname : name + QStringLiteral(" (%1)").arg(nickname);
}

// Takes a snapshot of what drawWithFrame shows: image, name, status title and phone flag. A later
// change in the contact appears only after another call. Null trips the assertion in debug builds;
// where assertions are off, the previous snapshot stays.
void ContactInfoStatusCell::setContactInfo(const Zorq::AgentContactInfo* contact)
{
    Q_ASSERT_X(contact, "ContactInfoStatusCell", "try set NULL contact to ContactInfoStatusCell");
    if (!contact)
        return;
    _contact = contact;
    AccountConnection* account = findAccountConnection(contact->accountId());
    _statusHolder = std::make_unique<ContactStatusHolder>(contact, account);
    // Refreshed before its image and title are read, the same order as in contentWidth.
    _statusHolder->updateStatusInfo();
    _statusImage = _statusHolder->statusImage();
    _contactName = nameOf(*contact);
    _statusTitle = _statusHolder->statusTitle();
    _isWithPhone = !contact->phones().isEmpty();
}

// Measures with a holder of its own and touches no cell state. It uses the text sizes and margins
// of drawWithFrame and must change with them. A name 100.2 wide over a status 80 wide gives 24 +
// 100.2 + 4, rounded up to 129.
int ContactInfoStatusCell::contentWidth(const Zorq::AgentContactInfo& contact)
{
    ContactStatusHolder status(&contact, findAccountConnection(contact.accountId()));
    status.updateStatusInfo();
    using ControlDrawingHelper::fontForTextDrawing;
    const qreal name = QFontMetricsF(fontForTextDrawing(kStatusCellNameSize, 0)).horizontalAdvance(nameOf(contact));
    const qreal line = QFontMetricsF(fontForTextDrawing(kStatusCellLineSize, 0)).horizontalAdvance(status.statusTitle());
    return int(std::ceil(kStatusCellTextLeft + std::max(name, line) + kStatusCellTextMargin));
}

// Black in both states; the highlight changes just the status line's colour.
QColor ContactInfoStatusCell::getTitleLabelColor(bool) const
{
    return Qt::black;
}

QColor ContactInfoStatusCell::getStatusLabelColor(bool highlighted) const
{
    return highlighted ? QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3) : QColor(Qt::gray);
}

// Ignores the index and draws what setContactInfo stored, so the row's contact has to be set
// before. The icon takes x 4 to 20 and the text starts at 24; the name line runs from y 4 to 23
// and the status line from 23 to 39.
void ContactInfoStatusCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex&) const
{
    const QRectF f = option.rect;
    const bool highlighted = option.state & QStyle::State_Selected;
    if (!_statusImage.isNull())
        ControlDrawingHelper::drawImage(*painter, _statusImage, QRectF(f.x() + 4, f.y() + 4, 16, 16), false, 0, 1.0);
    // A frame 200 wide leaves 200 - 24 - 4 = 172 for each line.
    const qreal textWidth = f.width() - kStatusCellTextLeft - kStatusCellTextMargin;
    ControlDrawingHelper::drawSimpleTextLine(*painter, _contactName, QRectF(f.x() + kStatusCellTextLeft, f.y() + 4, textWidth, 19),
                                             getTitleLabelColor(highlighted), kStatusCellNameSize, 0);
    if (!_statusTitle.isEmpty())
        ControlDrawingHelper::drawSimpleTextLine(*painter, _statusTitle,
                                                 QRectF(f.x() + kStatusCellTextLeft, f.y() + 23, textWidth, 16),
                                                 getStatusLabelColor(highlighted), kStatusCellLineSize, 0);
    if (_isWithPhone) {
        const QImage phone = Zorq::ImageNamed(QStringLiteral("PhoneIndicatorMac"));
        if (!phone.isNull())
            painter->drawImage(QPointF(f.x() + 22, f.y() + 4 + int(phone.height() + 23)), phone);
    }
}

// ---- TextFieldVerticalAlignmentCell ----

QRectF TextFieldVerticalAlignmentCell::titleRectForBounds(const QRect& bounds, const QString& text,
                                                          const QFont& font) const
{
    // The height comes from this very text and not from the font's line height, so the gap depends
    // on the letters: text 14 high in bounds 30 high starts 8 down.
    const qreal textHeight = QFontMetricsF(font).boundingRect(text).height();
    return QRectF(bounds.x(), bounds.y() + (bounds.height() - textHeight) / 2, bounds.width(), textHeight);
}

void TextFieldVerticalAlignmentCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                                   const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // Measured in the font that also draws it, or the centring would be off. The text is then
    // aligned to the top, because the rectangle itself is already centred.
    const QRectF title = titleRectForBounds(option.rect, text, option.font);
    painter->setFont(option.font);
    painter->setPen(Qt::black);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignTop, text);
}

// ---- BackgroundedImageCell, BackgroundedButtonCell ----

void BackgroundedImageCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    const QImage image = decorationImage(index.data(Qt::DecorationRole), option.rect.size());
    if (image.isNull())
        return;
    const QRect frame = option.rect;
    // Drawn at its own size about the frame's centre, so an image larger than the frame runs past
    // its edges.
    QRect target(QPoint(), image.size());
    target.moveCenter(frame.center());
    painter->drawImage(target, image);
}

void BackgroundedButtonCell::drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.rect = option.rect;
    // The state is fixed, with no pressed or selected look, whatever the option says.
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.palette = option.palette;
    const QWidget* widget = option.widget;
    // A cell drawn without a widget falls back to the application's style.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButtonBevel, &button, painter, widget);

    // The style would centre image and title together; the cell keeps them at the left.
    const QRect content = style->subElementRect(QStyle::SE_PushButtonContents, &button, widget);
    QImage image = decorationImage(index.data(Qt::DecorationRole), content.size());
    int left = content.left();
    if (!image.isNull()) {
        // Shrunk to fit, never enlarged: 32 by 32 in content 16 high becomes 16 by 16, and the
        // title then starts 16 + 3 = 19 further right.
        if (image.height() > content.height())
            image = image.scaledToHeight(content.height(), Qt::SmoothTransformation);
        painter->drawImage(QPoint(left, content.top() + (content.height() - image.height()) / 2), image);
        left += image.width() + kButtonImageGap;
    }
    // QRect::right() is left + width - 1, hence the + 1: content from 10 and 80 wide, with the
    // title at 29, gives 89 - 29 + 1 = 61. The floor of 0 covers an image that leaves no room.
    const QRect titleRect(left, content.top(), std::max(0, content.right() - left + 1), content.height());
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->save();
    painter->setPen(option.palette.color(QPalette::ButtonText));
    // Cut by the metrics of the painter's current font, which also draws it, so a title too long
    // for the rectangle ends in an ellipsis.
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
    painter->restore();
}
