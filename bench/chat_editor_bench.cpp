// Smile tracking while the front of a 10,000-character text holding 500
// smiles is edited: one typed character and its deletion per iteration,
// through the smiles processor alone and through the editor (proposal,
// document change, the processor's follow-up).
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "CoreLogic/AgentDataHolder.h"
#include "Platform/UserDefaults.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLength = 10'000;
constexpr int kSmiles = 500;

// Text of kLength characters with a smile every kLength / kSmiles characters.
void fill(ChatTextEditor& editor, ChatDialogSmilesProcessor& processor)
{
    // 10,000 / 500 = 20: 19 letters and then a smile, which takes one character. The smiles stand
    // at 19, 39 and so on up to 9,999.
    const int every = kLength / kSmiles;
    const QString run(every - 1, QLatin1Char('a'));
    QTextCursor cursor(editor.document());
    for (int k = 0; k < kSmiles; ++k) {
        cursor.insertText(run);
        // The insertion call takes only the smile's name, so the processor must be told the
        // position first. The cursor moves on with each insertion and stays at the end of the
        // text.
        processor.setTextSelectionRange({cursor.position(), 0});
        cursor.insertFragment(processor.insertSmileAndCreateImageAttachment(QStringLiteral("smile")));
    }
}

// The dialog's answers: nothing is uploaded here.
Desktop::ChatDialogServices& plainServices()
{
    // The services are built from the shell and the menus, so those two come first and are
    // destroyed last.
    static DesktopShell shell;
    static ContactMenuServices menus;
    static Desktop::ChatDialogServices services(shell, menus);
    return services;
}

void BM_ProcessorEditsAtTheFront(benchmark::State& state)
{
    ChatTextEditor editor(AgentDataHolder::shared(), plainServices());
    ChatDialogSmilesProcessor processor;
    fill(editor, processor);
    // The loop edits this plain copy and leaves the document alone, so the processor's work is
    // timed without the editor's.
    QString text = editor.toPlainText();
    const QString x = QStringLiteral("x");
    const QString none;
    bool deleteSelection = false;
    for (auto _ : state) {
        // Every edit is proposed against the old text and reported with the new one. {0, 0} with
        // "x" inserts at the front, {0, 1} with an empty string removes that character, so each
        // round ends with the text it began with.
        processor.shouldChangeText(text, {0, 0}, &x, &deleteSelection);
        text.insert(0, x);
        processor.textDidChange(text);
        processor.shouldChangeText(text, {0, 1}, &none, &deleteSelection);
        text.remove(0, 1);
        processor.textDidChange(text);
    }
    if (int(processor.smileRanges()->size()) != kSmiles)
        state.SkipWithError("smiles lost");
    // Two edits a round, so the rate is per single edit.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ProcessorEditsAtTheFront);

void BM_EditorTypesAtTheFront(benchmark::State& state)
{
    ChatTextEditor editor(AgentDataHolder::shared(), plainServices());
    ChatDialogSmilesProcessor processor;
    editor.setSmilesProcessor(&processor);
    fill(editor, processor);
    // Filling leaves the editor's cursor behind the last smile; typing there would move none of
    // them.
    editor.moveCursor(QTextCursor::Start);
    for (auto _ : state) {
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        // sendEvent delivers at once, so events on the stack will do and no event loop has to run.
        QCoreApplication::sendEvent(&editor, &typed);
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(&editor, &backspace);
    }
    const SmileRanges* ranges = processor.smileRanges();
    // The first smile must be back at 10,000 / 500 - 1 = 19. One typed character left undeleted
    // would put it at 20.
    if (!ranges || int(ranges->size()) != kSmiles || ranges->begin()->first != kLength / kSmiles - 1)
        state.SkipWithError("smiles lost or moved");
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EditorTypesAtTheFront);

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application is constructed, so this has to be set
    // before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The temporary directory, the defaults and the holder each rest on the one before, and go in
    // the reverse order.
    Platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
    AgentDataHolder holder(defaults);
    holder.setShowSmiles(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
