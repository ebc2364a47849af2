#pragma once
// Listener of the preferences store and of the accounts: which value changed,
// by property number (one space 0..62 shared by both). Both operations are
// optional. `value` points at the new value (a bool, a 32-bit integer or a
// record, as the number says; null where it says none) and is valid only
// during the call. A listener of several senders tells them apart by `sender`.
#include <QString>
#include <QVariant>

#include <cstdint>

class AgentPropertyHolderDelegate {
public:
    virtual ~AgentPropertyHolderDelegate() = default;

    virtual void onPropertyChanged(void* sender, int32_t propertyIndex, const void* value) {}
    virtual void onPropertyError(void* sender, int32_t propertyIndex, const QVariant& context,
                                 const QString& errorMessage)
    {
    }
};
