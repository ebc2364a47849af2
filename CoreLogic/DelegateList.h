#pragma once
// A listener list as the accounts and protocol clients keep it: non-owning,
// each listener once, in registration order. Notification walks it by index
// and re-reads its length at every step: a listener that leaves (or removes
// another) during its call makes the same index be tried again, so nobody is
// skipped or called twice; listeners added during a walk are reached too.
#include <QList>

#include <utility>

template <class Listener>
class DelegateList final {
public:
    void add(Listener* listener)
    {
        if (listener && !_items.contains(listener))
            _items.append(listener);
    }
    void remove(Listener* listener) { _items.removeOne(listener); }
    bool contains(Listener* listener) const { return _items.contains(listener); }
    const QList<Listener*>& items() const { return _items; }
    qsizetype size() const { return _items.size(); }

    template <class Call>
    void forEach(Call&& call)
    {
        for (qsizetype i = 0; i < _items.size();) {
            const qsizetype before = _items.size();
            call(_items.at(i));
            if (_items.size() >= before)
                ++i;
        }
    }

private:
    QList<Listener*> _items;
};
