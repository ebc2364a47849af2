/*
 * Turns what the user enters for a contact search into key/value pairs, and turns saved pairs back
 * into field contents. One controller holds a single mail field, the other a form of text fields,
 * check boxes and pop-up lists; both build their widgets lazily in view() and report edits to an
 * optional delegate through the shared base. In the form, country, region and city are a chain:
 * setting one level clears and refills the levels below it. The form's lists should be filled with
 * customizationViews before saved values are restored, because filling resets the selections.
 */
#include "SearchInputControllers.h"

#include "TableListController.h"
#include "TrackingTableView.h"

#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/LoginFunctions.h"
#include "CoreLogic/DataModel/RegionList.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "Platform/Localized.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

namespace {

using Platform::loc;

QString decimal(qint64 value)
{
    return QString::number(value);
}

// An "any" entry (key 0) before the list.
QList<KeyValuePair> withAnyEntry(const char* titleKey, const QList<KeyValuePair>& list)
{
    // Key 0 stands for "no restriction" throughout the form: the search parameters leave it out,
    // and a key 0 country or region has no list below it.
    QList<KeyValuePair> out{KeyValuePair(0, loc(titleKey))};
    out += list;
    return out;
}

int keyOf(const KeyValuePair& pair)
{
    return pair.key().toInt();
}

// The entry of the list whose key is `key`.
std::optional<KeyValuePair> findByKey(const QList<KeyValuePair>& list, int key)
{
    // Returns a copy, so callers can pass a temporary list such as the result of withAnyEntry and
    // keep the entry found.
    for (const KeyValuePair& entry : list) {
        if (keyOf(entry) == key)
            return entry;
    }
    return std::nullopt;
}

// The first stored pair with that key.
const KeyValuePair* findPair(const QList<KeyValuePair>& pairs, int key)
{
    // The pointer refers into the given list and is good only while that list lives unchanged.
    // With duplicate keys the earliest pair wins, and null means the key is absent.
    for (const KeyValuePair& pair : pairs) {
        if (keyOf(pair) == key)
            return &pair;
    }
    return nullptr;
}

// A whole number, else none: no fractions, no trailing text.
std::optional<qint64> wholeNumber(const QString& text)
{
    // The conversion fails on the whole text, not at the first bad character: "25" gives 25, while
    // "25.5", "25y" and an empty text give none.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString imageName(int sex)
{
    return sex == 1 ? QStringLiteral("SexMailMac.png") : sex == 2 ? QStringLiteral("SexFemaleMac.png") : QString();
}

// Codes 1 and 2 have their own captions; any other value reads as "any sex", which matches
// imageName giving no picture for it.
QString sexTitle(int sex)
{
    return loc(sex == 1 ? "ContactSexMaleCaption" : sex == 2 ? "ContactSexFemaleCaption" : "AnySexMenuItemTitle");
}

}  // namespace

// ---- InputControllerBase ----

Platform::PlistArray InputControllerBase::getRetainedDataArray() const
{
    // A controller that has no search parameters to offer gives an empty array here, so the caller
    // needs no special case for it.
    return convertPairArrayToArrayOfArrays(paramsListForSearch().value_or(QList<KeyValuePair>()));
}

void InputControllerBase::didBeginEdit()
{
    if (_delegate)
        _delegate->inputControllerDidBeginEdit(this);
}

// Clears the focus only from a field that has it, and accepts null, so it can be called on fields
// that are not built yet.
void InputControllerBase::resignFirstResponderForTextField(QLineEdit* field)
{
    if (field && field->hasFocus())
        field->clearFocus();
}

void InputControllerBase::controlTextDidChange(QLineEdit* field)
{
    if (_delegate)
        _delegate->inputControllerFieldTextDidChange(this, field);
}

// Writes a pair as a two-element array, the integer key and then the value as text.
// convertArrayOfArraysToArrayOfPairs accepts just this shape, so the two must change together.
Platform::PlistArray InputControllerBase::convertPairArrayToArrayOfArrays(const QList<KeyValuePair>& pairs)
{
    Platform::PlistArray arrays;
    for (const KeyValuePair& pair : pairs)
        arrays.append(Platform::PlistArray{Platform::PlistValue(qint64(keyOf(pair))), pair.value().toString()});
    return arrays;
}

QList<KeyValuePair> InputControllerBase::convertArrayOfArraysToArrayOfPairs(const Platform::PlistArray& arrays)
{
    QList<KeyValuePair> pairs;
    for (const Platform::PlistValue& entry : arrays) {
        const Platform::PlistArray& item = entry.toArray();
        // Saved data may have any shape, so an entry that is not an array, is shorter than two, or
        // has the wrong element types is skipped and the rest still load. Elements past the second
        // are ignored.
        if (!entry.isArray() || item.size() < 2 || !item.at(0).isInteger() || !item.at(1).isString())
            continue;
        pairs.append(KeyValuePair(int(item.at(0).toInt64()), item.at(1).toString()));
    }
    return pairs;
}

// ---- FindByMailInputController ----

FindByMailInputController::~FindByMailInputController()
{
    _view.reset();
}

// Builds the field on the first call and hands back the same widget afterwards. Until then the
// field pointer has nothing to show, which is why emailString and endEdit cope with null.
QWidget* FindByMailInputController::view()
{
    if (_view)
        return _view;
    _view.reset(new QWidget);
    auto* layout = new QHBoxLayout(_view.data());
    layout->setContentsMargins(0, 0, 0, 0);
    _emailTextField = new QLineEdit(_view);
    _emailTextField->setObjectName(QStringLiteral("emailTextField"));
    layout->addWidget(_emailTextField);
    // textChanged also fires when the text is set from code, so restoring a saved text tells the
    // delegate about it just as typing does.
    connect(_emailTextField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(_emailTextField); });
    return _view;
}

