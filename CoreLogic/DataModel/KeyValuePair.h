#pragma once
// A general pair of values: pick-list entries, search criteria, remembered
// links and the nodes of a parsed XML tree. Values are property-list style
// QVariants (a pair can itself be held in a QVariant).
#include <QVariant>

class KeyValuePair final {
public:
    KeyValuePair() = default;
    KeyValuePair(QVariant key, QVariant value) : _key(std::move(key)), _value(std::move(value)) {}

    static KeyValuePair pair() { return {}; }
    static KeyValuePair pairWithKey(QVariant key, QVariant value)
    {
        return {std::move(key), std::move(value)};
    }

    const QVariant& key() const { return _key; }
    void setKey(QVariant key) { _key = std::move(key); }
    const QVariant& value() const { return _value; }
    void setValue(QVariant value) { _value = std::move(value); }

    friend bool operator==(const KeyValuePair& a, const KeyValuePair& b)
    {
        return a._key == b._key && a._value == b._value;
    }

private:
    QVariant _key;
    QVariant _value;
};

Q_DECLARE_METATYPE(KeyValuePair)
