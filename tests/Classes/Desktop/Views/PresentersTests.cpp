// The contact status and avatar presenters: which icon, text and picture a
// contact gets, and when the avatar still has to be requested.
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "Platform/Localized.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QSet>

namespace {

// Checks how the status holder and the avatar holder turn contact data into an icon, a title and a
// picture. The status tests build a contact, pass the holder a pointer to it, set the holder's
// flags and call updateStatusInfo before reading the results. The avatar tests install a table of
// generated PNGs as the static avatar source, ask a holder for its picture and then read which one
// was picked and whether the photo still has to be requested. The case tables mostly pin
// precedence, so their rows often set conditions that must lose.
QString localized(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

std::shared_ptr<AgentContactStatus> statusWithZorqcode(int zorqcode, const QString& title = {})
{
    auto status = std::make_shared<AgentContactStatus>();
    status->setZorqcode(zorqcode);
    status->setTitle(title);
    return status;
}

Zorq::AgentContact contactWith(uint32_t flags, uint32_t serverFlags, int zorqcode, const QString& uri = {})
{
    Zorq::AgentContact contact;
    contact.setEmail(QStringLiteral("friend@zorq.test"));
    contact.setFlags(flags);
    contact.setServerFlags(serverFlags);
    contact.setStatus(statusWithZorqcode(zorqcode));
    contact.setStatusUri(uri);
    return contact;
}

TEST(ContactStatusHolder, IconRulesInOrder)
{
    using Zorq::kContactFlagConference;
    using Zorq::kContactFlagPhone;
    using Zorq::kServerFlagNotAuthorized;
    struct Case {
        const char* name;
        uint32_t flags, serverFlags;
        bool auth, newMessages, typing;
        uint32_t messageFlags;
        QString uri;
        QString icon;
        int64_t tag;
    };
    // Several conditions can hold at once, and the expected icon shows which wins: in the first
    // row an auth request beats unread and typing. Message flags 0x4000 pick the wake-up icon,
    // while 0x4040, with 0x40 added, gets the plain message icon. A tag of -1 goes with the icons
    // that do not come from the status; the last two rows expect the status code itself.
    const Case cases[] = {
        {"auth request over unread", 0, kServerFlagNotAuthorized, true, true, true, 0, {}, "AuthRequestMac.png", -1},
        {"not authorized", 0, kServerFlagNotAuthorized, false, true, false, 0, {}, "StatusGrayMac.png", -1},
        {"wake-up", 0, 0, false, true, true, 0x4000, {}, "WakeUpMac.png", -1},
        {"system wake-up", 0, 0, false, true, false, 0x4040, {}, "ChatMessageMac.png", -1},
        {"plain message", 0, 0, false, true, false, 0, {}, "ChatMessageMac.png", -1},
        {"typing conference", kContactFlagConference, 0, false, false, true, 0, {}, "ConferenceTypingMsgMac.png", -1},
        {"typing contact", kContactFlagPhone, 0, false, false, true, 0, {}, "ContactTypingMsgMac.png", -1},
        {"phone contact", kContactFlagPhone, 0, false, false, false, 0, {}, "status_phone.png", -1},
        {"conference", kContactFlagConference, 0, false, false, false, 0, {}, "ConferenceMac.png", -1},
        {"mobile", 0, 0, false, false, false, 0, QStringLiteral("status_mobile"), "status_vesk_mobile", 1},
        {"away", 0, 0, false, false, false, 0, {}, "StatusAway2Mac.png", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tag of -1 is no status code, so those contacts get code 1; otherwise the tag doubles
        // as the code.
        const Zorq::AgentContact contact = contactWith(c.flags, c.serverFlags, c.tag < 0 ? 1 : int(c.tag), c.uri);
        ContactStatusHolder holder(&contact, nullptr);
        holder.setLastChatMessageFlags(c.messageFlags);
        holder.setIsAuthRequest(c.auth);
        holder.setHasNewMessages(c.newMessages);
        holder.setIsTypingMessage(c.typing);
        // Needed even after the setters, because a setter given the current value recomputes
        // nothing.
        holder.updateStatusInfo();
        EXPECT_EQ(holder.statusImageName(), c.icon);
        EXPECT_EQ(holder.statusTag(), c.tag);
        // Every icon is a 16 x 16 image of the resources.
        EXPECT_EQ(holder.statusImage().size(), QSize(16, 16));
    }
}

TEST(ContactStatusHolder, TitleRulesInOrder)
{
    using Zorq::kContactFlagConference;
    using Zorq::kContactFlagPhone;
    struct Case {
        const char* name;
        uint32_t flags, serverFlags;
        bool auth;
        QStringList phones;
        QString statusTitle;
        QString title;
    };
    // A phone contact ignores both the auth request and the server flag, and a conference ignores
    // its own title as well. 0x8001 sets both the unauthorized and the temporary bit, and
    // unauthorized wins; 0x8000 alone gives temporary. With none of these, an own title beats the
    // standard one for status 2.
    const Case cases[] = {
        {"phone without phones", kContactFlagPhone, 0x1, true, {}, {}, localized("NoPhoneContactCellCaption")},
        {"phone with a phone", kContactFlagPhone, 0, false, {"79161234567"}, {}, "+7 916 123-45-67"},
        {"conference", kContactFlagConference, 0x1, true, {}, "own", StatusTitleForType(2)},
        {"auth request", 0, 0x1, true, {}, "own", localized("ContactCellSubtitleAuthRequest")},
        {"not authorized", 0, 0x8001, false, {}, "own", localized("ContactCellSubtitleUnauthorized")},
        {"temporary", 0, 0x8000, false, {}, "own", localized("StatusTitleTemporary")},
        {"own status title", 0, 0, false, {}, "At lunch", "At lunch"},
        {"standard title", 0, 0, false, {}, {}, StatusTitleForType(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zorq::AgentContact contact = contactWith(c.flags, c.serverFlags, 2);
        contact.setPhones(c.phones);
        contact.setStatusTitle(c.statusTitle);
        ContactStatusHolder holder(&contact, nullptr);
        holder.setIsAuthRequest(c.auth);
        holder.updateStatusInfo();
        EXPECT_EQ(holder.statusTitle(), c.title);
    }
}

TEST(ContactStatusHolder, RecomputesOnlyOnChangeAndServesProfiles)
{
    Zorq::AgentContact contact = contactWith(0, 0, 1);
    ContactStatusHolder holder(&contact, nullptr);
    EXPECT_TRUE(holder.statusImage().isNull()) << "nothing before the first update";
    holder.updateStatusInfo();
    EXPECT_EQ(holder.statusImageName(), "StatusOnline2Mac.png");

    // The contact changes behind the holder's back: a flag set to its
    // current value recomputes nothing, a changed one recomputes everything.
    contact.setFlags(Zorq::kContactFlagConference);
    holder.setHasNewMessages(false);
    EXPECT_EQ(holder.statusImageName(), "StatusOnline2Mac.png");
    holder.setIsTypingMessage(true);
    // The conference variant proves that the recompute read the contact's new flags too, not just
    // the typing state.
    EXPECT_EQ(holder.statusImageName(), "ConferenceTypingMsgMac.png");

    Zorq::AgentContactInfo profile;
    profile.setEmail(QStringLiteral("someone@zorq.test"));
    profile.setStatus(statusWithZorqcode(2));
    ContactStatusHolder profileHolder(&profile, nullptr);
    profileHolder.updateStatusInfo();
    EXPECT_EQ(profileHolder.statusTitle(), StatusTitleForType(2));
    EXPECT_FALSE(profileHolder.statusImage().isNull());

    // A null contact is allowed and leaves title and image null after the update. The cast says
    // which kind of pointer is meant, since a profile is accepted as well.
    ContactStatusHolder empty(static_cast<const Zorq::AgentContact*>(nullptr), nullptr);
    empty.updateStatusInfo();
    EXPECT_TRUE(empty.statusTitle().isNull());
    EXPECT_TRUE(empty.statusImage().isNull());
}

// ---- avatars ----

QByteArray pngOfColour(QColor colour, int size)
{
    // The size matters more than the colour: the width survives PNG encoding, and Picks recognises
    // a cached picture by it.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The cache as a table: (id, type) -> entry with or without a photo.
class FakeAvatarSource final : public ContactAvatarSource {
public:
    void add(const QString& id, int type, bool photo)
    {
        // Type 1 gives a picture 10 pixels wide and type 2 one of 20, so the width tells which
        // entry was used. Without a photo the key is still stored, with empty bytes, so the entry
        // exists but has no photo.
        entries[{id, type}] = photo ? pngOfColour(QColor(10 * type, 0, 0), 10 * type) : QByteArray();
        photos[{id, type}] = photo;
    }
    bool isAvatarInfoExist(const QString& id, int type) const override { return entries.contains({id, type}); }
    bool isAvatarPhotoPresent(const QString& id, int type) const override { return photos.value({id, type}); }
    QByteArray getAvatarById(const QString& id, int type) const override { return entries.value({id, type}); }

    QMap<std::pair<QString, int>, QByteArray> entries;
    QMap<std::pair<QString, int>, bool> photos;
};

class ContactAvatarHolderTest : public ::testing::Test {
protected:
    void SetUp() override { ContactAvatarHolder::setAvatarSource(&source); }
    // The source is a member of the fixture while the holder class is given it statically, so it
    // is withdrawn before the fixture is destroyed.
    void TearDown() override { ContactAvatarHolder::setAvatarSource(nullptr); }
    FakeAvatarSource source;
};

TEST_F(ContactAvatarHolderTest, Picks)
{
    source.add(QStringLiteral("photo@zorq.test"), 2, true);
    source.add(QStringLiteral("nophoto@zorq.test"), 2, false);
    source.add(QStringLiteral("small@zorq.test"), 1, true);
    source.add(QStringLiteral("normal@zorq.test"), 1, true);
    source.add(QStringLiteral("normal@zorq.test"), 2, true);
    struct Case {
        const char* name;
        QString id;
        int64_t type;
        bool phone, conference, useFixedPictures, fallback;
        QString picked;  // empty: a cached avatar
        int cachedSize;  // of the cached avatar shown
        bool present, needsPhoto;
    };
    // A type 3 request with no entry of its own tries type 2, then type 1: normal@ gets the 20
    // pixel picture and small@ the 10 pixel one. Such a substitute does not count as present, so
    // the photo is still needed. A type 2 request takes no smaller one. An entry without a photo
    // shows the no-photo picture and asks for nothing, while a contact with no entry shows the
    // waiting picture and needs a request.
    const Case cases[] = {
        {"phone picture", "x@zorq.test", 2, true, false, true, true, "phone_photo.png", 0, true, false},
        {"conference picture", "x@zorq.test", 2, false, true, true, true, "ConferenceAvatarMac.png", 0, true, false},
        {"phone, fixed pictures off", "x@zorq.test", 2, true, false, false, true, "no_photo_large.png", 0, true, false},
        {"conference, fixed pictures off", "x@zorq.test", 1, false, true, false, true, "no_photo_large.png", 0, true,
         false},
        {"cached photo", "photo@zorq.test", 2, false, false, true, true, {}, 20, true, false},
        {"entry without photo", "nophoto@zorq.test", 2, false, false, true, true, "no_photo_large.png", 0, false,
         false},
        {"not cached", "new@zorq.test", 2, false, false, true, true, "wait_photo.png", 0, false, true},
        {"large falls back to small", "small@zorq.test", 3, false, false, true, true, {}, 10, false, true},
        {"large prefers normal", "normal@zorq.test", 3, false, false, true, true, {}, 20, false, true},
        {"large without fallback", "small@zorq.test", 3, false, false, true, false, "wait_photo.png", 0, false, true},
        {"fallback only for large", "small@zorq.test", 2, false, false, true, true, "wait_photo.png", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactAvatarHolder holder(c.id, c.type);
        holder.setIsConference(c.conference);
        holder.setIsPhoneContact(c.phone);
        holder.setIsUseConferenceAndPhoneAvatars(c.useFixedPictures);
        holder.setReturnSmallAvatarsIfThereIsNoBig(c.fallback);
        // Asked for first, because the name and the two flags checked below describe this pick.
        const QImage picture = holder.getAvatarImage();
        EXPECT_FALSE(picture.isNull());
        EXPECT_EQ(holder.pickedImageName(), c.picked);
        if (c.cachedSize) {
            EXPECT_EQ(picture.width(), c.cachedSize);
        }
        EXPECT_EQ(holder.isAvatarPresent(), c.present);
        EXPECT_EQ(holder.isNeedsAvatarPhoto(), c.needsPhoto);
    }
}

TEST_F(ContactAvatarHolderTest, FlagsAndCopies)
{
    ContactAvatarHolder holder(QStringLiteral("new@zorq.test"), 3);
    EXPECT_TRUE(holder.returnSmallAvatarsIfThereIsNoBig());
    EXPECT_TRUE(holder.isUseConferenceAndPhoneAvatars());
    holder.setIsConference(true);
    holder.setIsPhoneContact(true);
    EXPECT_FALSE(holder.isConference()) << "a phone contact is no conference";
    // Clearing the phone flag does not bring the conference back: the pick below still needs a
    // photo, which a conference picture would not.
    holder.setIsPhoneContact(false);
    // The picture is dropped; the call is made for the flags it leaves in the holder, which the
    // copy must carry over.
    holder.getAvatarImage();

    const ContactAvatarHolder copy = holder;
    EXPECT_EQ(copy.contactId(), holder.contactId());
    EXPECT_EQ(copy.avatarType(), 3);
    EXPECT_TRUE(copy.isNeedsAvatarPhoto());
    EXPECT_FALSE(copy.isAvatarPresent());
}

}  // namespace
