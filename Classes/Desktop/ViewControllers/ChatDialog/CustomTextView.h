#pragma once
// The text view that can pass Enter on instead of typing a line break, and
// that tells a second Enter within 0.55 s (a double Enter) from a single one,
// which becomes a line break once that time has passed. Key times are the
// events' own time stamps, so tests drive it with made-up ones.
//
// Every change of the text is proposed first (`proposeChange`), so that a
// subclass can refuse it, and reported when done (`textDidChange`).
#include <QTextEdit>

#include <functional>

class QTimer;

class CustomTextView : public QTextEdit {
    Q_OBJECT
public:
    // Seconds within which a second Enter completes a double Enter.
    static constexpr int kDoubleEnterMs = 550;

    explicit CustomTextView(QWidget* parent = nullptr);
    ~CustomTextView() override;

    bool skipEnterKey() const { return _skipEnterKey; }
    void setSkipEnterKey(bool skip) { _skipEnterKey = skip; }
    // Run on a double Enter; empty for none.
    void setDblEnterAction(std::function<void()> action) { _dblEnterAction = std::move(action); }
    bool hasDblEnterAction() const { return bool(_dblEnterAction); }
    // Where a passed-on Enter goes (the window's default button).
    void setPassedEnterHandler(std::function<void()> handler) { _passedEnterHandler = std::move(handler); }

    // The pending first Enter's timer fired: it is typed as a line break.
    void enterKeyTimerFired();
    bool hasPendingEnter() const { return _prevEnterPressTime != 0; }

signals:
    // After a change of the text made through the view.
    void textDidChange();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The range (UTF-16 units) is about to become `replacement`; false
    // refuses the change. The base accepts everything.
    virtual bool proposeChange(int location, int length, const QString& replacement) { return true; }

private:
    std::function<void()> _dblEnterAction;
    std::function<void()> _passedEnterHandler;
    bool _skipEnterKey = false;
    quint64 _prevEnterPressTime = 0;  // ms, 0 = none
    QTimer* _enterKeyTimer = nullptr;
};
