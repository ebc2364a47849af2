// The preferences store's resources: the smile catalogue with its picker pages
// and featured smiles, the selectable extended statuses, and the user's chat
// templates.
#include "CoreLogic/AgentDataHolder.h"

#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/OnlineStatusItem.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/DataModel/SmileScreenItemInfo.h"
#include "CoreLogic/StorageFailures.h"

#include "Platform/Bundle.h"
#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringDecoder>

#include <optional>

namespace {

const QString kSmilesFolder = QStringLiteral("Smiles");
const QString kStatusesFolder = QStringLiteral("OnlineStatuses");

// A property list of the resources; null when it is missing or unreadable.
Platform::PlistValue readResource(const Platform::Bundle& bundle, const QString& folder, const QString& name)
{
    // An empty path means there is no such resource. The caller then gets a null value, the same
    // as for an unreadable file, so it only has to test the value's type.
    const QString path = bundle.pathForResource(name, QStringLiteral("plist"), folder);
    if (path.isEmpty())
        return {};
    Platform::Plist::ReadResult result = Platform::Plist::readFile(path);
    return result.ok() ? std::move(result.value) : Platform::PlistValue();
}

// Fills `list` from a catalogue of group name -> array of entry dictionaries,
// in file order. Entries the record refuses are skipped; each accepted one is
// told its group. The list is made for the first group, so a catalogue
// without groups leaves none (and is read again next time).
template <typename List, typename Item>
void loadCatalogue(const Platform::PlistDictionary& groups, std::unique_ptr<List>& list,
                   void (Item::*setGroup)(const QString&))
{
    // A list that already exists is emptied and refilled in place, so the list pointer stays valid
    // while pointers to its former items do not.
    if (list)
        list->clear();
    for (const auto& [group, entries] : groups) {
        if (!list)
            list = std::make_unique<List>();
        for (const Platform::PlistValue& entry : entries.toArray()) {
            // One malformed entry costs only itself; the rest of its group is still loaded.
            if (!entry.isDictionary())
                continue;
            auto item = std::make_unique<Item>();
            if (item->fromDictionary(entry.toVariant().toMap())) {
                (item.get()->*setGroup)(group);
                list->add(std::move(item));
            }
        }
    }
}

// The user's own file, one per language: with the language "en" it is "ChatTemplates_en.txt" in
// the data root. Changing the language therefore switches to another set of templates.
QString chatTemplatesPath()
{
    return AgentDataHolder::rootRezPath() + QStringLiteral("/ChatTemplates_") + AgentDataHolder::currentLanguage() +
           QStringLiteral(".txt");
}

// Templates are whole lines: Windows line ends count as one break and empty
// lines are dropped. Text that is not UTF-8 reads as no templates.
QStringList readTemplates(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // Stateless makes an incomplete sequence at the end of the file count as an error instead of
    // being held back for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result, and the conversion to QString does the work. It must happen
    // in this statement, while the bytes from readAll() still exist, and before hasError() is
    // asked.
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return {};
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // "a\r\n\r\nb" has become "a\n\nb" by now and gives two templates, "a" and "b".
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// What has been read from the bundle so far. A null pointer or an empty optional means "not read
// yet", so each part is loaded on first request and kept until setResourceBundle() replaces the
// whole struct.
struct AgentDataHolder::Resources {
    // Not owned: whoever sets a bundle must keep it alive for as long as it is in use here.
    const Platform::Bundle* bundle = nullptr;  // the main bundle when null
    std::unique_ptr<Zorq::SmileItemsList> smiles;
    std::unique_ptr<Zorq::OnlineStatusItemsList> onlineStatuses;
    // The optional tells "not read yet" from "read, and there are none", which an empty list alone
    // could not.
    std::optional<QStringList> featuredSmileItemIds;
    // Filled by getFeaturedSmileItemIds() once the smile catalogue is there, possibly on a later
    // call than the ids.
    std::optional<QList<QImage>> featuredSmileImages;
};

// The delete stands here because Resources is a complete type at this point, so the destructors of
// its members run.
void AgentDataHolder::ResourcesDeleter::operator()(Resources* resources) const
{
    delete resources;
}

// Creates the struct on first use, also from const methods. The reference holds only until
// setResourceBundle() is called, so it should not be kept across that call.
AgentDataHolder::Resources& AgentDataHolder::resources() const
{
    if (!_resources)
        _resources.reset(new Resources);
    return *_resources;
}

const Platform::Bundle& AgentDataHolder::resourceBundle() const
{
    const Platform::Bundle* bundle = resources().bundle;
    return bundle ? *bundle : Platform::Bundle::mainBundle();
}

// Lists and items handed out earlier by getSmileItems(), getSmileItem() and the status getters are
// destroyed here; callers must fetch them again. Null selects the main bundle.
void AgentDataHolder::setResourceBundle(const Platform::Bundle* bundle)
{
    // Everything read from the old bundle goes with it.
    _resources.reset();
    resources().bundle = bundle;
}

// ---- smiles ----

const Zorq::SmileItemsList* AgentDataHolder::getSmileItems()
{
    Resources& r = resources();
    // The list stays null when "skin" is missing, is no dictionary or has no groups, and the file
    // is then tried again on the next call.
    if (!r.smiles) {
        const Platform::PlistValue skin = readResource(resourceBundle(), kSmilesFolder, QStringLiteral("skin"));
        if (skin.isDictionary())
            loadCatalogue(skin.toDictionary(), r.smiles, &Zorq::SmileItem::setSmileSetId);
    }
    return r.smiles.get();
}

// The item belongs to the catalogue and lives as long as it does. The result is null both for an
// unknown id and when there is no catalogue.
const Zorq::SmileItem* AgentDataHolder::getSmileItem(const QString& smileId)
{
    const Zorq::SmileItemsList* smiles = getSmileItems();
    return smiles ? smiles->itemWithId(smileId) : nullptr;
}

QStringList AgentDataHolder::smileItemIdsWithSmileSetId(const QString& smileSetId)
{
    QStringList ids;
    if (const Zorq::SmileItemsList* smiles = getSmileItems()) {
        for (const auto& smile : *smiles) {
            if (smile->smileSetId() == smileSetId)
                ids.append(smile->id());
        }
    }
    return ids;
}

QString AgentDataHolder::imagePathForSmile(const Zorq::SmileItem* smile) const
{
    bool needScaledImage = false;
    return imagePathForSmile(smile, needScaledImage);
}

// `needScaledImage` works both ways: the caller sets it to ask for the "@2x" file, and it is
// cleared when that file cannot be read and the plain path is returned instead. With an empty
// result it keeps the caller's value. The plain path is not checked for existence.
QString AgentDataHolder::imagePathForSmile(const Zorq::SmileItem* smile, bool& needScaledImage) const
{
    const QString resourcePath = resourceBundle().resourcePath();
    if (!smile || smile->img().isEmpty() || resourcePath.isEmpty())
        return {};
    const QString folder = resourcePath + QLatin1Char('/') + kSmilesFolder + QStringLiteral("/smiles/") +
                           smile->smileSetId() + QLatin1Char('/');
    if (needScaledImage) {
        // "@2x" goes before the last extension: "a.b.png" -> "a.b@2x.png".
        const QString& name = smile->img();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const qsizetype stem = dot > name.lastIndexOf(QLatin1Char('/')) + 1 ? dot : name.size();
        const QString scaled = folder + name.left(stem) + QStringLiteral("@2x") + name.mid(stem);
        const QFileInfo scaledFile(scaled);
        if (scaledFile.isFile() && scaledFile.isReadable())
            return scaled;
        needScaledImage = false;
    }
    return folder + smile->img();
}

QString AgentDataHolder::imagePathForSmilePreview(const Zorq::SmileItem* smile) const
{
    return imagePathForSmile(smile);
}

QString AgentDataHolder::imagePathForSmilePreview(const Zorq::SmileItem* smile, bool& /*needScaledImage*/) const
{
    return imagePathForSmile(smile);
}

// Builds the picker pages anew from "screen_set" on each call; only the smile catalogue behind
// them is cached.
QList<SmileScreenItemInfo> AgentDataHolder::smilesScreenSet()
{
    QList<SmileScreenItemInfo> pages;
    const Platform::PlistValue screenSet =
        readResource(resourceBundle(), kSmilesFolder, QStringLiteral("screen_set"));
    for (const Platform::PlistValue& entry : screenSet.toArray()) {
        if (!entry.isDictionary())
            continue;
        SmileScreenItemInfo page(entry.toVariant().toMap(), getSmileItems());
        // A page needs a set id and a smile that was found. Zero columns are accepted, a negative
        // count is not.
        if (!page.smileSetId().isEmpty() && page.columnsCount() >= 0 && page.smileItem())
            pages.append(page);
    }
    return pages;
}

// Loads the ids and, as a second step, the images that featuredSmileImages() hands out. The two
// are cached separately, so a call made while the catalogue is unavailable still returns the ids,
// and a later call adds the images.
QStringList AgentDataHolder::getFeaturedSmileItemIds()
{
    Resources& r = resources();
    if (!r.featuredSmileItemIds) {
        const Platform::PlistValue featured =
            readResource(resourceBundle(), kSmilesFolder, QStringLiteral("featured"));
        // Nothing is cached here, so the file is tried again next time. The early return also
        // ensures that the ids are set when they are dereferenced below.
        if (!featured.isDictionary())
            return {};
        QStringList ids;
        for (const Platform::PlistValue& id : featured[QStringLiteral("featured")].toArray()) {
            if (id.isString())
                ids.append(id.toString());
        }
        r.featuredSmileItemIds = ids;
    }
    // The images wait until the catalogue can be read.
    if (!r.featuredSmileImages && getSmileItems()) {
        QList<QImage> images;
        // Ids without a smile or a loadable image are passed over, so positions in the two lists
        // need not match: if the second of three fails, image 1 belongs to id 2.
        for (const QString& id : *r.featuredSmileItemIds) {
            const QString path = imagePathForSmilePreview(getSmileItem(id));
            const QImage image = path.isEmpty() ? QImage() : QImage(path);
            if (!image.isNull())
                images.append(image);
        }
        r.featuredSmileImages = images;
    }
    return *r.featuredSmileItemIds;
}

// Loads nothing itself: the list is empty until getFeaturedSmileItemIds() has run with a readable
// catalogue.
QList<QImage> AgentDataHolder::featuredSmileImages() const
{
    return resources().featuredSmileImages.value_or(QList<QImage>());
}

// ---- extended statuses ----

const Zorq::OnlineStatusItemsList* AgentDataHolder::onlineStatusItems()
{
    Resources& r = resources();
    if (!r.onlineStatuses) {
        const Platform::PlistValue statuses =
            readResource(resourceBundle(), kStatusesFolder, QStringLiteral("statuses"));
        // Only the groups under "selectable" are taken. The group name becomes the item's image
        // folder, which imagePathForOnlineStatus() puts into the path.
        loadCatalogue(statuses[QStringLiteral("selectable")].toDictionary(), r.onlineStatuses,
                      &Zorq::OnlineStatusItem::setImageFolder);
    }
    return r.onlineStatuses.get();
}

const Zorq::OnlineStatusItem* AgentDataHolder::getOnlineStatusItem(const QString& statusId)
{
    if (statusId.isEmpty())
        return nullptr;
    const Zorq::OnlineStatusItemsList* statuses = onlineStatusItems();
    return statuses ? statuses->itemWithId(statusId) : nullptr;
}

// The path has the form "OnlineStatuses/statuses/<group>/<icon>" below the resource folder. It is
// empty without a status, an icon name or a resource folder, and the file itself is not checked.
QString AgentDataHolder::imagePathForOnlineStatus(const Zorq::OnlineStatusItem* status, bool bigImage) const
{
    if (!status)
        return {};
    const QString& name = bigImage ? status->iconBig() : status->icon();
    const QString resourcePath = resourceBundle().resourcePath();
    if (name.isEmpty() || resourcePath.isEmpty())
        return {};
    return resourcePath + QLatin1Char('/') + kStatusesFolder + QStringLiteral("/statuses/") + status->imageFolder() +
           QLatin1Char('/') + name;
}

// ---- chat templates ----

QStringList AgentDataHolder::getChatTemplates() const
{
    const QString userFile = chatTemplatesPath();
    // The user's file replaces the bundled templates as a whole; they are not merged. An existing
    // but empty file thus means no templates, so a user who removes them all does not get the
    // bundled ones back.
    if (QFileInfo::exists(userFile))
        return readTemplates(userFile);
    return readTemplates(resourceBundle().pathForResource(QStringLiteral("ChatTemplates"), QStringLiteral("txt")));
}

void AgentDataHolder::saveChatTemplates(const QStringList& templates)
{
    QString text;
    // Joins with line breaks between the templates and none at the end. Empty ones at the front
    // leave no trace: "", "a", "b" is written as "a\nb".
    for (const QString& chatTemplate : templates)
        text = text.isEmpty() ? chatTemplate : text + QLatin1Char('\n') + chatTemplate;

    // The data root may not exist yet on a first run; the templates must not
    // be lost for that.
    const QString path = chatTemplatesPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    // A failed write goes to StorageFailures under the bare file name; the caller is not told.
    if (!Platform::writeWholeFile(path, text.toUtf8(), &error))
        StorageFailures::report(QFileInfo(path).fileName(), error);
}

// The first change writes the bundled templates along with the new one into the user's file, which
// is read from then on.
QStringList AgentDataHolder::addChatToTemplates(const QString& text)
{
    QStringList templates = getChatTemplates();
    templates.append(text);
    saveChatTemplates(templates);
    return templates;
}

// `index` is a position in the list getChatTemplates() returns for the current language. With
// three templates 0 to 2 are valid; any other index returns the list unchanged and writes nothing,
// so no user file comes into being.
QStringList AgentDataHolder::removeChatTemplate(qsizetype index)
{
    QStringList templates = getChatTemplates();
    if (index < 0 || index >= templates.size())
        return templates;
    templates.removeAt(index);
    saveChatTemplates(templates);
    return templates;
}

// Replaces one template under the same index rule as removeChatTemplate() and rewrites the whole
// file.
QStringList AgentDataHolder::modifyChatTemplate(const QString& text, qsizetype index)
{
    QStringList templates = getChatTemplates();
    if (index < 0 || index >= templates.size())
        return templates;
    templates[index] = text;
    saveChatTemplates(templates);
    return templates;
}
