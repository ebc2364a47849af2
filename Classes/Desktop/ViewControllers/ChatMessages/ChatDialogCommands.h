#pragma once
// What other windows ask of an open chat dialog: quote text into its editor,
// read and switch its text/SMS mode, show a wake-up. The chat dialog
// implements it; the archive viewer and the application delegate, which get
// the dialog as a plain widget, reach it with ChatDialogCommandsOf.
class QString;
class QWidget;

class ChatDialogCommands {
public:
    virtual void appendTextToEditor(const QString& text) = 0;
    virtual bool isSmsMode() const = 0;
    virtual void changeModeAction() = 0;
    // The sound now, the shake once the dialog is seen.
    virtual void requestWakeUp() = 0;

protected:
    ~ChatDialogCommands() = default;
};

// The commands of `widget` when it is a chat dialog; null otherwise (a host's
// page that is no chat dialog, or no widget).
ChatDialogCommands* ChatDialogCommandsOf(QWidget* widget);