QString FindByMailInputController::emailString() const
{
    return _emailTextField ? _emailTextField->text() : QString();
}

void FindByMailInputController::beginEdit()
{
    emailTextField()->setFocus(Qt::OtherFocusReason);
}

void FindByMailInputController::endEdit()
{
    resignFirstResponderForTextField(_emailTextField);
}

bool FindByMailInputController::isOwner(const QObject* field) const
{
    return field && field == _emailTextField;
}

std::optional<QList<KeyValuePair>> FindByMailInputController::paramsListForSearch() const
{
    return MailSearchParams(emailString());
}

// Replaces the base version, which would save the search parameters. Here the trimmed text is kept
// whole under one key, so what was typed comes back as it was, complete or not; blank text saves
// nothing.
Platform::PlistArray FindByMailInputController::getRetainedDataArray() const
{
    const QString text = TrimmedText(emailString());
    if (text.isEmpty())
        return {};
    return convertPairArrayToArrayOfArrays({KeyValuePair(SearchKey::kUser, text)});
}

void FindByMailInputController::setRetainedDataArrayParams(const Platform::PlistArray& params)
{
    // Reads the pairs by position and not by key. Two non-empty values are joined with "@" between
    // them, a single one is taken as the whole text, and any other count leaves the field as it
    // is.
    const QList<KeyValuePair> pairs = convertArrayOfArraysToArrayOfPairs(params);
    // value() past the end of the list gives a default pair and not an error, so both reads are
    // fine on a short list; the size checks below decide what is used.
    const QString first = pairs.value(0).value().toString();
    const QString second = pairs.value(1).value().toString();
    if (pairs.size() == 2 && !first.isEmpty() && !second.isEmpty())
        emailTextField()->setText(first + u'@' + second);
    else if (pairs.size() == 1 && !first.isEmpty())
        emailTextField()->setText(first);
}

// ---- FindByFormInputController ----

FindByFormInputController::FindByFormInputController(QObject* parent) : InputControllerBase(parent) {}

