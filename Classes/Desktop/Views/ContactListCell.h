#pragma once
// The two row painters of the contact outline. One object of each serves
// every row: the list fills it for a row, then it paints that row.
// ContactListCell paints a contact row (avatar, status or event icon, name,
// subtitle, micro-post line, phone indicator); ContactListGroupingCell an
// account or group row. Frames are the outline's row rectangles, y down.
#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>

class AccountConnection;
class ContactListViewDataItem;
class QPainter;

namespace Zorq {
class AgentContact;
}  // namespace Zorq

// What the outline and the application tell a cell about the row it paints.
struct ContactListRowContext {
    bool useColorScheme = false;  // the translucent blue-grey rows, else system colours
    bool isPointed = false;       // the pointer rests on the row
    bool isDragStarting = false;  // painting for a drag image: no background
};

// The contact's own phones, else its profile's, are not empty.
bool ContactHasPhones(const Zorq::AgentContact& contact);

class ContactListCell final {
public:
    enum DisplayConf : int { kDisplayContactList = 0, kDisplayVisibilityLists = 1 };

    ContactListCell() = default;

    // Ignored for none. Borrowed: the data model owns the contact.
    void setContact(const Zorq::AgentContact* contact, AccountConnection* account);
    const Zorq::AgentContact* contact() const { return _contact; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setOutlineViewItem(const ContactListViewDataItem* item) { _outlineViewItem = item; }
    const ContactListViewDataItem* outlineViewItem() const { return _outlineViewItem; }
    void setIsSelected(bool selected) { _isSelected = selected; }
    bool isSelected() const { return _isSelected; }
    void setDisplayConf(int conf) { _displayConf = conf; }
    int displayConf() const { return _displayConf; }
    void setStatusImageAlpha(double alpha) { _statusImageAlpha = alpha; }
    double statusImageAlpha() const { return _statusImageAlpha; }

    // Each recomputes the icon when the value changes.
    void setHasNewMessages(bool v);
    void setHasNewBlogs(bool v);
    void setIsTypingMessage(bool v);
    void setIsAuthRequest(bool v);
    void setLastChatMessageFlags(uint32_t flags);
    bool hasNewMessages() const { return _hasNewMessages; }
    bool hasNewBlogs() const { return _hasNewBlogs; }
    bool isTypingMessage() const { return _isTypingMessage; }
    bool isAuthRequest() const { return _isAuthRequest; }
    uint32_t lastChatMessageFlags() const { return _lastChatMessageFlags; }
    void setShowPhoto(bool v);
    void setShowStatus(bool v);

    // The icon blinks: status shown and new messages or an authorization request.
    bool needStatusImageAlpha() const { return _showStatus && (_hasNewMessages || _isAuthRequest); }
    bool needsAvatarPhoto() const { return _needsAvatarPhoto; }
    bool isAvatarPresent() const { return _isAvatarPresent; }
    const QImage& contactImage() const { return _contactImage; }
    // The picture's bundle name; empty for the contact's own photo or none.
    const QString& contactImageName() const { return _contactImageName; }
    const QString& statusImageName() const { return _statusImageName; }
    const QImage& statusImage() const { return _statusImage; }
    bool hasPhoneIndicator() const { return !_phoneImage.isNull(); }
    bool hasBlogIcon() const { return !_blogImage.isNull(); }
    // The preference showAvatars.
    static bool shouldShowPhoto();

    void updatePhoto();
    void updateStatusImage();

    // Where everything of a contact row goes; empty rectangles for what is not drawn.
    struct Layout {
        QRectF avatar;
        QRectF icon;
        QRectF phone;
        QRectF name;
        int nameFontType = 0;  // ControlDrawingHelper font flags
        QString subtitle;
        QRectF subtitleRect;
        bool subtitleBold = false;
        QRectF blogIcon;
        QRectF blogText;
    };
    Layout layout(const QRectF& frame) const;
    void drawBackground(QPainter& painter, const QRectF& frame, const ContactListRowContext& context) const;
    void drawWithFrame(QPainter& painter, const QRectF& frame, const ContactListRowContext& context) const;
    // The field editor of an inline rename: over the name line alone, no
    // taller than the line.
    QRectF editorFrame(const QRectF& frame, qreal editorHeight) const;

private:
    QString statusImageNameForContact() const;
    void updateIndicators();
    template <typename T>
    void setAndUpdate(T& field, T value);

    const Zorq::AgentContact* _contact = nullptr;
    AccountConnection* _accountConnection = nullptr;
    const ContactListViewDataItem* _outlineViewItem = nullptr;
    bool _isSelected = false;
    bool _showPhoto = true;
    bool _showStatus = true;
    bool _hasNewMessages = false;
    bool _hasNewBlogs = false;
    bool _isAuthRequest = false;
    bool _isTypingMessage = false;
    uint32_t _lastChatMessageFlags = 0;
    int _displayConf = kDisplayContactList;
    QImage _contactImage;
    QString _contactImageName;
    bool _isAvatarPresent = false;
    bool _needsAvatarPhoto = false;
    QImage _statusImage;
    QString _statusImageName;
    double _statusImageAlpha = 1.0;
    QImage _phoneImage;
    QImage _blogImage;
};

class ContactListGroupingCell final {
public:
    void setOutlineViewItem(const ContactListViewDataItem* item) { _outlineViewItem = item; }
    const ContactListViewDataItem* outlineViewItem() const { return _outlineViewItem; }
    // What an account row shows: the account's login.
    void setStringValue(const QString& text) { _stringValue = text; }

    // `isSelected`: the outline's selected row shows this cell's object.
    void drawWithFrame(QPainter& painter, const QRectF& frame, bool isSelected,
                       const ContactListRowContext& context) const;
    static QRectF editorFrame(const QRectF& frame);

private:
    const ContactListViewDataItem* _outlineViewItem = nullptr;
    QString _stringValue;
};
