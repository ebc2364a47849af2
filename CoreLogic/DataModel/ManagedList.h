#pragma once
// A list of item pointers that deletes its items when it owns them. The data
// model keeps every record collection in one (contacts, profiles, groups,
// messages, smiles, status items); the merged list of all accounts uses a
// non-owning one over the accounts' lists.
//
// Items are handed out as plain pointers that stay valid until the list
// changes; callers that need an item longer keep a copy.
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace IMC {

template <class T>
class ManagedListT {
public:
    explicit ManagedListT(bool isOwner = true) : _isOwner(isOwner) {}
    virtual ~ManagedListT() { clear(); }
    ManagedListT(const ManagedListT&) = delete;
    ManagedListT& operator=(const ManagedListT&) = delete;

    bool isOwner() const { return _isOwner; }
    // Changing the flag hands the items over (or back) without touching them.
    void setOwner(bool isOwner) { _isOwner = isOwner; }

    qsizetype count() const { return qsizetype(_list.size()); }
    bool isEmpty() const { return _list.empty(); }
    // Null for an index out of range.
    T* at(qsizetype index) const
    {
        return index >= 0 && index < count() ? _list[size_t(index)] : nullptr;
    }
    T* operator[](qsizetype index) const { return at(index); }
    T* first() const { return at(0); }
    T* last() const { return at(count() - 1); }
    qsizetype indexOfItem(const T* item) const
    {
        const auto it = std::find(_list.begin(), _list.end(), item);
        return it == _list.end() ? -1 : qsizetype(it - _list.begin());
    }

    // The list takes the item over when it owns its items.
    void append(T* item) { _list.push_back(item); }
    // A position past the end appends; a negative one inserts at the front.
    void insert(qsizetype position, T* item)
    {
        _list.insert(_list.begin() + std::clamp<qsizetype>(position, 0, count()), item);
    }
    void reserve(qsizetype n) { _list.reserve(size_t(std::max<qsizetype>(n, 0))); }

    // Deletes the items of an owning list (each slot emptied before the next
    // item goes, so an item's destructor never sees a dangling sibling), then
    // empties the vector.
    void clear()
    {
        if (_isOwner) {
            for (T*& item : _list) {
                T* doomed = item;
                item = nullptr;
                delete doomed;
            }
        }
        _list.clear();
    }

    // Detach without deleting; null when absent.
    T* takeAt(qsizetype index)
    {
        T* item = at(index);
        if (item || (index >= 0 && index < count()))
            _list.erase(_list.begin() + index);
        return item;
    }
    T* takeItem(const T* item)
    {
        const qsizetype i = indexOfItem(item);
        return i < 0 ? nullptr : takeAt(i);
    }

    auto begin() const { return _list.begin(); }
    auto end() const { return _list.end(); }
    const std::vector<T*>& items() const { return _list; }

protected:
    std::vector<T*> _list;
    bool _isOwner = true;
};

}  // namespace IMC
