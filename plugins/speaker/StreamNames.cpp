/*
 * Makes a stream's name from its tags or file path, then claims a form of it that is unique in the
 * process. BaseStreamName needs no lock; the TStreamName constructor and destructor share one
 * locked set, so a name becomes free again when its holder is destroyed.
 */
#include "StreamNames.h"

#include "text/Utf8.h"

#include <cstring>
#include <mutex>
#include <set>

namespace speaker {
namespace {

std::mutex NamesLock;
std::set<std::string> TakenNames;

std::string Bounded(const char *text)
{
    // At most 800 bytes are read. A sequence split there lies past the final 200-byte cut, so it
    // never shows.
    return std::string(text, strnlen(text, 4 * kStreamNameBytes));
}

} // namespace

std::string BaseStreamName(TPluginRecord *decoder)
{
    std::string name;
    if (const TPluginTags *tags = TpChainTagsOf(decoder); tags != nullptr && tags->Title != nullptr
                                                          && tags->Title[0] != '\0') {
        name = Bounded(tags->Title);
        if (tags->Artist != nullptr && tags->Artist[0] != '\0') {
            // Several artists come one a line.
            std::string artists = Bounded(tags->Artist);
            for (size_t at; (at = artists.find('\n')) != std::string::npos;)
                artists.replace(at, 1, ", ");
            name += " - " + artists;
        }
    } else {
        const TPluginRecord *reader = decoder != nullptr ? decoder->Source : nullptr;
        const char *path = reader != nullptr ? reader->FileName : nullptr;
        if (path != nullptr && path[0] != '\0') {
            // "/a/b.mp3" gives "b.mp3"; a path ending in a slash stays whole.
            const char *slash = std::strrchr(path, '/');
            name = Bounded(slash != nullptr && slash[1] != '\0' ? slash + 1 : path);
        }
    }
    // Tags are UTF-8 already; a file name may be any bytes, which a server
    // refuses as a name.
    name = tptext::CutUtf8(tptext::LossyUtf8(name.data(), name.size()), kStreamNameBytes);
    return name.empty() ? "Quintune" : name;
}

TStreamName::TStreamName(const std::string &base)
{
    std::lock_guard guard(NamesLock);
    std::string name = base;
    // With "Song" and "Song (2)" taken, n stops at 3. Search and insert share one lock, or two
    // threads could claim the same name.
    for (int n = 2; TakenNames.count(name) != 0; ++n)
        name = base + " (" + std::to_string(n) + ")";
    TakenNames.insert(name);
    Name = std::move(name);
}

TStreamName::~TStreamName()
{
    std::lock_guard guard(NamesLock);
    TakenNames.erase(Name);
}

} // namespace speaker
