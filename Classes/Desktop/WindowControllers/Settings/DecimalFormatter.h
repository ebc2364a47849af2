#pragma once
// The validator of fields that take whole non-negative numbers: every
// character a decimal digit; the empty text is valid too (it reads as 0).
#include <QValidator>

class DecimalFormatter final : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
    // The field's number; 0 for the empty text, INT_MAX beyond it.
    static int intValue(const QString& text);
};
