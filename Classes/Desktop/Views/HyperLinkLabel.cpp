/*
 * Makes a text label act as a link once it has a URL and is enabled. Changes of the URL, the
 * underline or the text go through createHyperLink to showLook, which puts underline and colour
 * into the label's font and palette. A press marks the label and a release inside it counts as the
 * click: the delegate is asked first, and if it declines, the opener shared by all labels gets the
 * URL.
 */
#include "Classes/Desktop/Views/HyperLinkLabel.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace {
HyperLinkLabel::UrlOpener& urlOpener()
{
    static HyperLinkLabel::UrlOpener opener;
    return opener;
}
} // namespace

void HyperLinkLabel::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

HyperLinkLabel::HyperLinkLabel(QWidget* parent) : QLabel(parent)
{
    setUpAttributes();
}

HyperLinkLabel::HyperLinkLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setUpAttributes();
    setStringValue(text);
}

void HyperLinkLabel::setUpAttributes()
{
    // Selectable but never editable; a press on an active link starts no selection.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Kept apart from the palette, since showLook overwrites that colour while the label is
    // highlighted and leaveEvent needs the plain one back.
    _textColor = palette().color(QPalette::WindowText);
    updateCursor();
}

void HyperLinkLabel::setStringValue(const QString& text)
{
    setText(text);
    if (!_hyperLinkUrl.isEmpty())
        createHyperLink();
    fitWidth();
}

void HyperLinkLabel::setHyperLinkUrl(const QUrl& url)
{
    if (url == _hyperLinkUrl)
        return;
    _hyperLinkUrl = url;
    linkChanged();
}

void HyperLinkLabel::setUnderlineLabel(bool underline)
{
    if (underline == _underlineLabel)
        return;
    _underlineLabel = underline;
    linkChanged();
}

void HyperLinkLabel::setTextColor(const QColor& color)
{
    _textColor = color;
    // Keeps the underline now shown, so a colour set while hovered does not end the highlight's
    // underline.
    showLook(font().underline(), color);
}

bool HyperLinkLabel::isActive() const
{
    return !_hyperLinkUrl.isEmpty() && isEnabled();
}

void HyperLinkLabel::linkChanged()
{
    if (!text().isEmpty())
        createHyperLink();
    updateCursor();
    fitWidth();
}

void HyperLinkLabel::createHyperLink()
{
    if (text().isEmpty())
        return;
    showLook(_underlineLabel && !_hyperLinkUrl.isEmpty(), _textColor);
}

void HyperLinkLabel::showLook(bool underline, const QColor& color)
{
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void HyperLinkLabel::updateCursor()
{
    // Qt's widget cursor works whether or not the window is active, so the
    // hand needs no separate push for inactive windows.
    if (isActive())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void HyperLinkLabel::fitWidth()
{
    // The height stays as the owner set it.
    if (_autoSize)
        resize(sizeHint().width(), height());
}

bool HyperLinkLabel::windowIsKey() const
{
    return window()->isActiveWindow();
}

void HyperLinkLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    // An unset highlight colour is invalid, and then hovering adds the underline alone.
    if (_highlightLabelOnMouseEnter && isActive())
        showLook(true, _highlightColor.isValid() ? _highlightColor : _textColor);
}

void HyperLinkLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    _wasMouseDown = false;
    if (_highlightLabelOnMouseEnter && isActive())
        showLook(_underlineLabel, _textColor);
}

void HyperLinkLabel::mousePressEvent(QMouseEvent* event)
{
    // With _trackAlways off, a press in an inactive window goes to QLabel, so the click that
    // activates the window does not open the link.
    if (isActive() && (_trackAlways || windowIsKey())) {
        _wasMouseDown = true;
        setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    _wasMouseDown = false;
    QLabel::mousePressEvent(event);
}

void HyperLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!_wasMouseDown) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    _wasMouseDown = false;
    event->accept();
    // A release outside the label is no click: dragging off it before letting go opens nothing.
    if (!rect().contains(event->position().toPoint()))
        return;
    updateCursor();
    if (_hyperLinkUrl.isEmpty())
        return;
    // Copies: the delegate may clear the URL or change the page under us.
    const QUrl url = _hyperLinkUrl;
    if (_linkDelegate && _linkDelegate->didHyperlinkClick(this, url))
        return;
    // An empty std::function tests false, so without an installed opener the click ends here.
    if (const UrlOpener& opener = urlOpener())
        opener(url, kOpenUrlDirectly, QString());
}

void HyperLinkLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        updateCursor();
}