// Takes the pick handlers away before releasing the lists, since those handlers capture this
// object, and lets the lists go while the view with its buttons and menus still exists.
FindByFormInputController::~FindByFormInputController()
{
    for (auto* slot : {&_countrysListController, &_regionsListController, &_citysListController, &_zodiacListController}) {
        if (*slot)
            (*slot)->setPickHandler({});
        slot->reset();
    }
    _view.reset();
}

// Creates the widgets once, with empty pop-up menus; customizationViews fills them. The other
// methods call this first, or check _view, because the field and button pointers are set only
// here.
QWidget* FindByFormInputController::view()
{
    if (_view)
        return _view;
    _view.reset(new QWidget);
    auto* grid = new QGridLayout(_view.data());
    grid->setContentsMargins(0, 0, 0, 0);
    // textEdited, unlike textChanged, is silent when setText is called, so restoring saved values
    // does not count as the user starting to edit.
    const auto field = [this](const char* name) {
        auto* edit = new QLineEdit(_view);
        edit->setObjectName(QString::fromLatin1(name));
        // The user's first keystroke in a form field selects the form.
        connect(edit, &QLineEdit::textEdited, this, [this] { didBeginEdit(); });
        return edit;
    };
    const auto popUp = [this](const char* name) {
        auto* button = new QPushButton(_view);
        button->setObjectName(QString::fromLatin1(name));
        auto* menu = new QMenu(button);
        // Opening a menu already counts as editing the form, even if nothing is picked from it.
        connect(menu, &QMenu::aboutToShow, this, [this] { didBeginEdit(); });
        button->setMenu(menu);
        return button;
    };
    _nameTextField = field("nameTextField");
    _secondNameTextField = field("secondNameTextField");
    _aliasTextField = field("aliasTextField");
    _ageBeginTextField = field("ageBeginTextField");
    _ageEndTextField = field("ageEndTextField");
    _sexPopUpButton = popUp("sexPopUpButton");
    _countryPopUpButton = popUp("countryPopUpButton");
    _regionPopUpButton = popUp("regionPopUpButton");
    _townPopUpButton = popUp("townPopUpButton");
    _zodiacPopUpButton = popUp("zodiacPopUpButton");
    _onlineCheckButton = new QCheckBox(_view);
    _onlineCheckButton->setObjectName(QStringLiteral("onlineCheckButton"));
    _webCameraCheckButton = new QCheckBox(loc("FindByWebCameraCaption"), _view);
    _webCameraCheckButton->setObjectName(QStringLiteral("webCameraCheckButton"));
    // clicked comes from the user and not from setChecked, so the two handlers can set each
    // other's box without calling one another, and restoring does not report an edit.
    connect(_onlineCheckButton, &QCheckBox::clicked, this, &FindByFormInputController::onLineCheckedAction);
    connect(_webCameraCheckButton, &QCheckBox::clicked, this, &FindByFormInputController::webCameraCheckAction);

    // Column 0 holds the captions the tab's view adds.
    grid->addWidget(_nameTextField, 0, 1, 1, 3);
    grid->addWidget(_secondNameTextField, 1, 1, 1, 3);
    grid->addWidget(_aliasTextField, 2, 1, 1, 3);
    grid->addWidget(_sexPopUpButton, 3, 1);
    auto* ages = new QHBoxLayout;
    ages->addWidget(_ageBeginTextField);
    ages->addWidget(_ageEndTextField);
    grid->addLayout(ages, 4, 1, 1, 3);
    grid->addWidget(_countryPopUpButton, 5, 1);
    grid->addWidget(_regionPopUpButton, 5, 2);
    grid->addWidget(_townPopUpButton, 5, 3);
    grid->addWidget(_zodiacPopUpButton, 6, 1);
    grid->addWidget(_onlineCheckButton, 7, 1);
    grid->addWidget(_webCameraCheckButton, 7, 2, 1, 2);
    return _view;
}

