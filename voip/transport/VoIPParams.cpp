/*
 * Loads an optional JSON file of debugging switches, answers typed lookups from it with the
 * caller's fallback, and writes printf-style log lines. The params, the configured path and the
 * log sink share one state object and one mutex. A load reads and parses outside the lock and
 * stores the result last, so a failed load leaves the earlier params in force. The mutex is not
 * recursive and logging takes it, so nothing may log while holding it.
 */
#include "voip/transport/VoIPParams.h"

#include "voip/transport/JsonMembers.h"

#include <json/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

namespace {

// A debugging file of a few keys; anything larger is not one.
constexpr long kMaxParamsFileBytes = 1024 * 1024;

struct ParamsState {
    std::mutex lock;
    Json::Value params;
    std::string path;
    std::function<void(const std::string&)> logSink;
};

ParamsState& state()
{
    // Built on first use, so it is ready even for calls made while other statics are being
    // initialised.
    static ParamsState s;
    return s;
}

// A copy of the member when the params hold one; taken under the lock so
// that a test's reload never races a reader.
Json::Value param(const char* key)
{
    ParamsState& s = state();
    std::lock_guard guard(s.lock);
    // The null value returned here fails the kind test of each getter, which then gives its
    // fallback. A file whose root is an array therefore loads but supplies no members.
    if (!key || !s.params.isObject() || s.params.empty())
        return {};
    return JsonGetValue(s.params, key);
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : ".";
}

// XDG_DOCUMENTS_DIR="$HOME/..." or an absolute path in user-dirs.dirs.
std::string userDirsDocuments()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = config && *config ? config : homeFolder() + "/.config";
    std::ifstream in(folder + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
        // The key ends in a quote itself; without the length test a line holding just the key
        // would pass that quote off as the closing one.
        if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"')
            continue;
        // For XDG_DOCUMENTS_DIR="$HOME/Docs" the line has 30 characters and the key 19, so 10 are
        // taken: $HOME/Docs. With HOME set to /home/u the result is /home/u/Docs.
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.starts_with("$HOME"))
            value = homeFolder() + value.substr(5);
        if (value.starts_with("/"))
            return value;
    }
    return {};
}

}  // namespace

void SetVoIPParamsPath(std::string path)
{
    std::lock_guard guard(state().lock);
    state().path = std::move(path);
}

std::string GetDocumentsFolder()
{
    const std::string documents = userDirsDocuments();
    return documents.empty() ? homeFolder() + "/Documents" : documents;
}

std::string GetVoIPParamsDefaultPath()
{
    return GetDocumentsFolder() + "/voip.tolvane.txt";
}

bool LoadVoIPParams(const char* path)
{
    std::string file;
    if (path) {
        file = path;
    } else {
        // The lock covers just this copy, because VoIPNSLog below takes it again.
        std::lock_guard guard(state().lock);
        file = state().path;
    }
    if (file.empty())
        file = GetVoIPParamsDefaultPath();

    const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    // Asking the open handle, not the path, ties the size and kind to the very file being read. A
    // directory is turned away by the regular-file test.
    struct stat info {};
    if (!in || fstat(fileno(in.get()), &info) != 0 || !S_ISREG(info.st_mode))
        return true;  // no params file: defaults everywhere
    VoIPNSLog("VoIP params file opened: %s\n", file.c_str());

    if (info.st_size > kMaxParamsFileBytes) {
        VoIPNSLog("%s\n", "VoIP params file is too large");
        return false;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    if (std::fread(text.data(), 1, text.size(), in.get()) != text.size())
        return false;
    text.resize(std::char_traits<char>::length(text.c_str()));  // up to the first zero byte
    if (text.empty())
        return false;

    Json::Value params;
    std::string errors;
    if (!ParseJson(text, &params, &errors)) {
        VoIPNSLog("%s\n", errors.c_str());
        return false;
    }
    std::lock_guard guard(state().lock);
    state().params = std::move(params);
    return true;
}

std::string GetVoIPParamString(const char* key, const std::string& fallback)
{
    const Json::Value value = param(key);
    return value.isString() ? value.asString() : fallback;
}

bool GetVoIPParamBool(const char* key, bool fallback)
{
    const Json::Value value = param(key);
    return value.isBool() ? value.asBool() : fallback;
}

int GetVoIPParamInt(const char* key, int fallback)
{
    // isInt alone would also accept a real such as 3.0, so the stored type is tested first. 3 is
    // returned, while 3.0 and 3000000000 give the fallback.
    const Json::Value value = param(key);
    const bool integer = value.type() == Json::intValue || value.type() == Json::uintValue;
    return integer && value.isInt() ? value.asInt() : fallback;
}

void SetVoIPLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard guard(state().lock);
    state().logSink = std::move(sink);
}

void VoIPNSLog(const char* format, ...)
{
    if (!format)
        return;
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    // Formatting uses up an argument list, so the measuring pass runs on a copy and the original
    // is left for the real one.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (size > 0) {
        // One extra byte holds the terminator and is cut off afterwards: "%d" with 42 measures 2,
        // writes into 3 and ends as 2.
        line.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<size_t>(size));
    }
    va_end(args);

    std::function<void(const std::string&)> sink;
    {
        std::lock_guard guard(state().lock);
        // The sink is copied and called without the lock, so it may log or replace itself without
        // a deadlock.
        sink = state().logSink;
    }
    if (sink) {
        sink(line);
    } else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}
