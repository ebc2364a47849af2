/*
 * Builds one search page from two input controllers and a pair of radio buttons, and keeps the
 * chosen mode, the edited field and the Find button in step. The checked radio is the only record
 * of the mode; isEmailSearch() reads it and the other methods follow. A mode change can start from
 * a radio click, from an input that begins editing, from a focus change passed in by the window or
 * from restored data. Those paths end in enableFindButton(), so the button matches the mode and
 * the e-mail text.
 */
#include "SearchContactOptionsViewController.h"

#include "Platform/Localized.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

using Platform::loc;

}  // namespace

SearchContactOptionsViewController::SearchContactOptionsViewController(QObject* parent)
    : QObject(parent),
      _formInputController(std::make_unique<FindByFormInputController>()),
      _mailInputController(std::make_unique<FindByMailInputController>()),
      _findTypeRadionButtonsManager(std::make_unique<RadioButtonManager>())
{
    _view = new QWidget;
    _view->setObjectName(QStringLiteral("SearchContactOptionsView"));
    auto* layout = new QVBoxLayout(_view.data());
    _findTypeMailRadioButton = new QRadioButton(loc("FindTypeMailRadioButton"), _view);
    _findTypeFormRadioButton = new QRadioButton(loc("FindTypeFormRadioButton"), _view);
    for (QRadioButton* radio : {_findTypeMailRadioButton, _findTypeFormRadioButton})
        radio->setAutoExclusive(false);  // the manager keeps one on

    layout->addWidget(_findTypeMailRadioButton);
    QWidget* mail = _mailInputController->view();
    // The inputs make their own views; reparenting puts them into this page, while the controllers
    // stay owned by this object.
    mail->setParent(_view);
    layout->addWidget(mail);
    layout->addWidget(_findTypeFormRadioButton);
    QWidget* form = _formInputController->view();
    form->setParent(_view);
    layout->addWidget(form);
    // The captions rely on the form's layout being a grid with its fields in column 1, in the row
    // order used below; a change of rows in the form must be repeated here.
    auto* grid = static_cast<QGridLayout*>(form->layout());
    const auto caption = [&](const char* key, int row) {
        auto* label = new QLabel(loc(key), form);
        grid->addWidget(label, row, 0);
        // The buddy lets a caption's mnemonic focus its field. A cell that holds a layout instead
        // of a widget, as the age row may, gets none.
        if (QLayoutItem* item = grid->itemAtPosition(row, 1); item && item->widget())
            label->setBuddy(item->widget());
    };
    caption("NameCaptionS", 0);
    caption("SurnameCaptionS", 1);
    caption("AliasCaptionS", 2);
    caption("SexCaptionS", 3);
    caption("AgeCaptionS", 4);
    caption("LocationCaptionS", 5);
    caption("ZodiacCaptionS", 6);
    if (auto* ages = grid->itemAtPosition(4, 1) ? grid->itemAtPosition(4, 1)->layout() : nullptr) {
        auto* row = static_cast<QHBoxLayout*>(ages);
        // The first insert shifts the existing items by one, so index 2 then falls right behind
        // the first age field: "from", field, "to", field.
        row->insertWidget(0, new QLabel(loc("FromLabelS"), form));
        row->insertWidget(2, new QLabel(loc("ToLabelS"), form));
        row->addStretch();
    }
    _formInputController->onlineCheckButton()->setText(loc("FindByOnlineCaption"));
    _searchNoticeLabel = new QLabel(loc("SearchNoticeLabel"), _view);
    _searchNoticeLabel->setWordWrap(true);
    layout->addWidget(_searchNoticeLabel);
    layout->addStretch();

    _findTypeRadionButtonsManager->setButtons({_findTypeMailRadioButton, _findTypeFormRadioButton});
    _findTypeRadionButtonsManager->setDelegate(this);
    _findTypeRadionButtonsManager->selectButton(_findTypeMailRadioButton);
    // This object becomes the inputs' delegate only after the first mode is selected, so nothing
    // they report during that selection arrives here while the page is still being set up.
    for (InputControllerBase* input :
         {static_cast<InputControllerBase*>(_mailInputController.get()), static_cast<InputControllerBase*>(_formInputController.get())}) {
        input->setDelegate(this);
        input->customizationViews();
    }
}

SearchContactOptionsViewController::~SearchContactOptionsViewController()
{
    // Delegates are cleared first, so that taking the inputs and the page apart cannot call back
    // into a half-destroyed object.
    _findTypeRadionButtonsManager->setDelegate(nullptr);
    _mailInputController->setDelegate(nullptr);
    _formInputController->setDelegate(nullptr);
    // The inputs' views live in the page; the inputs go first, then the page.
    QWidget* page = _view;
    _formInputController.reset();
    _mailInputController.reset();
    // The tab widget may have deleted the page already; the guarded pointer is then null and this
    // does nothing.
    delete page;
}

QWidget* SearchContactOptionsViewController::view() const
{
    return _view;
}

