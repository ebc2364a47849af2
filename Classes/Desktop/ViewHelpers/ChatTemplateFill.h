#pragma once
// Fills a template's placeholders in one pass over the template: a value is
// never searched again, so text that happens to hold a placeholder ("%S2" in
// a message) stays as it is.
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <utility>

namespace Desktop {

using TemplateValue = std::pair<QStringView, QString>;

inline QString fillTemplate(const QString& text, std::initializer_list<TemplateValue> values)
{
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    while (position < text.size()) {
        const TemplateValue* best = nullptr;
        qsizetype bestAt = -1;
        for (const TemplateValue& value : values) {
            const qsizetype at = text.indexOf(value.first, position);
            // The earliest placeholder wins; at one place the one listed first.
            if (at >= 0 && (bestAt < 0 || at < bestAt)) {
                best = &value;
                bestAt = at;
            }
        }
        if (!best)
            break;
        result += QStringView(text).mid(position, bestAt - position);
        result += best->second;
        position = bestAt + best->first.size();
    }
    result += QStringView(text).mid(position);
    return result;
}

}  // namespace Desktop
