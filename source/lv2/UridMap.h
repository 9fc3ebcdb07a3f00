#pragma once

#include <lv2/urid/urid.h>

#include <map>
#include <mutex>
#include <string>

namespace orx::lv2
{

// The plug-in's own URID map, for a host that offers none (ecasound, lv2file, ffmpeg's filter).
// Maps are made while the plug-in is created; any thread.
class UridMap
{
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID_Map* feature() noexcept { return &map; }
    LV2_URID get(const char* uri);

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);

    LV2_URID_Map map;
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
};

} // namespace orx::lv2
