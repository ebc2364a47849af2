// The chat editor's styles: defaults, the per-contact saved style, the style
// buttons and menu, the alignment group, the background colour, ignoring the
// peers' styles, formatted paste and smile insertion.
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "Platform/Localized.h"
#include "Platform/Rtf.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

namespace Desktop {

namespace {

constexpr int kMenuReleaseMs = 100;
constexpr double kDefaultFontSize = 12;

// Keys of the saved style: plain values, readable in "viewItems.bin".
const QString kFamilyKey = QStringLiteral("FontFamily");
const QString kSizeKey = QStringLiteral("FontSize");
const QString kBoldKey = QStringLiteral("Bold");
const QString kItalicKey = QStringLiteral("Italic");
const QString kUnderlineKey = QStringLiteral("Underline");
const QString kStrikeKey = QStringLiteral("StrikeThrough");
const QString kShadowKey = QStringLiteral("Shadow");
const QString kTextColorKey = QStringLiteral("TextColor");
const QString kAlignmentKey = QStringLiteral("Alignment");

const Qt::Alignment kSegmentAlignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignJustify, Qt::AlignRight};

Platform::PlistArray colorArray(const QColor& color)
{
    return Platform::PlistArray{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

std::optional<QColor> qcolorFromValue(const Platform::PlistValue& value)
{
    if (!value.isArray() || value.toArray().size() < 3)
        return std::nullopt;
    const Platform::PlistArray& a = value.toArray();
    return QColor::fromRgbF(float(a.at(0).toDouble()), float(a.at(1).toDouble()), float(a.at(2).toDouble()),
                            a.size() > 3 ? float(a.at(3).toDouble(1)) : 1.0f);
}

int segmentOf(Qt::Alignment alignment)
{
    if (alignment & Qt::AlignRight)
        return 3;
    if (alignment & Qt::AlignHCenter)
        return 1;
    if (alignment & Qt::AlignJustify)
        return 2;
    return 0;
}

// The shared picker goes into a menu and comes back out without being freed.
class SmilePickerAction final : public QWidgetAction {
    Q_OBJECT
public:
    SmilePickerAction(SmileSelectorsManagerViewController& picker, QObject* parent)
        : QWidgetAction(parent), _picker(&picker)
    {
    }

protected:
    QWidget* createWidget(QWidget* parent) override
    {
        SmileSelectorsManagerViewController* picker = _picker;
        if (!picker)
            return nullptr;
        picker->setParent(parent);
        picker->show();
        return picker;
    }
    void deleteWidget(QWidget* widget) override
    {
        widget->hide();
        widget->setParent(nullptr);
    }

private:
    QPointer<SmileSelectorsManagerViewController> _picker;
};

}  // namespace

QFont ChatDialogViewController::defaultFont()
{
    for (const char* family : {"Arial", "Helvetica", "Tahoma"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            QFont font(QString::fromLatin1(family));
            font.setPointSizeF(kDefaultFontSize);
            return font;
        }
    }
    // The family the system font resolves to, not a generic name without faces.
    QFont system(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    system.setPointSizeF(kDefaultFontSize);
    return system;
}

bool ChatDialogViewController::familyHasFace(const QString& family, bool bold, bool italic)
{
    const QString resolved = QFontInfo(QFont(family)).family();
    for (const QString& style : QFontDatabase::styles(resolved)) {
        // An oblique face serves as the italic one.
        const QFont face = QFontDatabase::font(resolved, style, int(kDefaultFontSize));
        const bool faceItalic = QFontDatabase::italic(resolved, style) || face.style() != QFont::StyleNormal;
        const bool faceBold = QFontDatabase::weight(resolved, style) >= QFont::DemiBold;
        if (faceBold == bold && faceItalic == italic)
            return true;
    }
    return false;
}

Platform::PlistDictionary ChatDialogViewController::dictionaryFromFormat(const QTextCharFormat& format,
                                                                         int alignment)
{
    Platform::PlistDictionary d;
    const QFont font = format.font();
    d.insert(kFamilyKey, font.family());
    d.insert(kSizeKey, font.pointSizeF() > 0 ? font.pointSizeF() : kDefaultFontSize);
    d.insert(kBoldKey, font.bold());
    d.insert(kItalicKey, font.italic());
    d.insert(kUnderlineKey, font.underline());
    d.insert(kStrikeKey, font.strikeOut());
    d.insert(kShadowKey, format.boolProperty(Platform::Rtf::kShadowProperty));
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        d.insert(kTextColorKey, colorArray(format.foreground().color()));
    d.insert(kAlignmentKey, alignment);
    return d;
}

QTextCharFormat ChatDialogViewController::formatFromDictionary(const Platform::PlistDictionary& d, int* alignment)
{
    QTextCharFormat format;
    QFont font = defaultFont();
    if (d.contains(kFamilyKey) && !d.value(kFamilyKey).toString().isEmpty())
        font.setFamily(d.value(kFamilyKey).toString());
    const double size = d.value(kSizeKey).toDouble(kDefaultFontSize);
    font.setPointSizeF(size > 0 && size < 200 ? size : kDefaultFontSize);
    font.setBold(d.value(kBoldKey).toBool());
    font.setItalic(d.value(kItalicKey).toBool());
    font.setUnderline(d.value(kUnderlineKey).toBool());
    font.setStrikeOut(d.value(kStrikeKey).toBool());
    format.setFont(font);
    if (d.value(kShadowKey).toBool())
        format.setProperty(Platform::Rtf::kShadowProperty, true);
    if (const std::optional<QColor> color = qcolorFromValue(d.value(kTextColorKey)))
        format.setForeground(*color);
    if (alignment)
        *alignment = qBound(0, d.value(kAlignmentKey).toInt(), 3);
    return format;
}

// ---- defaults and the saved style ----

void ChatDialogViewController::resetTextAttributes()
{
    QTextCursor keep = _textView->textCursor();
    QTextCharFormat format;
    format.setFont(defaultFont());
    format.setForeground(palette().color(QPalette::Text));
    _textView->document()->setDefaultFont(defaultFont());
    QTextCursor all(_textView->document());
    all.select(QTextCursor::Document);
    all.setCharFormat(format);
    all.setBlockFormat(QTextBlockFormat());
    _textView->setTextCursor(keep);
    _textView->setCurrentCharFormat(format);
    _bgColor.reset();
    applyBgColor();
    updateStyleButtons();
    updateParaAlignmentControl();
}

void ChatDialogViewController::loadTextAttributes()
{
    if (!_contact || !_accountConnection)
        return;
    const std::optional<Platform::PlistDictionary> saved =
        _accountConnection->viewSettings().chatDialogTextAttributes(_contact->getId());
    if (!saved)
        return;
    int alignment = 0;
    _textView->setCurrentCharFormat(formatFromDictionary(*saved, &alignment));
    _textView->setAlignment(kSegmentAlignments[alignment]);
    if (saved->contains(QString::fromLatin1(kBgColorKey))) {
        if (const std::optional<QColor> bg = qcolorFromValue(saved->value(QString::fromLatin1(kBgColorKey)))) {
            _bgColor = Color::calibratedRgb(bg->redF(), bg->greenF(), bg->blueF(), bg->alphaF());
            applyBgColor();
        }
    }
    updateStyleButtons();
    updateParaAlignmentControl();
}

void ChatDialogViewController::saveTextAttributes()
{
    if (!_contact || !_accountConnection || !IsLiveAccountConnection(_accountConnection))
        return;
    Platform::PlistDictionary d =
        dictionaryFromFormat(_textView->currentCharFormat(), segmentOf(_textView->alignment()));
    if (_bgColor) {
        const Color bg = ColorInRgbSpace(*_bgColor);
        d.insert(QString::fromLatin1(kBgColorKey), Platform::PlistArray{bg.red, bg.green, bg.blue, bg.alpha});
    }
    _accountConnection->viewSettings().setChatDialogTextAttributes(_contact->getId(), d);
}

void ChatDialogViewController::restoreDefaultTextAttributesAction()
{
    resetTextAttributes();
    if (_contact && _accountConnection)
        _accountConnection->viewSettings().setChatDialogTextAttributes(_contact->getId(), std::nullopt);
}

// ---- buttons and menus ----

void ChatDialogViewController::fontStyleAction(QAbstractButton* sender)
{
    QTextCharFormat change;
    const bool on = sender->isChecked();
    if (sender == _boldFontButton)
        change.setFontWeight(on ? QFont::Bold : QFont::Normal);
    else if (sender == _italicFontButton)
        change.setFontItalic(on);
    else if (sender == _underlinedFontButton)
        change.setFontUnderline(on);
    else
        return;
    _textView->mergeCurrentCharFormat(change);
    updateStyleButtons();
}

void ChatDialogViewController::shadowStyleAction()
{
    QTextCharFormat change;
    const bool on = _textView->currentCharFormat().boolProperty(Platform::Rtf::kShadowProperty);
    change.setProperty(Platform::Rtf::kShadowProperty, !on);
    _textView->mergeCurrentCharFormat(change);
    _shadowItem->setChecked(!on);
}

void ChatDialogViewController::strikeTroughStyleAction()
{
    QTextCharFormat change;
    change.setFontStrikeOut(!_textView->currentCharFormat().fontStrikeOut());
    _textView->mergeCurrentCharFormat(change);
}

void ChatDialogViewController::paraAlignmentAction(int segment)
{
    _textView->setAlignment(kSegmentAlignments[qBound(0, segment, 3)]);
    updateParaAlignmentControl();
}

void ChatDialogViewController::updateStyleButtons()
{
    const QTextCharFormat format = _textView->currentCharFormat();
    const QFont font = format.font();
    const bool bold = font.bold();
    const bool italic = font.italic();
    _boldFontButton->setChecked(bold);
    _italicFontButton->setChecked(italic);
    _underlinedFontButton->setChecked(font.underline());
    // A style the family has no face for cannot be turned on (or off).
    _boldFontButton->setEnabled(familyHasFace(font.family(), !bold, italic));
    _italicFontButton->setEnabled(familyHasFace(font.family(), bold, !italic));
    _underlinedFontButton->setEnabled(true);
}

void ChatDialogViewController::updateParaAlignmentControl()
{
    const int segment = _textView->document()->isEmpty() ? 0 : segmentOf(_textView->alignment());
    if (_paraAlignmentSegControl->checkedId() != segment)
        _paraAlignmentSegControl->button(segment)->setChecked(true);
}

void ChatDialogViewController::updateIgnorePeerTextStyleButton()
{
    const bool ignore = _context.preferences.ignorePeerTextStyle();
    _ignorePeerTextStyleButton->setIcon(QIcon(Zorq::ImagePathNamed(
        ignore ? QStringLiteral("UserChatStyleIgnoreMac.png") : QStringLiteral("UserChatStyleAllowMac.png"))));
    _ignorePeerTextStyleButton->setToolTip(Platform::LocalizedString(
        ignore ? QStringLiteral("UserChatStyleIgnoreTip") : QStringLiteral("UserChatStyleAllowTip")));
}

void ChatDialogViewController::ignorePeerTextAttributesAction()
{
    AgentDataHolder& holder = _context.preferences;
    holder.setIgnorePeerTextStyle(!holder.ignorePeerTextStyle());
}

void ChatDialogViewController::validateStyleMenu()
{
    const QTextCharFormat format = _textView->currentCharFormat();
    _shadowItem->setChecked(format.boolProperty(Platform::Rtf::kShadowProperty));
    _strikeItem->setChecked(format.fontStrikeOut());
    _ignorePeerItem->setChecked(_messagesController ? _messagesController->ignorePeerTextStyle()
                                                    : _context.preferences.ignorePeerTextStyle());
}

// ---- background ----

void ChatDialogViewController::applyBgColor()
{
    QPalette palette = _textView->palette();
    palette.setColor(QPalette::Base, _bgColor ? QColor::fromRgbF(float(ColorInRgbSpace(*_bgColor).red),
                                                                 float(ColorInRgbSpace(*_bgColor).green),
                                                                 float(ColorInRgbSpace(*_bgColor).blue))
                                              : this->palette().color(QPalette::Base));
    _textView->setPalette(palette);
    if (_messagesController)
        _messagesController->changeBgColor(_bgColor);
}

void ChatDialogViewController::changeBgColor(const std::optional<Color>& color)
{
    _bgColor = color;
    applyBgColor();
}

void ChatDialogViewController::showBgColorSelector()
{
    const QColor textColor = _textView->textColor();
    QColorDialog panel(_textView->palette().color(QPalette::Base), window());
    panel.setWindowTitle(Platform::LocalizedString(QStringLiteral("ChatBgColorMenuItemCaption")));
    panel.setOption(QColorDialog::ShowAlphaChannel, false);
    const auto choose = [this](const QColor& color) {
        if (color.isValid())
            changeBgColor(Color::calibratedRgb(color.redF(), color.greenF(), color.blueF()));
    };
    connect(&panel, &QColorDialog::currentColorChanged, this, choose);
    // Taking the colour the panel opened with (white, say) chooses it too.
    connect(&panel, &QColorDialog::colorSelected, this, choose);
    panel.exec();
    // The panel may have changed the text colour.
    _textView->setTextColor(textColor);
}

// ---- paste and smiles ----

void ChatDialogViewController::pasteFormattedTextAction()
{
    _textView->setAllowFormattedTextPasting(true);
    _textView->paste();
    _textView->setAllowFormattedTextPasting(false);
}

void ChatDialogViewController::prepareSmileMenu(QMenu* menu)
{
    SmileSelectorsManagerViewController* picker = _context.smiles.picker(_context.preferences);
    picker->setAction([this](const QString& id) { insertSmileAction(id); });
    picker->setOwnedMenu(menu);
    if (!_smileItem) {
        _smileItem = new SmilePickerAction(*picker, menu);
        menu->addAction(_smileItem);
        connect(menu, &QMenu::aboutToHide, this, [this, menu] {
            QTimer::singleShot(kMenuReleaseMs, this, [this, menu] {
                if (_smileItem && !menu->isVisible()) {
                    menu->removeAction(_smileItem);
                    delete _smileItem;
                    _smileItem = nullptr;
                }
            });
        });
    }
}

void ChatDialogViewController::insertSmileAction(const QString& smileId)
{
    if (!_context.preferences.getSmileItems())
        return;
    if (QMenu* owned = _context.smiles.picker(_context.preferences)->ownedMenu())
        owned->close();
    const QTextCursor cursor = _textView->textCursor();
    const TextRange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    _smilesProcessor->setTextSelectionRange(range);
    const QTextDocumentFragment smile = _isSmsMode ? _smilesProcessor->insertSmileAsTextPresentation(smileId)
                                                   : _smilesProcessor->insertSmileAndCreateImageAttachment(smileId);
    if (smile.isEmpty())
        return;
    QTextCursor edit(_textView->document());
    edit.setPosition(range.location);
    edit.setPosition(range.end(), QTextCursor::KeepAnchor);
    const QTextCharFormat typing = _textView->currentCharFormat();
    edit.insertFragment(smile);
    _textView->setTextCursor(edit);
    _textView->setCurrentCharFormat(typing);
    _smilesProcessor->setTextSelectionRange({edit.position(), 0});
    _textView->setFocus(Qt::OtherFocusReason);
}

}  // namespace Desktop

#include "ChatDialogTextStyles.moc"
