#pragma once
// A signal with any number of slots. A slot may disconnect itself or others
// while the signal is being emitted; a slot disconnected during an emission
// is not called afterwards.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace talk_base {

template <typename... Args>
class Signal final {
public:
    using Slot = std::function<void(Args...)>;

    int Connect(Slot slot)
    {
        const int id = _nextId++;
        _slots.emplace_back(id, std::move(slot));
        return id;
    }

    void Disconnect(int id)
    {
        std::erase_if(_slots, [id](const auto& entry) { return entry.first == id; });
    }

    void DisconnectAll() { _slots.clear(); }
    bool HasSlots() const { return !_slots.empty(); }

    void operator()(Args... args) const
    {
        std::vector<int> ids;
        ids.reserve(_slots.size());
        for (const auto& entry : _slots)
            ids.push_back(entry.first);
        for (int id : ids) {
            auto it = std::find_if(_slots.begin(), _slots.end(),
                                   [id](const auto& entry) { return entry.first == id; });
            if (it == _slots.end())
                continue;
            Slot slot = it->second;  // survives the slot disconnecting itself
            slot(args...);
        }
    }

private:
    std::vector<std::pair<int, Slot>> _slots;
    int _nextId = 1;
};

}  // namespace talk_base
