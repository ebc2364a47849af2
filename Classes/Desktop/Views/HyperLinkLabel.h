#pragma once
// A text label that acts as a link: hand cursor, optional hover highlight, and
// on a click either its delegate handles the URL or the application opens it.
#include <QColor>
#include <QLabel>
#include <QUrl>

#include <cstdint>
#include <functional>

class HyperLinkLabel;

class HyperLinkLabelDelegate {
public:
    virtual ~HyperLinkLabelDelegate() = default;
    // True when the delegate handled the click; false lets the application open the URL.
    virtual bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) = 0;
};

class HyperLinkLabel final : public QLabel {
    Q_OBJECT
public:
    // How the application opens a link nobody handled: the URL, the open
    // method and the account connection id. The application delegate installs it.
    using UrlOpener = std::function<void(const QUrl&, int32_t method, const QString& connectionId)>;
    static constexpr int32_t kOpenUrlDirectly = 101;
    static void setUrlOpener(UrlOpener opener);

    explicit HyperLinkLabel(QWidget* parent = nullptr);
    HyperLinkLabel(const QString& text, QWidget* parent);

    void setStringValue(const QString& text);
    QString stringValue() const { return text(); }

    const QUrl& hyperLinkUrl() const { return _hyperLinkUrl; }
    void setHyperLinkUrl(const QUrl& url);
    bool underlineLabel() const { return _underlineLabel; }
    void setUnderlineLabel(bool underline);
    bool autoSize() const { return _autoSize; }
    void setAutoSize(bool value) { _autoSize = value; }
    bool trackAlways() const { return _trackAlways; }
    void setTrackAlways(bool value) { _trackAlways = value; }
    bool highlightLabelOnMouseEnter() const { return _highlightLabelOnMouseEnter; }
    void setHighlightLabelOnMouseEnter(bool value) { _highlightLabelOnMouseEnter = value; }
    const QColor& highlightColor() const { return _highlightColor; }
    void setHighlightColor(const QColor& color) { _highlightColor = color; }
    HyperLinkLabelDelegate* linkDelegate() const { return _linkDelegate; }
    void setLinkDelegate(HyperLinkLabelDelegate* delegate) { _linkDelegate = delegate; }
    // A small integer the owner identifies the label by (the paginator's page index).
    int tag() const { return _tag; }
    void setTag(int tag) { _tag = tag; }

    // A URL and enabled: otherwise the label behaves as plain text.
    bool isActive() const;
    // The text colour the label shows when not highlighted.
    QColor textColor() const { return _textColor; }
    void setTextColor(const QColor& color);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setUpAttributes();
    void linkChanged();
    void createHyperLink();
    void showLook(bool underline, const QColor& color);
    void updateCursor();
    void fitWidth();
    bool windowIsKey() const;

    QUrl _hyperLinkUrl;
    bool _underlineLabel = true;
    bool _autoSize = true;
    bool _trackAlways = true;
    bool _highlightLabelOnMouseEnter = false;
    QColor _highlightColor;
    QColor _textColor;
    HyperLinkLabelDelegate* _linkDelegate = nullptr;
    int _tag = 0;
    bool _wasMouseDown = false;
};
