/*
 * Edits message text in which smiles stand as inline images or as text forms, and keeps the smiles
 * processor's positions in step with the document. Input method commits, cuts and deletions are
 * first put to proposeChange, which may refuse them or remove a range itself. Pastes are built in
 * a scratch document, with their smile ranges where they have some, and end in
 * pasteAttributedText, which inserts them. Undo and redo work the other way round: the document
 * changes first and the processor is rebuilt from its images. Dropped files go to the upload
 * service and leave the text alone.
 */
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "Platform/Rtf.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

namespace {

// The character Qt keeps in a document's text for an inline image, so an index found in
// toPlainText() is also a cursor position.
constexpr QChar kAttachment = QChar::ObjectReplacementCharacter;

// A snapshot of one fragment: an absolute document position and a copy of the format. It stays
// usable while formats are changed, but not after text is inserted or removed before it.
struct Run {
    int position;
    int length;
    QTextCharFormat format;
};

// Every character run of the document, collected first: changing formats
// while walking would merge the runs under the walk.
QList<Run> runsOf(const QTextDocument& document)
{
    QList<Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                runs.append({fragment.position(), fragment.length(), fragment.charFormat()});
        }
    }
    return runs;
}

// Turns links back into ordinary text, colour and underline included. Formats change but no
// characters do, so the positions collected by runsOf hold for the whole loop.
void removeLinks(QTextDocument& document)
{
    QTextCursor cursor(&document);
    for (const Run& run : runsOf(document)) {
        if (!run.format.isAnchor())
            continue;
        QTextCharFormat plain = run.format;
        plain.setAnchor(false);
        plain.setAnchorHref(QString());
        plain.setAnchorNames({});
        plain.clearProperty(QTextFormat::ForegroundBrush);
        plain.setFontUnderline(false);
        cursor.setPosition(run.position);
        cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        // The format is set, not merged: a merge would leave the cleared foreground and the other
        // link properties in place.
        cursor.setCharFormat(plain);
    }
}

int documentLength(const QTextDocument& document)
{
    // Qt counts the final paragraph separator too: "abc" gives 4 - 1 = 3 and an empty document
    // gives 0.
    return document.characterCount() - 1;
}

}  // namespace

ChatTextEditor::ChatTextEditor(AgentDataHolder& preferences, Desktop::ChatDialogServices& services, QWidget* parent)
    : CustomTextView(parent), _preferences(preferences), _services(services)
{
    setAcceptDrops(true);
    connect(this, &QTextEdit::cursorPositionChanged, this, &ChatTextEditor::selectionDidChange);
    connect(this, &QTextEdit::selectionChanged, this, &ChatTextEditor::selectionDidChange);
    // The processor hears of every finished change first.
    connect(this, &CustomTextView::textDidChange, this, [this] {
        if (_smilesProcessor)
            _smilesProcessor->textDidChange(document()->toPlainText());
    });
}

ChatTextEditor::~ChatTextEditor() = default;

// Switching images off also drops the undo steps gathered so far, as Qt clears the history when
// undo is disabled. Smiles already in the text are not converted here.
void ChatTextEditor::setUseSmileImages(bool v)
{
    _useSmileImages = v;
    // Text forms cannot be told from typed text after an undo, so such an
    // editor keeps no undo steps.
    setUndoRedoEnabled(v);
}

// ---- proposed changes ----

bool ChatTextEditor::proposeChange(int location, int length, const QString& replacement)
{
    // The limit is asked before the processor, so a change it refuses leaves the processor's state
    // untouched.
    if (changeLimit && !changeLimit(location, length, replacement))
        return false;
    if (!_smilesProcessor)
        return true;
    bool deleteSelection = false;
    if (_smilesProcessor->shouldChangeText(document()->toPlainText(), {location, length}, &replacement,
                                           &deleteSelection))
        return true;
    // The processor can refuse the change and ask for a deletion instead. The range comes from the
    // processor, not from the arguments, and the replacement is not inserted.
    if (deleteSelection) {
        const TextRange range = _smilesProcessor->textSelectionRange();
        // The flag is raised just around the editor's own removal and must be lowered again before
        // the next proposal.
        _smilesProcessor->setShouldChangeText(true);
        QTextCursor cursor(document());
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setTextCursor(cursor);
        _smilesProcessor->setShouldChangeText(false);
        // What was selected is gone, so the range shrinks to a caret at its start: {5, 3} becomes
        // {5, 0}.
        _smilesProcessor->setTextSelectionRange({range.location, 0});
    }
    // False means the caller must not apply its change, even where text was deleted above;
    // positions it took before the call may be out of date.
    return false;
}

