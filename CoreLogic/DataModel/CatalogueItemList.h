#pragma once
// An owning list of catalogue records (smiles, extended statuses) in file
// order, looked up by id ignoring case. Clearing or destroying the list
// deletes its records; pointers handed out stay valid until then.
#include <QString>

#include <memory>
#include <vector>

namespace Zorq {

template <typename Item>
class CatalogueItemList {
public:
    qsizetype count() const { return qsizetype(_items.size()); }
    bool isEmpty() const { return _items.empty(); }
    // Null past the end.
    const Item* at(qsizetype index) const
    {
        return index >= 0 && index < count() ? _items[size_t(index)].get() : nullptr;
    }
    const Item* operator[](qsizetype index) const { return at(index); }

    void add(std::unique_ptr<Item> item)
    {
        if (item)
            _items.push_back(std::move(item));
    }
    // Detaches the record at the index; null when the index is out of range.
    std::unique_ptr<Item> takeAt(qsizetype index)
    {
        if (index < 0 || index >= count())
            return nullptr;
        std::unique_ptr<Item> item = std::move(_items[size_t(index)]);
        _items.erase(_items.begin() + index);
        return item;
    }
    void clear() { _items.clear(); }

    // The first record whose id equals `id` ignoring case; -1 when none.
    qsizetype indexOfId(const QString& id) const
    {
        for (size_t i = 0; i < _items.size(); ++i) {
            if (_items[i]->id().compare(id, Qt::CaseInsensitive) == 0)
                return qsizetype(i);
        }
        return -1;
    }
    const Item* itemWithId(const QString& id) const { return at(indexOfId(id)); }

    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }

private:
    std::vector<std::unique_ptr<Item>> _items;
};

}  // namespace Zorq
