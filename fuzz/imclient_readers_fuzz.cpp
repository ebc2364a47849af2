// The own protocol's readers on arbitrary bodies, one target per family
// (chosen at build time): the contact list in both its forms, chat and
// presence messages, call signalling, and the catalogue-driven model. The
// first input byte picks the message type within the family (the seeds in
// fuzz/corpus/imclient_<family> follow the order of kTypes). A body a reader
// takes to its last byte must be refused once that byte is cut off: a short
// frame never reads as one with zeros and empty strings at its end. The one
// body that stays whole without it is a contact list whose last contact is a
// single byte (a mask that reads one "z" field, left empty): contacts take
// the rest of the body, so the cut leaves the list without that contact,
// which must read.
#include "ImClient/AgentMessage.h"
#include "ImClient/ContactList.h"
#include "ImClient/ContactListBody.h"
#include "ImClient/QebWireValues.h"
#include "ImClient/VeskMessageTypes.h"
#include "tests/ImClient/ConnectionTestSupport.h"
#include "tests/ImClient/RecordJson.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Qeb;

#if defined(READER_FAMILY_CONTACTLIST)
const std::vector<std::uint32_t> kTypes = {VESK_CS_CONTACT_LIST2};
#elif defined(READER_FAMILY_MESSAGES)
const std::vector<std::uint32_t> kTypes = {
    VESK_CS_MESSAGE_ACK,       VESK_CS_USER_STATUS,       VESK_CS_USER_INFO,       VESK_CS_OFFLINE_MESSAGE_ACK,
    VESK_CS_ANKETA_INFO,       VESK_CS_ADD_CONTACT_ACK,   VESK_CS_AUTHORIZE_ACK,   VESK_CS_FILE_TRANSFER,
    VESK_CS_FILE_TRANSFER_ACK, VESK_CS_PROXY_ACK,         VESK_CS_MAILBOX_STATUS_2, VESK_CS_USER_BLOG_STATUS,
    VESK_CS_MPOP_SESSION,      VESK_CS_ALERTS,            VESK_CS_USER_EXT_STATUS, VESK_CS_MESSAGE_STATUS,
    VESK_CS_SMS_ACK,           VESK_CS_MAILBOX_STATUS,    VESK_CS_PUT_UA_DATA_STATUS, VESK_CS_MODIFY_CONTACT_ACK};
#elif defined(READER_FAMILY_CALLS)
const std::vector<std::uint32_t> kTypes = {VESK_CS_UDP_MEDIA, VESK_CS_UDP_MEDIA_ACK, VESK_CS_VOIP_SESSION};
#endif

#if !defined(READER_FAMILY_CATALOGUE)
// Walks a contact list: its contacts and the size of its last record when
// that is a contact.
struct ContactTally {
    void header(std::uint32_t, std::string_view, std::string_view) {}
    void beginGroup() {}
    void groupField(std::size_t, const std::uint8_t*, std::size_t) {}
    void beginContact() {}
    void contactField(std::size_t, const std::uint8_t*, std::size_t) {}
    void endGroup(const std::uint8_t*, std::size_t) { lastContactSize = 0; }
    void endContact(const std::uint8_t*, std::size_t n)
    {
        ++contacts;
        lastContactSize = n;
    }

    std::size_t contacts = 0;
    std::size_t lastContactSize = 0;
};

// The reader's answer on the body as one packet of the type; `whole` tells
// whether it read every byte, `tally` what a contact list held.
bool readBody(std::uint32_t type, const QByteArray& bytes, bool& whole, ContactTally& tally)
{
    Qeb::AgentConnection conn;
    imctest::Recorder rec(&conn);
    bool ok = false;
    whole = false;
    rec.onPacket = [&](Qeb::AgentConnection& c) {
        ok = imctest::readCurrentOnly(c);
        whole = c.currentBody().atEnd();
    };
    conn.addDelegate(&rec);
    Qeb::AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
    Qeb::AgentConnectionProbe::feed(conn, imctest::packet(type, bytes));
    if (type == VESK_CS_CONTACT_LIST2) {
        // Its readers take the whole body whatever they walked.
        std::size_t walked = 0;
        contactlistbody::walkBody(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                                  tally, walked);
        whole = walked == std::size_t(bytes.size());
    }
    return ok;
}
#endif

}  // namespace

// Timers of the connection need an application object; no event loop runs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t pick = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

#if defined(READER_FAMILY_CATALOGUE)
    auto& factory = AgentMessageFactory::instance();
    const auto types = factory.registeredTypes();
    const std::uint32_t type = types[pick % types.size()];
    try {
        auto message = factory.createMessage(type, body.data(), body.size());
        if (type != VESK_CS_CONTACT_LIST2) {
            std::ostringstream out;
            message->write(out);
        }
    } catch (const std::runtime_error&) {
        // a damaged contact list
    }
    ComplexLpsStringSet set;
    set.setHasLength(pick & 1);
    set.setHasCount(pick & 2);
    set.parse(body.data(), body.size());
    ContactSearchParams params(std::uint32_t(body.size()) ^ pick);
    std::istringstream in(body);
    params.read(in);
#else
    const std::uint32_t type = kTypes[pick % kTypes.size()];
    const QByteArray bytes(body.data(), qsizetype(body.size()));
    bool whole = false;
    ContactTally full;
    if (readBody(type, bytes, whole, full) && whole && !bytes.isEmpty()) {
        bool ignored = false;
        ContactTally cut;
        const bool dropsAContact = full.lastContactSize == 1;
        if (readBody(type, bytes.chopped(1), ignored, cut) != dropsAContact)
            std::abort();  // a short frame taken as a whole one, or a list one contact shorter refused
        if (dropsAContact && cut.contacts != full.contacts - 1)
            std::abort();  // the cut list lost more than its last contact
    }
#endif
    return 0;
}
