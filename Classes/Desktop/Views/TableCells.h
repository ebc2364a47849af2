#pragma once
// Item delegates for the system's tables. The cells that draw their own
// selection share one look: with isSelected set, (x - 1, y, w + 3, h) of the
// cell is first filled with the control colour. The table's owner sets the
// flag (and a cell's other per-row state) for each row in the will-display
// hook, which runs before every paint.
#include <QImage>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class AccountConnection;
class ContactAvatarHolder;
class ContactStatusHolder;

namespace Zorq {
class AgentContactInfo;
}

class SelectableCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using WillDisplayCell = std::function<void(SelectableCell& cell, const QModelIndex& index)>;

    using QStyledItemDelegate::QStyledItemDelegate;

    bool isSelected() const { return _isSelected; }
    void setIsSelected(bool selected) { _isSelected = selected; }
    void setWillDisplayCell(WillDisplayCell hook) { _willDisplayCell = std::move(hook); }

    // The control colour of the selection look.
    static QColor selectionColor();
    void drawSelectionBackground(QPainter* painter, const QRect& frame) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final;

protected:
    // The cell's drawing after the selection background; `frame` is the cell's rectangle.
    virtual void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    bool _isSelected = false;
    WillDisplayCell _willDisplayCell;
};

// An icon left of a text.
class ImageAndTextCell final : public SelectableCell {
    Q_OBJECT
public:
    explicit ImageAndTextCell(QObject* parent = nullptr);

    const QImage& image() const { return _image; }
    void setImage(const QImage& image) { _image = image; }
    // The strip left of the text is filled (highlight colour when selected).
    bool drawsBackground() const { return _drawsBackground; }
    void setDrawsBackground(bool value) { _drawsBackground = value; }

    QRect imageRectForBounds(const QRect& bounds) const;
    QRect titleRectForBounds(const QRect& bounds) const;
    // Where the field editor goes: the frame less the icon's strip.
    QRect editorRectForBounds(const QRect& bounds) const;
    // Where the text is drawn: the frame less a strip of the icon's width + 10.
    QRect textRectForBounds(const QRect& bounds) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QImage _image;
    bool _drawsBackground = false;
};

// A contact's photo; the index's display text is the contact id.
class AvatarCell final : public SelectableCell {
    Q_OBJECT
public:
    explicit AvatarCell(QObject* parent = nullptr);
    ~AvatarCell() override;

    const QString& contactId() const { return _contactId; }
    void setContactId(const QString& contactId);
    int64_t avatarType() const { return _avatarType; }
    void setAvatarType(int64_t type) { _avatarType = type; }
    const QImage& photoImage() const { return _photoImage; }
    void setPhotoImage(const QImage& image) { _photoImage = image; }
    // A new holder when the id or type changed; then the holder's pick.
    void reloadImage();
    // Whether the avatar still has to be requested.
    bool needsAvatarPhoto() const;
    // Where the photo of a cell of that frame goes.
    static QRect photoRect(const QRect& frame);

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QString _contactId;
    int64_t _avatarType = 1;
    QImage _photoImage;
    std::unique_ptr<ContactAvatarHolder> _avatarHolder;
};

// A contact profile's status icon, name, status text and phone mark.
class ContactInfoStatusCell final : public SelectableCell {
    Q_OBJECT
public:
    using AccountLookup = std::function<AccountConnection*(const QString& accountId)>;
    // How cells find a record's account; by default among the shared
    // application manager's connections.
    static void setAccountLookup(AccountLookup lookup);

    explicit ContactInfoStatusCell(QObject* parent = nullptr);
    ~ContactInfoStatusCell() override;

    // The record is not owned and must outlive its display.
    void setContactInfo(const Zorq::AgentContactInfo* contact);
    const Zorq::AgentContactInfo* contactInfo() const { return _contact; }
    const QImage& statusImage() const { return _statusImage; }
    const QString& contactName() const { return _contactName; }
    const QString& statusTitle() const { return _statusTitle; }
    bool isWithPhone() const { return _isWithPhone; }

    // "First Last (nickname)", the id standing for an empty nickname.
    static QString nameOf(const Zorq::AgentContactInfo& contact);
    // How wide a cell shows the record's name and status line whole.
    static int contentWidth(const Zorq::AgentContactInfo& contact);
    QColor getTitleLabelColor(bool highlighted) const;
    QColor getStatusLabelColor(bool highlighted) const;

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const Zorq::AgentContactInfo* _contact = nullptr;
    std::unique_ptr<ContactStatusHolder> _statusHolder;
    QImage _statusImage;
    QString _contactName;
    QString _statusTitle;
    bool _isWithPhone = false;
};

// A text centred vertically, drawn in black.
class TextFieldVerticalAlignmentCell final : public SelectableCell {
    Q_OBJECT
public:
    using SelectableCell::SelectableCell;

    QRectF titleRectForBounds(const QRect& bounds, const QString& text, const QFont& font) const;

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// An image (the index's decoration) on the selection background.
class BackgroundedImageCell final : public SelectableCell {
    Q_OBJECT
public:
    using SelectableCell::SelectableCell;

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A push button on the selection background: the index's image (its
// decoration), then its text, both from the left edge of the button's content.
class BackgroundedButtonCell final : public SelectableCell {
    Q_OBJECT
public:
    using SelectableCell::SelectableCell;

protected:
    void drawWithFrame(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
