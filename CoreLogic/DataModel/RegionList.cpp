#include "CoreLogic/DataModel/RegionList.h"

#include "CoreLogic/DataModel/TextFunctions.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"

#include "Platform/Bundle.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <functional>

namespace {

constexpr int kHomeCountryId = 24;

struct Place {
    int id = 0;
    int regionId = 0;
    int countryId = 0;
    qsizetype depth = 0;  // parts of the place path
    QString name;         // its last part
};

QByteArray regionFile()
{
    QFile file(Platform::Bundle::mainBundle().pathForResource(QStringLiteral("region"), QStringLiteral("txt")));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every usable line in file order; `visit` decides what to keep.
void readPlaces(const QByteArray& regionFile, const std::function<void(const Place&)>& visit)
{
    QString text = QString::fromUtf8(regionFile);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = TrimmedText(rawLine);
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 4)
            continue;
        Place place;
        place.id = Zorq::intValue(fields[0]);
        place.regionId = Zorq::intValue(fields[1]);
        place.countryId = Zorq::intValue(fields[2]);
        if (place.id == 0 || (place.regionId == 0 && place.countryId == 0))
            continue;
        const QStringList path = fields[3].split(u',');
        place.depth = path.size();
        place.name = TrimmedText(path.last());
        visit(place);
    }
}

QList<KeyValuePair> sortedByName(QList<Place> places)
{
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.name.compare(b.name) < 0; });
    QList<KeyValuePair> pairs;
    pairs.reserve(places.size());
    for (const Place& p : places) {
        if (!p.name.isEmpty())
            pairs.append(KeyValuePair(p.id, p.name));
    }
    return pairs;
}

}  // namespace

QList<KeyValuePair> CountryList()
{
    return CountryList(regionFile());
}

QList<KeyValuePair> RegionList(int countryId)
{
    return RegionList(regionFile(), countryId);
}

QList<KeyValuePair> CityList(int countryId, int regionId)
{
    return CityList(regionFile(), countryId, regionId);
}

QList<KeyValuePair> CountryList(const QByteArray& file)
{
    QList<Place> home;
    QList<Place> others;
    readPlaces(file, [&](const Place& p) {
        if (p.regionId == 0 && p.countryId == p.id)
            (p.id == kHomeCountryId ? home : others).append(p);
    });
    return sortedByName(home) + sortedByName(others);
}

QList<KeyValuePair> RegionList(const QByteArray& file, int countryId)
{
    QList<Place> regions;
    readPlaces(file, [&](const Place& p) {
        if (p.regionId == p.id && p.countryId == countryId)
            regions.append(p);
    });
    return sortedByName(regions);
}

QList<KeyValuePair> CityList(const QByteArray& file, int countryId, int regionId)
{
    QHash<int, qsizetype> regionDepths;  // region lines of the country read so far
    QList<Place> cities;
    readPlaces(file, [&](const Place& p) {
        if (p.countryId != countryId)
            return;
        if (p.regionId == p.id) {
            regionDepths.insert(p.id, p.depth);
            return;
        }
        const auto region = regionDepths.constFind(p.regionId);
        if (p.regionId == regionId && region != regionDepths.constEnd() && p.depth == *region + 1)
            cities.append(p);
    });
    return sortedByName(cities);
}