// Undo, redo and cut are caught before the base class sees them, since Qt's own handling would
// change the document without the processor. The keys are consumed even when there is nothing to
// undo or cut.
void ChatTextEditor::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Undo) {
        undoEdit();
        return;
    }
    if (event == QKeySequence::Redo) {
        redoEdit();
        return;
    }
    if (event == QKeySequence::Cut) {
        deleteSelectionEdit(true);
        return;
    }
    CustomTextView::keyPressEvent(event);
}

void ChatTextEditor::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text enters the document, so a composition still in progress is passed on
    // without being proposed. A commit is treated as a replacement of the current selection.
    const QString commit = event->commitString();
    if (!commit.isEmpty() && !isReadOnly()) {
        const QTextCursor cursor = textCursor();
        const int from = cursor.selectionStart();
        if (!proposeChange(from, cursor.selectionEnd() - from, commit)) {
            // A refused commit is left out, but the composition text and its attributes still
            // reach the base class, so the display of the input method does not get stuck on an
            // old state.
            QInputMethodEvent dropped(event->preeditString(), event->attributes());
            CustomTextView::inputMethodEvent(&dropped);
            return;
        }
    }
    CustomTextView::inputMethodEvent(event);
}

void ChatTextEditor::deleteSelectionEdit(bool copyFirst)
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() || isReadOnly())
        return;
    // Copying has to come before the proposal: proposeChange may remove the selection itself while
    // returning false, and then there would be nothing left to copy.
    if (copyFirst)
        copy();
    const int from = cursor.selectionStart();
    if (proposeChange(from, cursor.selectionEnd() - from, QString()))
        cursor.removeSelectedText();
}

void ChatTextEditor::undoEdit()
{
    // Undo is off while smiles are kept as text forms, so resyncing from images below never meets
    // such an editor.
    if (!isUndoRedoEnabled())
        return;
    document()->undo();
    resyncSmilesFromDocument();
}

void ChatTextEditor::redoEdit()
{
    if (!isUndoRedoEnabled())
        return;
    document()->redo();
    resyncSmilesFromDocument();
}

// After an undo or redo the smiles are where their images are.
void ChatTextEditor::resyncSmilesFromDocument()
{
    if (!_smilesProcessor)
        return;
    SmileRanges found;
    for (const Run& run : runsOf(*document())) {
        if (!run.format.isImageFormat())
            continue;
        // Images without a smile id, or with an id the preferences do not know, are left out and
        // count as ordinary characters.
        const QString id = run.format.property(ChatDialogSmilesProcessor::kSmileIdProperty).toString();
        if (const Zorq::SmileItem* smile = id.isEmpty() ? nullptr : _preferences.getSmileItem(id)) {
            // Qt can join neighbouring images of equal format into one run. Two equal smiles at
            // position 4 come as a run of length 2 and must give two entries, at 4 and at 5, each
            // 1 long.
            for (int k = 0; k < run.length; ++k)
                found[run.position + k] = {smile, 1};
        }
    }
    // The processor is emptied and then told of the whole document as if it had been pasted at
    // position 0. The real selection is set last, because the paste needs the range {0, 0} and
    // moves it.
    _smilesProcessor->resetText();
    _smilesProcessor->setIsSecondOnChanging(false);
    _smilesProcessor->setTextSelectionRange({0, 0});
    _smilesProcessor->pasteSmiledTextWithLength(documentLength(*document()), &found);
    const QTextCursor cursor = textCursor();
    _smilesProcessor->setTextSelectionRange({cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()});
}

// ---- copy ----

QMimeData* ChatTextEditor::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() || !_smilesProcessor)
        return CustomTextView::createMimeDataFromSelection();
    // The range is in the editor's positions while the copied document starts at 0; the processor
    // needs it to find which of its smiles belong to the copy.
    const TextRange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    QTextDocument copy;
    copy.setDefaultFont(document()->defaultFont());
    QTextCursor(&copy).insertFragment(cursor.selection());
    _smilesProcessor->encodedTextWithSmileTags(copy, range);
    removeLinks(copy);
    auto* mime = new QMimeData;
    // The editor's own format carries rich text with smile tags, which
    // pasteZorqChatTextPboardFormat reads back into smiles.
    mime->setData(QString::fromLatin1(kPasteboardType), Platform::Rtf::write(copy));
    // Other programs get the smiles' text forms.
    QString plain = copy.toPlainText();
    mime->setText(ChatDialogSmilesProcessor::parseSmileTaggedText(plain, nullptr, false));
    return mime;
}

// ---- paste ----

bool ChatTextEditor::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasFormat(QString::fromLatin1(kPasteboardType)) || CustomTextView::canInsertFromMimeData(source);
}

