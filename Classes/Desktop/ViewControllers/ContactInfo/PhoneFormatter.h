#pragma once
// Keeps a phone field in the international form: "+" followed by digits.
// While typing, each proposed text is rewritten (a missing "+" put in front, a
// leading "+8" read as "+7", formatting characters dropped, anything after
// the first other character cut off) and the cursor goes to its end. The
// final check accepts "", "+" and "+" with decimal digits.
#include <QValidator>

#include <optional>

class PhoneFormatter final : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    // Rewrites `input` to what the field may hold; always Acceptable after that.
    State validate(QString& input, int& pos) const override;

    // The text a proposed one becomes; the same text when it stands as it is.
    static QString partialStringReplacement(const QString& proposed);
    // The final text, or none when it is not a phone (the field then shows
    // errorDescription() as its tool tip).
    static std::optional<QString> objectValueForString(const QString& text);
    static QString errorDescription();
};