QList<QLineEdit*> FindByFormInputController::textFields() const
{
    return {_nameTextField, _secondNameTextField, _aliasTextField, _ageBeginTextField, _ageEndTextField};
}

void FindByFormInputController::beginEdit()
{
    view();
    _nameTextField->setFocus(Qt::OtherFocusReason);
}

void FindByFormInputController::endEdit()
{
    for (QLineEdit* field : textFields())
        resignFirstResponderForTextField(field);
}

// Knows only the text fields; the pop-up buttons and check boxes give false. Before the view is
// built there are no fields to compare with.
bool FindByFormInputController::isOwner(const QObject* field) const
{
    if (!field || !_view)
        return false;
    for (QLineEdit* own : textFields()) {
        if (field == own)
            return true;
    }
    return false;
}

// Fills the lists and returns the pop-up choices to "any", leaving the text fields and check boxes
// alone. Call it before setRetainedDataArrayParams, since a later call would drop the restored
// choices.
void FindByFormInputController::customizationViews()
{
    view();
    _selectedSex = 0;
    if (controlsFont()) {
        for (QLineEdit* field : textFields())
            field->setFont(*controlsFont());
        for (QPushButton* popUp : {_countryPopUpButton, _regionPopUpButton, _townPopUpButton, _zodiacPopUpButton})
            popUp->setFont(*controlsFont());
    }
    // The country must be cleared before updateRegionsList, which reads it. With no country, the
    // region and city buttons end up blank and disabled.
    _selectedCountry.reset();
    fillListPopUp(_countryPopUpButton, _countrysListController, withAnyEntry("AnyCountryItemTitle", CountryList()), false);
    updateRegionsList();
    _selectedZodiac.reset();
    fillListPopUp(_zodiacPopUpButton, _zodiacListController, withAnyEntry("AnyZodiacItemTitle", ZodiacSignList()), true);
    rebuildSexMenu();
}

// Replaces the list behind a pop-up button and shows its first entry as the caption. It does not
// touch the selected value, so after a refill the button can read "any" while the selection is
// still unset; both count as no restriction.
void FindByFormInputController::fillListPopUp(QPushButton* popUp, std::unique_ptr<TableListController>& slot,
                                              const QList<KeyValuePair>& list, bool withImage)
{
    // The old list is silenced before it is destroyed, so it cannot report a pick to this object
    // while it is being replaced.
    if (slot)
        slot->setPickHandler({});
    slot.reset();
    QMenu* menu = popUp->menu();
    // Without this the entry of the previous list would stay in the menu beside the new one.
    menu->clear();
    QList<QVariant> entries;
    for (const KeyValuePair& entry : list)
        entries << QVariant::fromValue(entry);
    // The list takes the button's width at the moment of filling; a later resize of the button
    // does not reach it until the next fill.
    slot = std::make_unique<TableListController>(QRect(3, 3, popUp->width(), 150), entries);
    slot->setStringValue([](const QVariant& entry) { return entry.value<KeyValuePair>().value().toString(); });
    slot->setPickHandler([this](TableListController* controller, const QVariant& entry, int index) {
        tableListControllerUserSelectObject(controller, entry, index);
    });
    if (withImage) {
        slot->setIsWithImage(true);
        slot->setImageForEntry([this](TableListController* controller, const QVariant& entry) {
            return controller == _zodiacListController.get() ? ZodiacImage(keyOf(entry.value<KeyValuePair>())) : QImage();
        });
    }
    menu->addAction(slot->menuAction(menu));
    popUp->setText(list.isEmpty() ? QString() : list.first().value().toString());
}

