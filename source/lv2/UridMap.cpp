/*
 * URIDs are handed out as 1, 2, 3 and so on, in order of first request, and 0 is returned for a
 * null URI. The mutex lets any thread map.
 */
#include "UridMap.h"

namespace orx::lv2
{

UridMap::UridMap() : map { this, &UridMap::mapUri }
{
}

LV2_URID UridMap::get(const char* uri)
{
    if (uri == nullptr)
        return 0;
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = ids.find(uri);
    if (found != ids.end())
        return found->second;
    const auto id = static_cast<LV2_URID>(ids.size() + 1);
    ids.emplace(uri, id);
    return id;
}

LV2_URID UridMap::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<UridMap*>(handle)->get(uri);
}

} // namespace orx::lv2
