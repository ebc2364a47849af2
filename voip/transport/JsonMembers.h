#pragma once
// Member access on JSON objects for the transport's texts. Readers never
// throw: an absent member reads as the empty value (empty text, 0, no
// elements) and a member of another kind is reported, so that texts from a
// peer can be checked element by element.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Json {
class Value;
}

// jsoncpp's reader with comments allowed; false (and `errors` filled when
// given) for a text that is not JSON or nests deeper than `maxDepth`.
bool ParseJson(std::string_view text, Json::Value* out, std::string* errors = nullptr,
               int maxDepth = 1000);
// Indented, members in sorted order, ending with a line feed.
std::string JsonToStyledText(const Json::Value& value);

// A copy of the member; null when absent or when `object` is no object.
Json::Value JsonGetValue(const Json::Value& object, const char* name);
bool JsonGetString(const Json::Value& object, const char* name, std::string* out);
bool JsonGetUInt(const Json::Value& object, const char* name, uint32_t* out);
bool JsonGetDouble(const Json::Value& object, const char* name, double* out);
bool JsonGetArray(const Json::Value& object, const char* name, std::vector<Json::Value>* out);

void JsonSetBool(Json::Value& object, const char* name, bool value);
void JsonSetCString(Json::Value& object, const char* name, const char* value);
void JsonSetDouble(Json::Value& object, const char* name, double value);
void JsonSetFloat(Json::Value& object, const char* name, float value);  // kept as a double
void JsonSetInt(Json::Value& object, const char* name, int32_t value);
void JsonSetString(Json::Value& object, const char* name, const std::string& value);
void JsonSetUInt(Json::Value& object, const char* name, uint32_t value);
void JsonSetValue(Json::Value& object, const char* name, const Json::Value& value);
// Appends every value to the member, making it an array.
void JsonAppendAll(Json::Value& object, const char* name, const std::vector<Json::Value>& values);
