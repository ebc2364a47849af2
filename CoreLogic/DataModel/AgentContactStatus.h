#pragma once
// One entry of the presence-status catalogue, and the catalogue itself: one
// shared list per communication type (0 own protocol, 1 OSCAR) loaded once
// from the "statusList" resource, with the look-ups the protocol clients and
// views need. The offline entry is the last of each list.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class AgentContactStatus;
using AgentContactStatusList = QList<std::shared_ptr<AgentContactStatus>>;

class AgentContactStatus final {
public:
    AgentContactStatus() = default;

    // The status numbers ("zorqcode") the code tells apart: offline (the last
    // entry of each list), online, unknown (a contact that has not authorized
    // us: its status is not known) and an extended status.
    static constexpr int32_t kOfflineZorqCode = 0;
    static constexpr int32_t kOnlineZorqCode = 1;
    static constexpr int32_t kUnknownZorqCode = 4;
    static constexpr int32_t kExtendedZorqCode = 6;

    // A catalogue entry: "code", "flag", "zorqcode", "title", "description",
    // "uri", "image"; a missing description is made from title and codes.
    static std::shared_ptr<AgentContactStatus> fromDictionary(const QVariantMap& entry);
    // An entry of the extended list ("title", "uri", "image"): zorqcode 6.
    static std::shared_ptr<AgentContactStatus> extendedFromDictionary(const QVariantMap& entry);
    std::shared_ptr<AgentContactStatus> copy() const { return std::make_shared<AgentContactStatus>(*this); }

    const QString& title() const { return _title; }
    void setTitle(const QString& v) { _title = v; }
    const QString& description() const { return _description; }
    void setDescription(const QString& v) { _description = v; }
    uint32_t code() const { return _code; }
    void setCode(uint32_t v) { _code = v; }
    uint32_t flag() const { return _flag; }
    void setFlag(uint32_t v) { _flag = v; }
    int32_t zorqcode() const { return _zorqcode; }
    void setZorqcode(int32_t v) { _zorqcode = v; }
    const QString& uri() const { return _uri; }
    void setUri(const QString& v) { _uri = v; }
    const QString& image() const { return _image; }
    void setImage(const QString& v) { _image = v; }

    // The shared list of type 0 or 1, loaded on first use (an empty list
    // counts as not loaded and is tried again); null for any other type.
    static const AgentContactStatusList* statusListForCommunicationType(int type);
    static const AgentContactStatusList* statusListForQeb() { return statusListForCommunicationType(0); }
    static const AgentContactStatusList* statusListForOscar() { return statusListForCommunicationType(1); }

    // By protocol status word: code = word & 0x7FFFFFFF and flag = word &
    // 0xC0000000. Type 0 searches the own list, any other type the OSCAR list.
    static std::shared_ptr<AgentContactStatus> standardStatusForCode(uint32_t statusWord, int type);
    // 0 is the last (offline) entry; otherwise the first with that number.
    static std::shared_ptr<AgentContactStatus> standardStatusForZorqCode(int32_t zorqcode, int type);
    // Exact URI; none for an empty text. Type as for the code look-up.
    static std::shared_ptr<AgentContactStatus> standardStatusForUri(const QString& uri, int type);

    // The same look-ups over a given list.
    static std::shared_ptr<AgentContactStatus> findByCode(const AgentContactStatusList& list, uint32_t statusWord);
    static std::shared_ptr<AgentContactStatus> findByZorqCode(const AgentContactStatusList& list, int32_t zorqcode);
    static std::shared_ptr<AgentContactStatus> findByUri(const AgentContactStatusList& list, const QString& uri);

    // Reads a list of the given type from a catalogue resource ("statusList"
    // or "extStatusList"); empty when the resource or its section is missing.
    static AgentContactStatusList loadList(const QString& resourceName, int type, bool extended);

private:
    QString _title;
    QString _description;
    uint32_t _code = 0;
    uint32_t _flag = 0;
    int32_t _zorqcode = 0;
    QString _uri;
    QString _image;
};