// Tells by the controller's address which list was picked from. Picking the current entry again
// changes nothing, so choosing the same country keeps the region and city. This runs inside the
// list's own callback: a pick may rebuild the lists below it, but rebuilding the calling list here
// would destroy it in mid-call.
void FindByFormInputController::tableListControllerUserSelectObject(TableListController* controller,
                                                                     const QVariant& entry, int)
{
    const KeyValuePair picked = entry.value<KeyValuePair>();
    // An unset selection differs from every entry, so the first pick of "any" is stored as well.
    const auto differs = [&](const std::optional<KeyValuePair>& current) { return !current || !(*current == picked); };
    QPushButton* popUp = nullptr;
    if (controller == _countrysListController.get()) {
        popUp = _countryPopUpButton;
        if (differs(_selectedCountry))
            setSelectedCountry(picked);
    } else if (controller == _regionsListController.get()) {
        popUp = _regionPopUpButton;
        if (differs(_selectedRegion))
            setSelectedRegion(picked);
    } else if (controller == _citysListController.get()) {
        popUp = _townPopUpButton;
        if (differs(_selectedCity))
            setSelectedCity(picked);
    } else if (controller == _zodiacListController.get()) {
        popUp = _zodiacPopUpButton;
        if (differs(_selectedZodiac))
            setSelectedZodiac(picked);
    }
    // The pick came from inside the menu; close it after the press is handled.
    if (popUp && popUp->menu())
        QMetaObject::invokeMethod(popUp->menu(), &QMenu::hide, Qt::QueuedConnection);
}

// Every call clears the region and city, even when the country is the one already set. Callers
// that want to keep them compare first, as the pick handler does, or set them afterwards, as
// restoring does.
void FindByFormInputController::setSelectedCountry(const std::optional<KeyValuePair>& country)
{
    view();
    _selectedCountry = country;
    _countryPopUpButton->setText(country ? country->value().toString() : QString());
    updateRegionsList();
}

// Offers regions only for a real country. The region is cleared first, so the closing
// updateCitysList finds none and disables the city button: after a change of country the user has
// to pick a region before a city.
void FindByFormInputController::updateRegionsList()
{
    _selectedRegion.reset();
    if (_selectedCountry && keyOf(*_selectedCountry) != 0) {
        _regionPopUpButton->setEnabled(true);
        fillListPopUp(_regionPopUpButton, _regionsListController,
                      withAnyEntry("AnyRegionItemTitle", RegionList(keyOf(*_selectedCountry))), false);
    } else {
        // The button is disabled, so the list of the former country, if there is one, cannot be
        // opened; the next real country replaces it.
        _regionPopUpButton->setText(QString());
        _regionPopUpButton->setEnabled(false);
    }
    updateCitysList();
}

void FindByFormInputController::setSelectedRegion(const std::optional<KeyValuePair>& region)
{
    view();
    _selectedRegion = region;
    _regionPopUpButton->setText(region ? region->value().toString() : QString());
    updateCitysList();
}

// Needs both levels above, because cities are looked up by country and region together. A region
// with key 0 leaves the button blank and disabled.
void FindByFormInputController::updateCitysList()
{
    _selectedCity.reset();
    if (_selectedCountry && _selectedRegion && keyOf(*_selectedRegion) != 0) {
        _townPopUpButton->setEnabled(true);
        fillListPopUp(_townPopUpButton, _citysListController,
                      withAnyEntry("AnyCityItemTitle", CityList(keyOf(*_selectedCountry), keyOf(*_selectedRegion))),
                      false);
    } else {
        _townPopUpButton->setText(QString());
        _townPopUpButton->setEnabled(false);
    }
}

void FindByFormInputController::setSelectedCity(const std::optional<KeyValuePair>& city)
{
    view();
    _selectedCity = city;
    _townPopUpButton->setText(city ? city->value().toString() : QString());
}

// Last of the pick setters and independent of the others. Passing none clears both caption and
// icon.
void FindByFormInputController::setSelectedZodiac(const std::optional<KeyValuePair>& zodiac)
{
    view();
    _selectedZodiac = zodiac;
    _zodiacPopUpButton->setText(zodiac ? zodiac->value().toString() : QString());
    _zodiacPopUpButton->setIcon(zodiac ? QIcon(QPixmap::fromImage(ZodiacImage(keyOf(*zodiac)))) : QIcon());
}

