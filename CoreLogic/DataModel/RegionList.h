#pragma once
// Countries, regions and cities of the resource "region.txt": tab-separated
// lines of id, region id, country id and a place path ("Country,Region,City").
// Each list holds pairs of (id, name), sorted by name; the country list starts
// with the service's home country (id 24). The file is read anew each time.
#include "CoreLogic/DataModel/KeyValuePair.h"

#include <QByteArray>
#include <QList>

QList<KeyValuePair> CountryList();
QList<KeyValuePair> RegionList(int countryId);
// Places one level below the region whose line precedes them in the file.
QList<KeyValuePair> CityList(int countryId, int regionId);

// The same over the given contents of a region file.
QList<KeyValuePair> CountryList(const QByteArray& regionFile);
QList<KeyValuePair> RegionList(const QByteArray& regionFile, int countryId);
QList<KeyValuePair> CityList(const QByteArray& regionFile, int countryId, int regionId);