void ChatTextEditor::insertFromMimeData(const QMimeData* source)
{
    if (!source || isReadOnly())
        return;
    // The richest source wins: the editor's own format, then a chat page with smiles, then general
    // HTML or plain text. The first two return whatever their result, so a paste that fails there
    // does not fall back to plain text.
    if (source->hasFormat(QString::fromLatin1(kPasteboardType))) {
        pasteZorqChatTextPboardFormat(*source);
        return;
    }
    // A chat page's selection: its smiles or nothing.
    if (source->hasHtml() && source->html().contains(QLatin1String("zorqChatSmileImage"), Qt::CaseInsensitive)) {
        pasteHtmlPboardFormat(*source);
        return;
    }
    QTextDocument text;
    text.setDefaultFont(currentFont());
    if (_allowFormattedTextPasting && source->hasHtml())
        text.setHtml(source->html());
    else
        text.setPlainText(source->text());
    // Foreign images do not come along.
    const QString plain = text.toPlainText();
    QTextCursor cursor(&text);
    // Walking from the end keeps the indexes still to be checked valid. With images at 1 and 3,
    // removing 3 first leaves the one at 1 where it was.
    for (int k = int(plain.size()) - 1; k >= 0; --k) {
        if (plain.at(k) == kAttachment) {
            cursor.setPosition(k);
            cursor.setPosition(k + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    pasteAttributedText(text, nullptr);
}

bool ChatTextEditor::pasteZorqChatTextPboardFormat(const QMimeData& source)
{
    const QByteArray rtf = source.data(QString::fromLatin1(kPasteboardType));
    if (rtf.isEmpty())
        return false;
    QTextDocument text;
    if (!Platform::Rtf::read(rtf, text))
        return false;
    SmileRangesPtr ranges;
    // The tags become images or text forms to suit this editor, and the ranges describe the
    // result. They are owned here and lent to pasteAttributedText for the call.
    ChatDialogSmilesProcessor::parseSmileTaggedText(text, &ranges, _useSmileImages);
    return pasteAttributedText(text, ranges.get());
}

bool ChatTextEditor::pasteHtmlPboardFormat(const QMimeData& source)
{
    const QString html = source.html();
    if (html.isEmpty())
        return false;
    QList<const Zorq::SmileItem*> smiles;
    if (!Desktop::ChatDialogMessagesViewProcessor::scanHtmlForSmiles(html, smiles))
        return false;
    QTextDocument text;
    text.setDefaultFont(currentFont());
    text.setHtml(html);
    // The page's sizes are its display's, scaled for the page: a quote takes
    // the size of what is typed here.
    for (const Run& run : runsOf(text)) {
        if (run.format.isImageFormat())
            continue;
        QTextCharFormat format = run.format;
        format.clearProperty(QTextFormat::FontPointSize);
        format.clearProperty(QTextFormat::FontPixelSize);
        format.clearProperty(QTextFormat::FontSizeAdjustment);
        QTextCursor restyle(&text);
        restyle.setPosition(run.position);
        restyle.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        restyle.setCharFormat(format);
    }
    // Image characters in order: the next listed smile's file makes a smile,
    // any other image goes; once every listed smile is matched the walk ends.
    SmileRanges ranges;
    // `plain` is a snapshot, so its indexes run ahead of the document by the images removed so
    // far. Take images A, X, B and listed smiles A, B: A matches at 0, X is removed at 1, and B,
    // at index 2, is found at 2 - 1 = 1.
    qsizetype next = 0;
    const QString plain = text.toPlainText();
    QTextCursor cursor(&text);
    int removed = 0;
    for (int k = 0; k < int(plain.size()) && next < smiles.size(); ++k) {
        if (plain.at(k) != kAttachment)
            continue;
        const int at = k - removed;
        cursor.setPosition(at);
        cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
        // With a selection this gives the format of the character before the cursor, which stands
        // at `at + 1`, hence the image's own.
        const QTextCharFormat format = cursor.charFormat();
        const QString name = format.isImageFormat() ? QUrl(format.toImageFormat().name()).fileName() : QString();
        // File names alone are compared, since the page may reach the same image through another
        // path or URL form.
        const QString expected =
            QFileInfo(_preferences.imagePathForSmile(smiles.at(next))).fileName();
        if (!name.isEmpty() && name == expected) {
            ranges[at] = {smiles.at(next++), 1};
            const QTextDocumentFragment image =
                ChatDialogSmilesProcessor::createAttributedStringWithSmileAttachment(ranges[at].smile);
            if (!image.isEmpty())
                cursor.insertFragment(image);
        } else {
            cursor.removeSelectedText();
            ++removed;
        }
    }
    if (ranges.empty())
        return false;
    // This has to happen before pasteAttributedText, which measures the text: a text form can be
    // longer than the single image character, and the ranges must follow.
    if (!_useSmileImages)
        ChatDialogSmilesProcessor::changeSmilesRepresentation(text, &ranges, false);
    return pasteAttributedText(text, &ranges);
}

bool ChatTextEditor::pasteAttributedText(const QTextDocument& text, const SmileRanges* smileRanges)
{
    const int length = documentLength(text);
    if (length <= 0)
        return false;
    // The paste replaces the current selection. A source without characters has already returned,
    // so it does not delete what is selected.
    QTextCursor cursor = textCursor();
    TextRange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};

    // The source is const and may need its formats changed, so the work is done on a copy.
    QTextDocument pasted;
    pasted.setDefaultFont(text.defaultFont());
    QTextCursor(&pasted).insertFragment(QTextDocumentFragment(&text));
    if (!_allowFormattedTextPasting) {
        // The editor's typing attributes between the smile images.
        const QTextCharFormat typing = currentCharFormat();
        QTextCursor restyle(&pasted);
        for (const Run& run : runsOf(pasted)) {
            if (run.format.isImageFormat())
                continue;
            restyle.setPosition(run.position);
            restyle.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
            restyle.setCharFormat(typing);
        }
    }

    // With smiles the processor is told of the paste directly and its range is read back, as it
    // may differ from the selection. Without them the paste is an ordinary change that
    // proposeChange can refuse; nothing has been inserted at that point.
    const bool withSmiles = smileRanges && !smileRanges->empty();
    if (_smilesProcessor && withSmiles) {
        _smilesProcessor->setTextSelectionRange(range);
        _smilesProcessor->pasteSmiledTextWithLength(length, smileRanges);
        range = _smilesProcessor->textSelectionRange();
    } else if (!proposeChange(range.location, range.length, pasted.toPlainText())) {
        return false;
    }
    {
        // The change is announced once, after it is made.
        const QSignalBlocker quiet(this);
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        cursor.insertFragment(QTextDocumentFragment(&pasted));
        setTextCursor(cursor);
    }
    // The caret goes behind the pasted text: a paste of 5 characters at 3 gives {8, 0}. It is set
    // before textDidChange, so the processor handles that signal with the new range.
    if (_smilesProcessor && withSmiles)
        _smilesProcessor->setTextSelectionRange({range.location + length, 0});
    // Both signals were blocked during the insertion, so they are sent by hand now that the text
    // and the caret are final.
    emit selectionDidChange();
    emit textDidChange();
    return true;
}

// ---- file drops ----

void ChatTextEditor::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags without URLs are turned away, so dragged text does not enter the editor past the
    // processor.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ChatTextEditor::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // Copy is forced so that a source offering a move does not take its file for moved away.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ChatTextEditor::dropEvent(QDropEvent* event)
{
    if (performFileDrop(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool ChatTextEditor::performFileDrop(const QMimeData& source)
{
    if (!source.hasUrls())
        return false;
    for (const QUrl& url : source.urls()) {
        // Remote URLs are skipped, and without a contact there is no one to send to. The result
        // tells that the drop carried URLs, not that an upload began.
        if (url.isLocalFile() && _contact)
            _services.uploadFile(url.toLocalFile(), _accountConnection, *_contact, false);
    }
    return true;
}

void ChatTextEditor::contextMenuEvent(QContextMenuEvent* event)
{
    // Qt hands the standard menu over to the caller, so it is owned here and destroyed once exec()
    // returns.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    // Undo, redo, cut and delete of the menu go the editor's way, so smiles stay in step.
    for (QAction* action : menu->actions()) {
        // Qt's object names are compared because the visible texts change with the language.
        const QString name = action->objectName();
        std::function<void()> edit;
        if (name == QLatin1String("edit-undo"))
            edit = [this] { undoEdit(); };
        else if (name == QLatin1String("edit-redo"))
            edit = [this] { redoEdit(); };
        else if (name == QLatin1String("edit-cut"))
            edit = [this] { deleteSelectionEdit(true); };
        else if (name == QLatin1String("edit-delete"))
            edit = [this] { deleteSelectionEdit(false); };
        if (edit) {
            // Qt's own connection must go first; otherwise the action would run twice, once past
            // the processor.
            action->disconnect();
            connect(action, &QAction::triggered, this, edit);
        }
    }
    // The optional hook runs after the rewiring, so entries it adds keep their own handlers.
    if (contextMenuHook)
        contextMenuHook(menu.get());
    menu->exec(event->globalPos());
}
