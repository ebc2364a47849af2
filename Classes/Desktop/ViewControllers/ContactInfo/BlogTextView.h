#pragma once
// The micro-post's text view: the chat editor's Enter handling with a length
// limit in UTF-16 units over every way text comes in (keys, pastes and drops,
// input methods). An insertion that would pass the limit keeps only the part
// that fits, selected; one with nothing that fits is refused.
#include "Classes/Desktop/ViewControllers/ChatDialog/CustomTextView.h"

#include <functional>

class BlogTextView final : public CustomTextView {
    Q_OBJECT
public:
    explicit BlogTextView(QWidget* parent = nullptr);

    // The characters allowed in all; 0 accepts nothing.
    int maxLength() const { return _maxLength; }
    void setMaxLength(int length) { _maxLength = length; }
    // Runs after the view rebuilt the text itself with a cut insertion.
    void setDidCutInsertion(std::function<void()> hook) { _didCutInsertion = std::move(hook); }

protected:
    bool proposeChange(int location, int length, const QString& replacement) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    int _maxLength = 0;
    std::function<void()> _didCutInsertion;
};
