// MIME types and file extensions from the shared MIME database of the
// system (mime/globs2 in the XDG data folders), with a small built-in table
// when that database is missing.

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_parser.h"

namespace {

using Pair = std::pair<std::string, std::string>;  // MIME type, extension

// Used only to fill gaps: these pairs are added after the system database's, so system entries win
// lookups by extension and come first when listing a type's extensions.
const Pair kBuiltIn[] = {
    {"text/html", "html"},
    {"text/html", "htm"},
    {"text/plain", "txt"},
    {"text/css", "css"},
    {"text/csv", "csv"},
    {"text/xml", "xml"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/jpeg", "jpeg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
    {"image/bmp", "bmp"},
    {"image/x-icon", "ico"},
    {"audio/mpeg", "mp3"},
    {"audio/ogg", "ogg"},
    {"audio/wav", "wav"},
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"application/pdf", "pdf"},
    {"application/json", "json"},
    {"application/zip", "zip"},
    {"application/javascript", "js"},
};

// Reads "weight:type:*.ext" lines; keeps plain "*.ext" globs only.
void ReadGlobs(const std::string& path, std::vector<Pair>& out)
{
    // A missing file leaves the stream failed, so the loop runs zero times.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t a = line.find(':');
        // Two colons are needed; "50:text/html:*.html" gives the type "text/html" and the glob
        // "*.html".
        size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        std::string type = line.substr(a + 1, b - a - 1);
        std::string glob = line.substr(b + 1);
        // Anything after a third colon (the entry's flags) is dropped.
        size_t flags = glob.find(':');
        if (flags != std::string::npos)
            glob.resize(flags);
        // Only "*." followed by at least one character is taken.
        if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0)
            continue;
        std::string ext = glob.substr(2);
        // Extensions that are patterns themselves, like "*.[ch]", are skipped.
        if (ext.find_first_of("*?[]") != std::string::npos)
            continue;
        std::pair<std::string, std::string> p(type, ext);
        // A pair already read from an earlier folder is kept once, at its first place.
        if (std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(std::move(p));
    }
}

const std::vector<Pair>& Table()
{
    // Built once under call_once and never freed, so lookups during static destruction still find
    // it.
    static std::vector<Pair>* table = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        table = new std::vector<Pair>();
        // The user's folder comes before the system folders, so its pairs win the first-match
        // lookups.
        std::vector<std::string> dirs = {g_get_user_data_dir()};
        for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d)
            dirs.push_back(*d);
        for (const auto& d : dirs)
            ReadGlobs(d + "/mime/globs2", *table);
        for (const auto& p : kBuiltIn) {
            if (std::find(table->begin(), table->end(), p) == table->end())
                table->push_back(p);
        }
    });
    return *table;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

CefString CefGetMimeType(const CefString& extension)
{
    std::string ext = Lower(extension.ToString());
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    for (const auto& p : Table()) {
        // Both sides are lowercased and a leading dot is dropped, so ".PNG" matches "png".
        if (Lower(p.second) == ext)
            return p.first;
    }
    return CefString();
}

void CefGetExtensionsForMimeType(const CefString& mime_type, std::vector<CefString>& extensions)
{
    std::string type = Lower(mime_type.ToString());
    // Parameters are dropped, so "text/html; charset=utf-8" looks up "text/html".
    size_t semi = type.find(';');
    if (semi != std::string::npos)
        type.resize(semi);
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    if (type.empty())
        return;
    bool wildcard = type.size() > 2 && type.compare(type.size() - 2, 2, "/*") == 0;
    std::string prefix = wildcard ? type.substr(0, type.size() - 1) : std::string();
    std::vector<std::string> seen;
    for (const auto& p : Table()) {
        bool match = wildcard ? p.first.compare(0, prefix.size(), prefix) == 0 : p.first == type;
        // Each extension is listed once even when several matching types name it.
        if (!match || std::find(seen.begin(), seen.end(), p.second) != seen.end())
            continue;
        seen.push_back(p.second);
        // Results are appended, so whatever |extensions| already holds is kept.
        extensions.push_back(p.second);
    }
}