void FindByFormInputController::setSelectedSex(int sex)
{
    // The value may come from the search file.
    Q_ASSERT_X(sex >= 0 && sex <= 2, "FindByFormInputController", "not right sex index");
    // The assertion stops debug builds only; where it is compiled out, this check keeps the
    // current choice. A value of 3, for example, returns before anything is changed.
    if (sex < 0 || sex > 2)
        return;
    view();
    _selectedSex = sex;
    _sexPopUpButton->setText(sexTitle(sex));
    const QString image = imageName(sex);
    _sexPopUpButton->setIcon(image.isEmpty() ? QIcon() : QIcon(QPixmap::fromImage(Zorq::ImageNamed(image))));
}

// Fills the menu with the three choices 0, 1 and 2, whose numbers are also the stored codes, and
// then sets the current one again so that caption and icon match the menu.
void FindByFormInputController::rebuildSexMenu()
{
    QMenu* menu = _sexPopUpButton->menu();
    menu->clear();
    for (int sex = 0; sex <= 2; ++sex) {
        const QString image = imageName(sex);
        QAction* item = menu->addAction(sexTitle(sex));
        if (!image.isEmpty())
            item->setIcon(QIcon(QPixmap::fromImage(Zorq::ImageNamed(image))));
        item->setData(sex);
        connect(item, &QAction::triggered, this, [this, sex] { selectedSexAction(sex); });
    }
    setSelectedSex(_selectedSex);
}

void FindByFormInputController::selectedSexAction(int sex)
{
    setSelectedSex(sex);
}

// Keeps one rule together with webCameraCheckAction: the web camera box is never left ticked by a
// click while the online box is clear. Clearing online clears the camera here; ticking the camera
// ticks online there.
void FindByFormInputController::onLineCheckedAction()
{
    didBeginEdit();
    if (!_onlineCheckButton->isChecked())
        _webCameraCheckButton->setChecked(false);
}

void FindByFormInputController::webCameraCheckAction()
{
    didBeginEdit();
    if (_webCameraCheckButton->isChecked())
        _onlineCheckButton->setChecked(true);
}

// Adds a pair only for criteria that restrict the search, so an untouched form gives an empty
// list, as does a form whose view is not built. The base class saves this same list, so a change
// in keys or value formats also changes what setRetainedDataArrayParams has to read.
std::optional<QList<KeyValuePair>> FindByFormInputController::paramsListForSearch() const
{
    QList<KeyValuePair> params;
    if (!_view)
        return params;
    const auto text = [&](int key, QLineEdit* field) {
        const QString value = TrimmedOrNil(field->text());
        if (!value.isEmpty())
            params.append(KeyValuePair(key, value));
    };
    // Sends the entry's key as text, not its caption: a country with key 24 goes out as "24".
    // Unset and key 0 are both left out.
    const auto choice = [&](int key, const std::optional<KeyValuePair>& selected) {
        if (selected && keyOf(*selected) != 0)
            params.append(KeyValuePair(key, decimal(keyOf(*selected))));
    };
    // Parsing and printing again normalises the number, so " 025 " is sent as "25". Text that is
    // not a whole number drops the criterion without a message.
    const auto age = [&](int key, QLineEdit* field) {
        if (const std::optional<qint64> years = wholeNumber(TrimmedText(field->text())))
            params.append(KeyValuePair(key, decimal(*years)));
    };
    text(SearchKey::kFirstName, _nameTextField);
    text(SearchKey::kLastName, _secondNameTextField);
    if (_selectedSex == 1 || _selectedSex == 2)
        params.append(KeyValuePair(SearchKey::kSex, decimal(_selectedSex)));
    text(SearchKey::kNickname, _aliasTextField);
    choice(SearchKey::kCountry, _selectedCountry);
    choice(SearchKey::kCity, _selectedCity);
    choice(SearchKey::kRegion, _selectedRegion);
    age(SearchKey::kAgeFrom, _ageBeginTextField);
    age(SearchKey::kAgeTo, _ageEndTextField);
    choice(SearchKey::kZodiac, _selectedZodiac);
    if (_onlineCheckButton->isChecked())
        params.append(KeyValuePair(SearchKey::kOnline, QStringLiteral("1")));
    return params;
}