// E-mail search is whatever is not form search, so it is also the answer if neither radio is
// checked.
bool SearchContactOptionsViewController::isEmailSearch() const
{
    return !_findTypeFormRadioButton->isChecked();
}

std::optional<QList<KeyValuePair>> SearchContactOptionsViewController::getSearchParams() const
{
    return isEmailSearch() ? _mailInputController->paramsListForSearch() : _formInputController->paramsListForSearch();
}

// Both inputs are saved along with the mode, so the criteria of the mode not in use survive as
// well.
Platform::PlistDictionary SearchContactOptionsViewController::getRetainedViewsDatas() const
{
    Platform::PlistDictionary datas;
    datas.insert(QString::fromLatin1(kFormInputParamsKey), _formInputController->getRetainedDataArray());
    datas.insert(QString::fromLatin1(kMailInputParamsKey), _mailInputController->getRetainedDataArray());
    datas.insert(QString::fromLatin1(kActiveMailFindBoolKey), _findTypeMailRadioButton->isChecked());
    return datas;
}

void SearchContactOptionsViewController::setRetainedViewsDatas(const Platform::PlistDictionary& datas)
{
    // Data without the mode key selects the form, although a newly built page starts in e-mail
    // mode.
    const bool mailMode = datas.value(QString::fromLatin1(kActiveMailFindBoolKey)).toBool(false);
    selectMode(mailMode ? static_cast<InputControllerBase*>(_mailInputController.get()) : _formInputController.get(), true);
    // An entry that is absent or not an array leaves that input as it is.
    if (const Platform::PlistValue* form = datas.find(QString::fromLatin1(kFormInputParamsKey)); form && form->isArray())
        _formInputController->setRetainedDataArrayParams(form->toArray());
    if (const Platform::PlistValue* mail = datas.find(QString::fromLatin1(kMailInputParamsKey)); mail && mail->isArray())
        _mailInputController->setRetainedDataArrayParams(mail->toArray());
    // Needed after the restore, because the e-mail text may have changed since the mode was
    // selected.
    enableFindButton();
}

void SearchContactOptionsViewController::setFindButton(QPushButton* button)
{
    _findButton = button;
    enableFindButton();
}

void SearchContactOptionsViewController::enableFindButton()
{
    if (!_findButton)
        return;
    // Form mode leaves the button on even with no criteria; e-mail mode needs the input to return
    // a parameter list.
    _findButton->setEnabled(!isEmailSearch() || _mailInputController->paramsListForSearch().has_value());
}

QAbstractButton* SearchContactOptionsViewController::radioOf(const InputControllerBase* controller) const
{
    return controller == _formInputController.get() ? static_cast<QAbstractButton*>(_findTypeFormRadioButton)
                                                    : _findTypeMailRadioButton;
}

InputControllerBase* SearchContactOptionsViewController::otherThan(const InputControllerBase* controller) const
{
    return controller == _formInputController.get() ? static_cast<InputControllerBase*>(_mailInputController.get())
                                                    : _formInputController.get();
}

// The old input ends its edit before the new one begins, and the radio follows last. Pass false
// for moveEditing when the keyboard focus is already in the chosen input, so that it is not moved
// to another field.
void SearchContactOptionsViewController::selectMode(InputControllerBase* chosen, bool moveEditing)
{
    if (moveEditing) {
        otherThan(chosen)->endEdit();
        chosen->beginEdit();
    }
    _findTypeRadionButtonsManager->selectButton(radioOf(chosen));
}

void SearchContactOptionsViewController::beginEdit()
{
    (isEmailSearch() ? static_cast<InputControllerBase*>(_mailInputController.get()) : _formInputController.get())->beginEdit();
}

// A field that belongs to neither input, or to the mode already selected, changes no mode.
void SearchContactOptionsViewController::checkFirstResponderForm(const QObject* field)
{
    if (_formInputController->isOwner(field) && !_findTypeFormRadioButton->isChecked())
        selectMode(_formInputController.get(), false);
    else if (_mailInputController->isOwner(field) && !_findTypeMailRadioButton->isChecked())
        selectMode(_mailInputController.get(), false);
    enableFindButton();
}

void SearchContactOptionsViewController::radioButtonManager(RadioButtonManager*, QAbstractButton* button, int)
{
    // Choosing a radio moves the editing too, so the user can type in the chosen mode at once.
    InputControllerBase* chosen = button == _findTypeFormRadioButton ? static_cast<InputControllerBase*>(_formInputController.get())
                                                                     : _mailInputController.get();
    otherThan(chosen)->endEdit();
    chosen->beginEdit();
    enableFindButton();
}

void SearchContactOptionsViewController::inputControllerDidBeginEdit(InputControllerBase* controller)
{
    // With the radio already checked there is nothing to switch, and moving the editing again
    // would disturb the field in use.
    if (!radioOf(controller)->isChecked())
        selectMode(controller, true);
    enableFindButton();
}

void SearchContactOptionsViewController::inputControllerFieldTextDidChange(InputControllerBase*, QLineEdit*)
{
    enableFindButton();
}
