#pragma once
// The editor a chat message is written in. Every change it makes goes to the
// dialog's smiles processor first (keys, input method, paste, cut, undo and
// redo), so smiles stay whole and tracked. Copying puts the text on the
// clipboard in the own format, rich text with smile tags; pasting that, or a
// selection of a chat page with smile images, brings the smiles back. Files
// dropped on it are sent to the chat's contact.
#include "Classes/Desktop/ViewControllers/ChatDialog/CustomTextView.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"

#include <functional>

class AccountConnection;
class AgentDataHolder;
class QMenu;
class QTextDocument;

namespace Desktop {
class ChatDialogServices;
}

namespace Zorq {
class AgentContact;
}

class ChatTextEditor final : public CustomTextView {
    Q_OBJECT
public:
    // The clipboard format of chat text: RTF whose smiles are smile tags.
    static constexpr const char* kPasteboardType = "Tolvane Zurur Chat Text Editor pasteboard type";

    // Smile images come from the store; dropped files go to the dialog's upload.
    ChatTextEditor(AgentDataHolder& preferences, Desktop::ChatDialogServices& services, QWidget* parent = nullptr);
    ~ChatTextEditor() override;

    ChatDialogSmilesProcessor* smilesProcessor() const { return _smilesProcessor; }
    void setSmilesProcessor(ChatDialogSmilesProcessor* processor) { _smilesProcessor = processor; }
    bool useSmileImages() const { return _useSmileImages; }
    void setUseSmileImages(bool v);
    bool allowFormattedTextPasting() const { return _allowFormattedTextPasting; }
    void setAllowFormattedTextPasting(bool v) { _allowFormattedTextPasting = v; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    const Zorq::AgentContact* contact() const { return _contact; }
    void setContact(const Zorq::AgentContact* contact) { _contact = contact; }

    // What copy puts on the clipboard, and what paste takes from it.
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    // Pastes; true when something was pasted.
    bool pasteZorqChatTextPboardFormat(const QMimeData& source);
    bool pasteHtmlPboardFormat(const QMimeData& source);
    // `text` over the user's selection, its smiles tracked.
    bool pasteAttributedText(const QTextDocument& text, const SmileRanges* smileRanges);
    // The paths dropped; each goes to the upload service. False without files.
    bool performFileDrop(const QMimeData& source);
    // Undo and redo with the smiles kept in step.
    void undoEdit();
    void redoEdit();
    // Cut (`copyFirst`) or delete of the selection.
    void deleteSelectionEdit(bool copyFirst);

signals:
    void selectionDidChange();

protected:
    bool proposeChange(int location, int length, const QString& replacement) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void resyncSmilesFromDocument();

    AgentDataHolder& _preferences;
    Desktop::ChatDialogServices& _services;
    ChatDialogSmilesProcessor* _smilesProcessor = nullptr;
    AccountConnection* _accountConnection = nullptr;
    const Zorq::AgentContact* _contact = nullptr;
    bool _useSmileImages = true;
    bool _allowFormattedTextPasting = false;

public:
    // Adds the dialog's items to the editor's context menu (background colour, formatted paste).
    std::function<void(QMenu*)> contextMenuHook;
    // Asked before the smiles processor: false refuses the change outright.
    std::function<bool(int location, int length, const QString& replacement)> changeLimit;
};