// Looks values up by key, so their saved order does not matter. For text, sex, ages and the check
// boxes, a missing key leaves the control as it is; for country and zodiac it selects "any".
void FindByFormInputController::setRetainedDataArrayParams(const Platform::PlistArray& params)
{
    view();
    const QList<KeyValuePair> pairs = convertArrayOfArraysToArrayOfPairs(params);
    // Gives 0 both for a missing key and for text that is not a number. In the list lookups below
    // 0 finds the "any" entry; elsewhere findPair is asked first, to tell a missing value from a
    // real 0.
    const auto number = [&](int key) { return findPair(pairs, key) ? findPair(pairs, key)->value().toString().toLongLong() : 0; };
    for (const auto& [key, field] : {std::pair{SearchKey::kFirstName, _nameTextField},
                                     std::pair{SearchKey::kLastName, _secondNameTextField},
                                     std::pair{SearchKey::kNickname, _aliasTextField}}) {
        if (const KeyValuePair* pair = findPair(pairs, key); pair && !pair->value().toString().isEmpty())
            field->setText(pair->value().toString());
    }
    if (findPair(pairs, SearchKey::kSex)) {
        const qint64 sex = number(SearchKey::kSex);
        // Filters here because setSelectedSex asserts on a value out of range, and a saved file
        // must not be able to trigger that.
        if (sex >= 0 && sex <= 2)
            setSelectedSex(int(sex));
    }
    // A place no longer listed restores nothing below it.
    if (const auto country =
            findByKey(withAnyEntry("AnyCountryItemTitle", CountryList()), int(number(SearchKey::kCountry)))) {
        // Has to come before the region, and the region before the city, since each setter clears
        // what is below it. With country 5 and region 12 saved, the reverse order would lose
        // region 12 when country 5 is set.
        setSelectedCountry(*country);
        const int countryId = keyOf(*country);
        // For "any country" no region is looked up, and the call above has already cleared the
        // region and city. The city below follows the same rule for "any region".
        const auto region = countryId ? findByKey(withAnyEntry("AnyRegionItemTitle", RegionList(countryId)),
                                                  int(number(SearchKey::kRegion)))
                                      : std::nullopt;
        if (region) {
            setSelectedRegion(*region);
            const int regionId = keyOf(*region);
            const auto city = regionId ? findByKey(withAnyEntry("AnyCityItemTitle", CityList(countryId, regionId)),
                                                   int(number(SearchKey::kCity)))
                                       : std::nullopt;
            if (city)
                setSelectedCity(*city);
        }
    }
    for (const auto& [key, field] :
         {std::pair{SearchKey::kAgeFrom, _ageBeginTextField}, std::pair{SearchKey::kAgeTo, _ageEndTextField}}) {
        // Without this check a missing age would be written into the field as "0", because number
        // gives 0 for it.
        if (findPair(pairs, key))
            field->setText(decimal(number(key)));
    }
    if (const auto zodiac =
            findByKey(withAnyEntry("AnyZodiacItemTitle", ZodiacSignList()), int(number(SearchKey::kZodiac))))
        setSelectedZodiac(*zodiac);
    if (const KeyValuePair* online = findPair(pairs, SearchKey::kOnline)) {
        _onlineCheckButton->setChecked(online->value().toString() == u"1");
        // setChecked does not run onLineCheckedAction, so the rule that ties the camera box to the
        // online box is applied by hand.
        if (!_onlineCheckButton->isChecked())
            _webCameraCheckButton->setChecked(false);
    }
}
