#pragma once
// A row of page links in sets of ten, with first, previous-set, next-set and
// last links around them. The current page shows as plain text.
#include "Classes/Desktop/Views/HyperLinkLabel.h"

#include <QList>
#include <QWidget>

#include <cstdint>

class PaginatorViewController final : public QWidget, public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    // Tags of the special links: the ends of the signed 32-bit range.
    static constexpr int kFirstPageTag = INT32_MIN;
    static constexpr int kPreviousSetTag = INT32_MIN + 1;
    static constexpr int kNextSetTag = INT32_MAX - 1;
    static constexpr int kLastPageTag = INT32_MAX;
    static constexpr uint64_t kPagesPerSet = 10;

    explicit PaginatorViewController(QWidget* parent = nullptr);
    ~PaginatorViewController() override;

    uint64_t totalCount() const { return _totalCount; }
    uint64_t pageSize() const { return _pageSize; }
    uint64_t currentPage() const { return _currentPage; }
    uint64_t totalPages() const;
    void setItemsCount(uint64_t totalCount, uint64_t pageSize, uint64_t currentPage);

    // The links in the row, left to right (special links included).
    QList<HyperLinkLabel*> shownLinks() const;

    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;

signals:
    // The user chose another page; read currentPage().
    void changePage(PaginatorViewController* paginator);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HyperLinkLabel* makeSpecialLink(const QString& text, int tag);
    // A page link made after the template: its font, colours, look and row.
    HyperLinkLabel* cloneLinkTemplate();
    void rebuildLinks();
    void placeLink(HyperLinkLabel* link, int& x);

    uint64_t _totalCount = 0;
    uint64_t _pageSize = 0;
    uint64_t _currentPage = 0;
    uint64_t _currentSet = 0;
    QWidget* _placeholderView = nullptr;
    HyperLinkLabel* _linkTemplate = nullptr;
    QString _pageFormat = QStringLiteral("%1");
    QList<HyperLinkLabel*> _allLinks;
    HyperLinkLabel* _firstPageLink = nullptr;
    HyperLinkLabel* _previousLink = nullptr;
    HyperLinkLabel* _nextLink = nullptr;
    HyperLinkLabel* _lastPageLink = nullptr;
};
