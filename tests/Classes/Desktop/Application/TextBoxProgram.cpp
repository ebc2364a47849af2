// Another program for the keyboard checks: a text box in a window of its own
// X client. It reports on standard output, a line each:
//   "window <id>" once shown, "text <text>" after each change of its text,
//   "line <text>" when Enter ends a line (the box is then emptied).
#include <QApplication>
#include <QLineEdit>

#include <cstdio>

namespace {

void report(const char* kind, const QString& text)
{
    std::printf("%s %s\n", kind, text.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit box;
    box.setWindowTitle(QStringLiteral("Another program"));
    box.resize(320, 40);
    QObject::connect(&box, &QLineEdit::textChanged, [](const QString& text) { report("text", text); });
    QObject::connect(&box, &QLineEdit::returnPressed, [&box] {
        report("line", box.text());
        box.clear();
    });
    box.show();
    report("window", QString::number(box.winId()));
    return QApplication::exec();
}
