#pragma once
// A contact's whole archive in the chat web view: newest first, in a window
// of pages that moves by a page with buttons at its top and bottom without a
// reload, filtered to incoming or outgoing messages, with selection by clicks
// (Ctrl toggles, Shift extends), text search upwards (newer) or downwards
// (older), and deletion of the selection from the archive file.
//
// Positions count in the shown list (the filtered list when a filter is on,
// else the archive), oldest first; block ids always carry archive positions.
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"

#include <QHash>
#include <QMap>

#include <memory>

namespace Desktop {

class ChatMessagesArchiveListViewController final : public ChatMessagesListViewController {
    Q_OBJECT
public:
    enum FilterType : int32_t { kFilterAll = 0, kFilterIncoming = 1, kFilterOutgoing = 2 };

    explicit ChatMessagesArchiveListViewController(const Desktop::ChatArchiveContext& context,
                                                   QWidget* parent = nullptr);
    ~ChatMessagesArchiveListViewController() override;

    void setContact(const Zorq::AgentContact* contact);

    // The shown list; null before the first page.
    const Zorq::AgentChatMessagesList* archive() const;
    quint64 startingPos() const { return _startingPos; }
    void setStartingPos(quint64 v) { _startingPos = v; }
    quint64 pageSize() const { return _pageSize; }
    void setPageSize(quint64 v) { _pageSize = v; }
    quint64 maxVisibleItems() const { return _maxVisibleItems; }
    void setMaxVisibleItems(quint64 v) { _maxVisibleItems = v; }
    quint64 currVisibleItems() const { return _currVisibleItems; }
    int32_t filterType() const { return _filterType; }
    bool hasSearchResults() const { return !_lastSearchCriteria.isEmpty(); }
    // Block id -> position in the shown list, in list order.
    const QMap<QString, quint64>& selectedMessages() const { return _selectedMessages; }
    // The selected messages, oldest first.
    QList<const Zorq::AgentChatMessage*> selectedMessagesInOrder() const;
    // How often the index maps were rebuilt (a deletion rebuilds them once).
    int indexMapRebuilds() const { return _indexMapRebuilds; }

    void reloadMessages() override;
    void applyFilter(int32_t type);
    void nextPageAction();
    void prevPageAction();
    void selectChatMessage(const QString& blockId);
    void clearChatSelection();
    void markSelectedMessages();
    // The block id of the found message; null when nothing was found.
    QString findArchiveMessage(const QString& text, bool searchNext, bool caseInsensitive);
    void addMessage(const Zorq::AgentChatMessage& message) override;
    void removeMessage(const Zorq::AgentChatMessage& message) override;
    void deleteSelectedMessages();
    void finishPacketChange();
    void decidePolicyForNavigation(const QUrl& url) override;

    // The position of the first message at or past `start`, walking towards
    // older messages when `down`, whose text or a grouped follow-up's holds
    // `text`; -1 for none.
    static qint64 findMessagePosition(const Zorq::AgentChatMessagesList& list, qint64 start, bool down,
                                      const QString& text, bool caseInsensitive);

    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

protected:
    QString buildMessagesHtml() override;
    void pageIsReady() override;

private:
    Desktop::ChatArchiveServices& _services;
    const Zorq::AgentChatMessagesList* shownList() const;
    quint64 shownCount() const;
    QString blockIdOfShownPosition(quint64 position) const;
    std::optional<quint64> shownPositionOfBlockId(const QString& blockId) const;
    const Zorq::AgentChatMessage* shownMessage(quint64 position) const;
    bool passesFilter(const Zorq::AgentChatMessage& message) const;
    void rebuildFilter();
    void dropArchive();
    void selectBlock(const QString& blockId, quint64 position);
    void deselectOutside(quint64 lowest, quint64 end);
    QString pageBlockScript(quint64 position, bool reversed) const;
    void runPageScript(const QString& body);
    void notifyDidLoad();
    void updateConfirmedContact(const Zorq::AgentContact& confirmed);
    void learnArchiveOffsets(const QList<const Zorq::AgentChatMessage*>& messages);

    std::unique_ptr<Zorq::AgentChatMessagesList> _archive;
    std::unique_ptr<Zorq::AgentChatMessagesList> _filteredArchive;
    int32_t _filterType = kFilterAll;
    quint64 _startingPos = 0;
    quint64 _pageSize = 100;
    quint64 _maxVisibleItems = 1000;
    quint64 _currVisibleItems = 0;
    QHash<QString, quint64> _messageIndexes;
    QHash<QString, quint64> _filteredMessageIndexes;
    QHash<const Zorq::AgentChatMessage*, quint64> _filteredIndexesMap;
    QMap<QString, quint64> _selectedMessages;
    QString _lastSearchCriteria;
    bool _caseInsensitiveSearch = true;
    bool _wasSearchNext = false;
    bool _isPacketChange = false;
    int _indexMapRebuilds = 0;
};

}  // namespace Desktop
