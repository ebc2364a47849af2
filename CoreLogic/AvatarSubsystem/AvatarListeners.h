#pragma once
// A list of non-owning listeners, each held once in registration order,
// walked so that a listener may leave during its call without the next one
// being skipped.
#include <QList>

template <typename Listener>
class AvatarListeners final {
public:
    void add(Listener* listener)
    {
        if (listener && !_list.contains(listener))
            _list.append(listener);
    }
    void remove(Listener* listener) { _list.removeOne(listener); }
    bool contains(Listener* listener) const { return _list.contains(listener); }

    template <typename Call>
    void notify(const Call& call)
    {
        for (qsizetype i = 0; i < _list.size();) {
            Listener* listener = _list.at(i);
            call(*listener);
            if (i < _list.size() && _list.at(i) == listener)
                ++i;
        }
    }

private:
    QList<Listener*> _list;
};
