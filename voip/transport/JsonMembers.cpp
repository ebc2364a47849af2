/*
 * Parses and writes JSON text with jsoncpp and gives checked access to the members of an object.
 * The readers look a member up through one helper that adds nothing to the object, and empty the
 * output before they test the kind, so a refused member never leaves an old value behind. The
 * setters go through operator[], which creates the member when it is absent and turns a null value
 * into an object.
 */
#include "voip/transport/JsonMembers.h"

#include <json/json.h>

#include <memory>
#include <sstream>

bool ParseJson(std::string_view text, Json::Value* out, std::string* errors, int maxDepth)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
    builder["stackLimit"] = maxDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Parsed into a local, so a text that fails leaves *out untouched.
    Json::Value value;
    std::string messages;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &value, &messages);
    } catch (const std::exception& e) {  // the depth limit throws
        messages = e.what();
    }
    // Written on success too, so messages from an earlier parse do not linger.
    if (errors)
        *errors = messages;
    if (ok)
        *out = std::move(value);
    return ok;
}

std::string JsonToStyledText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, value) + "\n";
}

namespace {

// Points into `object`, so it holds only until that changes. The kind is tested first because find
// is not meant for arrays or plain values.
const Json::Value* member(const Json::Value& object, const char* name)
{
    if (!object.isObject() || !name)
        return nullptr;
    return object.find(name, name + std::char_traits<char>::length(name));
}

}  // namespace

Json::Value JsonGetValue(const Json::Value& object, const char* name)
{
    const Json::Value* value = member(object, name);
    return value ? *value : Json::Value();
}

bool JsonGetString(const Json::Value& object, const char* name, std::string* out)
{
    const Json::Value* value = member(object, name);
    out->clear();
    if (!value || value->isNull())
        return true;
    // asString would also turn a number into text; 5 must be refused here, not read as "5".
    if (!value->isString())
        return false;
    *out = value->asString();
    return true;
}

// The type is tested besides isUInt because isUInt also accepts a real such as 5.0. isUInt then
// keeps the range: -1 and 4294967296 are refused.
bool JsonGetUInt(const Json::Value& object, const char* name, uint32_t* out)
{
    const Json::Value* value = member(object, name);
    *out = 0;
    if (!value || value->isNull())
        return true;
    // Whole numbers written as such; a fraction or exponent is another kind.
    if ((value->type() != Json::intValue && value->type() != Json::uintValue) || !value->isUInt())
        return false;
    *out = value->asUInt();
    return true;
}

bool JsonGetDouble(const Json::Value& object, const char* name, double* out)
{
    const Json::Value* value = member(object, name);
    *out = 0;
    if (!value || value->isNull())
        return true;
    // isDouble holds for whole numbers as well, so 3 reads as 3.0.
    if (!value->isDouble())
        return false;
    *out = value->asDouble();
    return true;
}

bool JsonGetArray(const Json::Value& object, const char* name, std::vector<Json::Value>* out)
{
    const Json::Value* value = member(object, name);
    out->clear();
    if (!value || value->isNull())
        return true;
    if (!value->isArray())
        return false;
    // Elements are copied whatever their kind; the caller has to check each one.
    out->assign(value->begin(), value->end());
    return true;
}

void JsonSetBool(Json::Value& object, const char* name, bool value) { object[name] = value; }
void JsonSetCString(Json::Value& object, const char* name, const char* value)
{
    // jsoncpp does not accept a null char pointer as a value, so null is stored as empty text.
    object[name] = value ? value : "";
}
void JsonSetDouble(Json::Value& object, const char* name, double value) { object[name] = value; }
void JsonSetFloat(Json::Value& object, const char* name, float value)
{
    object[name] = static_cast<double>(value);
}
void JsonSetInt(Json::Value& object, const char* name, int32_t value) { object[name] = value; }
void JsonSetString(Json::Value& object, const char* name, const std::string& value)
{
    object[name] = value;
}
void JsonSetUInt(Json::Value& object, const char* name, uint32_t value) { object[name] = value; }
void JsonSetValue(Json::Value& object, const char* name, const Json::Value& value)
{
    object[name] = value;
}

void JsonAppendAll(Json::Value& object, const char* name, const std::vector<Json::Value>& values)
{
    if (values.empty())
        return;  // an absent member stays absent
    // Elements already in an array stay in front of the new ones; a member of another kind is
    // replaced and its value lost.
    Json::Value& array = object[name];
    if (!array.isArray())
        array = Json::Value(Json::arrayValue);
    for (const Json::Value& value : values)
        array.append(value);
}
