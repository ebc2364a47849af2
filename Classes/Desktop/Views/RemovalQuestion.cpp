/*
 * Builds the warning box and hands back its pointers without showing it.
 */
#include "Classes/Desktop/Views/RemovalQuestion.h"

#include <QMessageBox>
#include <QPushButton>

namespace Desktop {

RemovalQuestion MakeRemovalQuestion(QWidget* parent, const QString& message, const QString& informative,
                                    const QString& confirmTitle, const QString& keepTitle)
{
    RemovalQuestion question;
    // The message serves as window title and as text; NoButton leaves the box without buttons
    // until the two are added below.
    question.box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, parent);
    question.box->setInformativeText(informative);
    question.confirm = question.box->addButton(confirmTitle, QMessageBox::YesRole);
    question.keep = question.box->addButton(keepTitle, QMessageBox::NoRole);
    question.box->setDefaultButton(question.keep);
    question.box->setEscapeButton(question.keep);
    // Window modality needs a parent window to block, hence the wider kind without one.
    question.box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return question;
}

}  // namespace Desktop
